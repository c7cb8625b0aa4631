// Printer output: the LPT1 status checks with their operator prompts on the message line,
// and the printer stream to the DOS device "PRN".
//
// Everything here runs in the key loop's flow of control and blocks it while it waits for
// the printer or the operator; the COM1 receive interrupt keeps filling its ring meanwhile.
//
// Result codes of prn_check, prn_chk_ready and lprint_c:
//   0  printer ready
//   1  the operator answered Y or y to the cancel question
//   2  printer busy (prn_check only; prn_chk_ready keeps waiting on it)
//   8  printer not connected (also when there is no LPT1 at all), or it stopped taking
//      data within the time limit of prn_chk_ready
#pragma once

#include "platform/platform.h"

namespace com1vask {

// ---- Message line: row 22, columns 1 to 79 ------------------------------------------------

// Shows `str` (NUL-terminated, beginning with its own colour sequence, possibly Shift-JIS) on
// the message line, blanked first, then returns to normal white on black. The cursor ends
// where it was. A text with a line feed right after its colour is written from the start of
// row 23, leaving row 22 blank.
void disp_msg(const unsigned char* str);

// Blanks the message line (79 spaces) and puts the cursor back where it was.
void clr_msg();

// ---- Printer status ------------------------------------------------------------------------

// Checks LPT1 once: 0 when it is not busy (no key is read then). Otherwise polls one key:
// ESC brings the cancel question. Then 8 after the not-connected message and a 60-tick pause,
// 2 when busy, or the paper prompt, repeated until paper is back or the operator cancels.
unsigned short prn_check();

// Waits for the printer after a byte: polls prn_check until it gives 0, 1 or 8; once more
// than 200 ticks have passed since entry (operator prompts included, midnight reset of the
// tick count allowed for) it shows the time-out message, pauses 60 ticks and returns 8.
unsigned short prn_chk_ready();

// ---- Printer stream ----------------------------------------------------------------------

// The stream on "PRN": valid from an open_prn that returned 0 until close_prn.
extern FILE* LPT;

// Checks the printer once and, when it is ready, opens "PRN" and writes the ESC/P set-up
// (1B 40, 1B 6C 08, 1B 4D, 1B 33 18). 0 when the stream is open and set up; 1 otherwise,
// after the operator has seen why and pressed a key (no message after a cancel).
unsigned short open_prn();

// Writes `c` (a CR is followed by an LF), then waits for the printer: the result of
// prn_chk_ready. Only while the stream is open.
unsigned short lprint_c(unsigned char c);

// Closes the stream; what is still buffered reaches the printer first.
void close_prn();

}  // namespace com1vask
