#include "terminal/keys.h"

#include "platform/platform.h"

namespace com1vask {

unsigned short getkey() {
  unsigned short k1, k2;
  if (kbhit() == 0) return 0;
  k1 = static_cast<unsigned short>(getch() & 0xFF);
  if (k1 != 0) return k1;
  // A 0 byte starts an extended key; its scan code is already waiting behind it.
  if (kbhit() == 0) return 0;
  k2 = static_cast<unsigned short>(getch() & 0xFF);
  return static_cast<unsigned short>(k2 << 8);
}

unsigned short wait_any_key() {
  while (kbhit() != 0) getkey();
  while (kbhit() == 0) {
  }
  return getkey();
}

}  // namespace com1vask
