// The two busy-wait delays of the main flow of control, and the tick arithmetic every wait
// on the BIOS count shares.
#pragma once

#include "platform/platform.h"

namespace com1vask {

// The BIOS timer-tick count at 0040:006C (about 18.2 ticks a second), set at load and never
// changed.
extern const far_dword_ptr Count55mS;

// The count goes back to 0 when it reaches this value: a day of ticks.
inline constexpr std::uint32_t TICKS_PER_DAY = 0x1800B0;

// Ticks from the count `since` to the count `now`, read later. A count lower than `since`
// went back to 0 in between. From late in the day that is the count's midnight, and the
// ticks up to it count. From early in the day it is the clock's own midnight, which follows
// the count's return a moment later (a day of ticks is 0.15 s short of 24 hours): that step
// counts as one tick.
std::uint32_t ticks_since(std::uint32_t since, std::uint32_t now);

// Waits about `ms` milliseconds by reading port 0x2EF `ms` x 1000 times (one microsecond
// each). 0 returns at once without a port read.
void wait_mS(unsigned short ms);

// Waits until the tick count has reached its value at entry plus `ms55`, also when the
// count returns to 0 at midnight meanwhile. 0 returns at once.
void wait55ms(unsigned short ms55);

}  // namespace com1vask
