/*
 * Prints the help text, the settings line and the line-level panel with plain printf calls. The
 * settings are small indexes that pick turns into text, while the levels come straight from
 * Com1line_st. Each display sets its own colour and ends in normal white on black, so whatever is
 * printed next starts from a known state.
 */
#include "terminal/displays.h"

#include "com1/com1.h"
#include "platform/platform.h"
#include "terminal/terminal.h"

namespace com1vask {

namespace {

const char* pick(const char* const* texts, unsigned count, unsigned index) {
  return index < count ? texts[index] : "???";
}

// The order is the meaning: Speed 0 shows 38400bps and 7 shows 300bps. A changed table needs the
// same change in the count given to pick and in the wrap limit in main.
const char* const speed_text[] = {"38400bps", "19200bps", "9600bps", "4800bps",
                                  "2400bps",  "1200bps",  "600bps",  "300bps"};
const char* const data_text[] = {"5bit", "6bit", "7bit", "8bit"};
// NONE stands at both 0 and 2, so F7 passes it twice in one round of four.
const char* const parity_text[] = {"NONE", "ODD", "NONE", "EVEN"};
const char* const stop_text[] = {"1bit", "2bit"};
const char* const echo_text[] = {"OFF", "ON"};

}  // namespace

void disp_help() {
  printf("\x1b[0;40;33;1m");
  printf("\n\n");
  // Nothing ties these texts to the key codes; a key moved in main's switch must be moved here by
  // hand.
  printf("F1 : HELP\n");
  printf("F2 : Display  select  HEX / Normal\n");
  printf("F3 : New Line select  CR  / CR+LF\n");
  printf("F4 : CR code ( HEX )  ON  / OFF\n");
  printf("F5 : Speed            select\n");
  printf("F6 : Data bit length  select\n");
  printf("F7 : Parity           select\n");
  printf("F8 : Stop bit         select\n");
  printf("F9 : Local Echo       ON  / OFF\n");
  printf("F10: Display Line-level (CTS,DSR,,,)\n");
  printf("F11: DTR OFF (300mSec)\n");
  printf("F12: Write Log-file   ON  / OFF\n");
  printf("SHF-F9:  RTS OFF (300mS)\n");
  printf("SHF-F10: Print out    ON  / OFF\n");
  printf("SHF-F11: Out Break signal (300mSec)\n");
  printf("SHF-F12: to DOS (child process)\n");
  printf("ESC: Quit\n");
  printf("\x1b[0;40;37m");
}

void disp_com1set() {
  printf("\x1b[0;40;33;1m\n ---  speed:");
  printf("%s", pick(speed_text, 8, Speed));
  printf(",  Data:");
  printf("%s", pick(data_text, 4, Data_bit));
  printf(",  Parity:");
  printf("%s", pick(parity_text, 4, Parity));
  printf(",  Stop:");
  printf("%s", pick(stop_text, 2, Stop_bit));
  printf(",  LocalEcho:");
  printf("%s", pick(echo_text, 2, LocalEcho));
  printf("  ---\n\x1b[0;40;37m");
}

void disp_line_lv() {
  struct panel_row {
    const char* label;
    unsigned level;
  };
  // The levels are copied here, before any output, so a change during printing does not reach the
  // panel.
  const panel_row rows[] = {
      {"\x1b[0;40;32;1m  CTS  : ", Com1line_st.COM_CTS_level},
      {"\x1b[0;40;32;1m  DRS  : ", Com1line_st.COM_DRS_level},
      {"\x1b[0;40;32;1m  DCD  : ", Com1line_st.COM_DCD_level},
      {"\x1b[0;40;32;1m  RING : ", Com1line_st.COM_RING_level},
      {"\x1b[0;40;32;1m  RTS  : ", Com1line_st.COM_RTS_level},
      {"\x1b[0;40;32;1m  DTR  : ", Com1line_st.COM_DTR_level},
      {"\x1b[0;40;32;1m  OUT2 : ", Com1line_st.COM_OUT2_level},
  };
  printf("\x1b[s");
  int row = 3;
  for (const panel_row& r : rows) {
    printf("\x1b[%d;%dH", row++, 60);
    printf("%s", r.label);
    // Both texts are four characters wide, so a redrawn OFF covers an older ON completely.
    printf("%s", r.level ? "ON  " : "OFF ");
  }
  printf("\x1b[0;40;37m");
  printf("\x1b[u");
}

}  // namespace com1vask
