// LPT1 status checks and the operator prompts around them.
#include <cstdint>

#include "platform/delays.h"
#include "printer/messages.h"
#include "printer/printer.h"
#include "terminal/keys.h"

namespace com1vask {

using namespace printer_text;

namespace {

// LPT1 status register bits (bits 2 to 0 are not used).
const unsigned LPT_NOT_BUSY = 0x80;
const unsigned LPT_PAPER_END = 0x20;
// ACK, paper end, select and no-error all high with busy: nothing drives the lines.
const unsigned LPT_NOT_CONNECTED = 0x78;

const unsigned short MSG_PAUSE = 60;     // ticks a notice stays before the caller goes on
const std::uint32_t BUSY_LIMIT = 200;    // ticks prn_chk_ready waits for a busy printer

// Asks whether to stop printing; true when the answer is Y or y. A key typed before the
// question never answers it.
bool operator_cancels() {
  unsigned char msg[MSG_SIZE];
  copy_msg(msg, CANCEL_QUESTION);
  disp_msg(msg);
  unsigned short key = wait_any_key();
  return key == 'Y' || key == 'y';
}

unsigned short not_connected() {
  unsigned char msg[MSG_SIZE];
  copy_msg(msg, NOT_CONNECTED);
  disp_msg(msg);
  wait55ms(MSG_PAUSE);
  return 8;
}

}  // namespace

unsigned short prn_check() {
  unsigned char msg[MSG_SIZE];
  unsigned short base_adr = peek(0x40, 0x08);
  unsigned short lpt_st;
  unsigned short key;

  // No LPT1: port 1 is no printer's status register, so report the printer as absent.
  if (base_adr == 0) return not_connected();

  for (;;) {
    lpt_st = inportb(base_adr + 1);
    if (lpt_st & LPT_NOT_BUSY) return 0;

    // One key per poll: ESC asks to cancel, any other key is dropped.
    key = getkey();
    if (key == KEY_ESC && operator_cancels()) return 1;

    // The status read before any prompt decides.
    if ((lpt_st & LPT_NOT_CONNECTED) == LPT_NOT_CONNECTED) return not_connected();
    if (!(lpt_st & LPT_PAPER_END)) return 2;

    copy_msg(msg, NO_PAPER);
    disp_msg(msg);
    key = wait_any_key();
    if (key == KEY_ESC && operator_cancels()) return 1;
    // Any other key: look at the printer again.
  }
}

unsigned short prn_chk_ready() {
  unsigned char msg[MSG_SIZE];
  std::uint32_t old_ct = *Count55mS;
  unsigned short lpt_st;

  for (;;) {
    if (ticks_since(old_ct, *Count55mS) > BUSY_LIMIT) {
      copy_msg(msg, TIMED_OUT);
      disp_msg(msg);
      wait55ms(MSG_PAUSE);
      return 8;
    }
    lpt_st = prn_check();
    if (lpt_st != 2) return lpt_st;
  }
}

}  // namespace com1vask
