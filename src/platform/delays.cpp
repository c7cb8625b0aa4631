#include "platform/delays.h"

namespace com1vask {

const far_dword_ptr Count55mS = {0x40, 0x6C};

void wait_mS(unsigned short ms) {
  std::int32_t loop = static_cast<std::int32_t>(static_cast<std::uint32_t>(ms) * 1000u);
  [[maybe_unused]] volatile unsigned char RecoveryTime;
  while (loop != 0) {
    --loop;
    RecoveryTime = inportb(0x2EF);
  }
}

// The count goes back to 0 once a day. A read lower than the one before it is that reset:
// the ticks still owed are then counted from the new value, with the reset itself taken
// as one tick (the BIOS's step from its last count to 0), so the wait still lasts about
// `ms55` ticks.
void wait55ms(unsigned short ms55) {
  if (ms55 == 0) return;
  std::uint32_t old_ct = *Count55mS;
  std::uint32_t target = old_ct + ms55;
  std::uint32_t last = old_ct;
  for (;;) {
    const std::uint32_t now = *Count55mS;
    if (now < last) {
      const std::uint32_t owed = target - last;  // ticks still due before the reset
      target = now + (owed > 1 ? owed - 1 : 0);
    }
    last = now;
    const unsigned short now_hi = static_cast<unsigned short>(now >> 16);
    const unsigned short target_hi = static_cast<unsigned short>(target >> 16);
    if (target_hi > now_hi) continue;
    if (target_hi < now_hi) return;
    if (static_cast<unsigned short>(target) > static_cast<unsigned short>(now)) continue;
    return;
  }
}

}  // namespace com1vask
