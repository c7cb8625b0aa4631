#include "platform/platform.h"
#include "terminal/terminal.h"
#include "terminal/views.h"

namespace com1vask {

namespace {

// Ends the dump row: the next row is one lower, and on the bottom row the line feed scrolls
// the screen up (the cursor stands on that row after the character just written).
void hex_advance(unsigned short* dispY_hex, unsigned short bottom) {
  ++*dispY_hex;
  if (*dispY_hex > bottom) {
    *dispY_hex = bottom;
    printf("\n");
  }
}

}  // namespace

unsigned short hex_bottom_row() {
  int rows = console_rows();
  if (rows < 1 || rows > 999) return 25;
  return static_cast<unsigned short>(rows);
}

void disp_hex(unsigned char c, unsigned short* i, unsigned short* dispY_hex) {
  // The console may have shrunk since the row was chosen.
  unsigned short bottom = hex_bottom_row();
  if (*dispY_hex > bottom) *dispY_hex = bottom;

  printf("\x1b[%d;%dH", *dispY_hex, *i < 8 ? 3 * *i + 1 : 3 * *i + 2);
  printf("%02X ", c);
  printf("\x1b[%d;%dH", *dispY_hex, *i + 55);
  if (c >= 0x21 && c <= 0x7E) {
    printf("%c ", c);
  } else {
    printf(" ");
  }
  ++*i;
  if (*i > 16) {
    *i = 0;
    hex_advance(dispY_hex, bottom);
  }
  // Tested after the full-row check on purpose: a line end in cell 16 ends the row twice.
  unsigned char line_end = NL_code == 0 ? 0x0D : 0x0A;
  if (NL_hex == 1 && c == line_end) {
    *i = 0;
    hex_advance(dispY_hex, bottom);
  }
}

}  // namespace com1vask
