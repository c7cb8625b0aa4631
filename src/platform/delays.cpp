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

std::uint32_t ticks_since(std::uint32_t since, std::uint32_t now) {
  if (now >= since) return now - since;
  if (since >= TICKS_PER_DAY / 2) return now + (TICKS_PER_DAY - since);
  return now + 1;
}

// The target is compared high words first, as 32-bit values. A read lower than the one
// before it is a return to 0: the ticks the step down stands for are taken off what is
// still owed, and the rest is counted on from the new value, so the wait still ends after
// about `ms55` ticks.
void wait55ms(unsigned short ms55) {
  if (ms55 == 0) return;
  std::uint32_t old_ct = *Count55mS;
  std::uint32_t target = old_ct + ms55;
  std::uint32_t last = old_ct;
  for (;;) {
    const std::uint32_t now = *Count55mS;
    if (now < last) target = now + (target - last) - ticks_since(last, now);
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
