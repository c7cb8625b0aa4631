// The message line (row 22) on which the printer part talks to the operator.
#include "printer/printer.h"

namespace com1vask {

namespace {

const int MSG_ROW = MESSAGE_ROW;
const int MSG_COL = 1;
const int MSG_WIDTH = 79;  // columns 1 to 79

}  // namespace

void clr_msg() {
  printf("\033[s");
  printf("\033[%d;%dH", MSG_ROW, MSG_COL);
  printf("%*s", MSG_WIDTH, "");
  printf("\033[u");
}

// The outer save keeps the caller's position across the move; clr_msg's own save and
// restore store the same position, so "\e[u" at the end lands on it whatever the text did.
void disp_msg(const unsigned char* str) {
  printf("\033[s");
  clr_msg();
  printf("\033[%d;%dH", MSG_ROW, MSG_COL);
  printf("%s\033[0;40;37m", reinterpret_cast<const char*>(str));
  printf("\033[u");
}

}  // namespace com1vask
