// The printer stream: received bytes to the DOS device "PRN", after an ESC/P set-up.
#include "printer/messages.h"
#include "printer/printer.h"
#include "terminal/keys.h"

namespace com1vask {

using namespace printer_text;

FILE* LPT = nullptr;

namespace {

// Shows a text at the start of row 23 and holds it until any key.
void tell_operator(const char* text) {
  unsigned char msg[MSG_SIZE];
  copy_msg(msg, text);
  disp_msg(msg);
  wait_any_key();
}

}  // namespace

unsigned short open_prn() {
  // One check, without the time limit: a printer busy right now is not ready.
  unsigned short lpt_st = prn_check();
  if (lpt_st >= 2) {
    tell_operator(NOT_READY);
    return 1;
  }
  if (lpt_st == 1) return 1;  // the operator cancelled; nothing more to say

  LPT = fopen("PRN", "w");
  if (LPT == nullptr) {
    tell_operator(CANNOT_USE);
    return 1;
  }
  fprintf(LPT, "\033@");          // initialise the printer
  fprintf(LPT, "\033l%c", 8);     // left margin at column 8
  fprintf(LPT, "\033M");          // 12 characters per inch
  fprintf(LPT, "\033" "3%c", 24);  // line spacing 24/180 inch
  return 0;
}

// The text stream turns the LF into CR LF, so a CR reaches the printer as CR CR LF.
unsigned short lprint_c(unsigned char c) {
  fprintf(LPT, "%c", c);
  if (c == '\r') fprintf(LPT, "%c", 10);
  return prn_chk_ready();
}

void close_prn() {
  fclose(LPT);
  LPT = nullptr;
}

}  // namespace com1vask
