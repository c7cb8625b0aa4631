// The two views of received bytes.
#pragma once

namespace com1vask {

// Normal view: the byte as itself; in CR mode (NL_code 0) a CR becomes a new line.
void disp_normal(unsigned char c);

// HEX view: one cell of the dump row on screen row *dispY_hex. 17 cells a row (cells 0-7 at
// column 3i+1, 8-16 at 3i+2, the character at column i+55, a space after a printable one).
// A full row, and with NL_hex 1 the line-end byte of the new-line mode (CR in CR mode, LF in
// CR+LF mode), end the row; a row that ends on the bottom row scrolls the screen one line.
// *i is the next cell (0..16), *dispY_hex the row, never below the console's bottom row.
void disp_hex(unsigned char c, unsigned short* i, unsigned short* dispY_hex);

// The row the HEX view writes on: the console's real bottom row, read afresh at each call
// (25 when the console does not say).
unsigned short hex_bottom_row();

}  // namespace com1vask
