// The two busy-wait delays of the main flow of control.
#pragma once

#include "platform/platform.h"

namespace com1vask {

// The BIOS timer-tick count at 0040:006C (about 18.2 ticks a second), set at load and never
// changed.
extern const far_dword_ptr Count55mS;

// Waits about `ms` milliseconds by reading port 0x2EF `ms` x 1000 times (one microsecond
// each). 0 returns at once without a port read.
void wait_mS(unsigned short ms);

// Waits until the tick count has reached its value at entry plus `ms55`, also when the
// count returns to 0 at midnight meanwhile. 0 returns at once.
void wait55ms(unsigned short ms55);

}  // namespace com1vask
