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

// The count goes back to 0 at midnight. A read lower than the one before it is such a
// reset: the step down is taken as one tick and the ticks still owed are counted on from
// the new value, so the wait still ends after about `ms55` ticks. Without a reset this is
// the plain 32-bit comparison, high words first.
void wait55ms(unsigned short ms55) {
  if (ms55 == 0) return;
  std::uint32_t old_ct = *Count55mS;
  std::uint32_t target = old_ct + ms55;
  std::uint32_t last = old_ct;
  for (;;) {
    const std::uint32_t now = *Count55mS;
    if (now < last) {
      // Ticks still owed before the reset, the first of them the step down to 0.
      target = target - last - 1;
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
