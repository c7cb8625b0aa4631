/*
 * Prints one received byte, changing CR to a newline when NL_code is 0.
 */
#include "platform/platform.h"
#include "terminal/terminal.h"
#include "terminal/views.h"

namespace com1vask {

void disp_normal(unsigned char c) {
  if (NL_code == 0 && c == 0x0D) {
    printf("\n");
  } else {
    printf("%c", c);
  }
}

}  // namespace com1vask
