// The fixed displays: help screen (F1), settings line, line-level panel (F10). Each prints
// at the cursor and changes no state.
#pragma once

namespace com1vask {

void disp_help();
// " ---  speed:38400bps,  Data:8bit, ..." from Speed, Data_bit, Parity, Stop_bit, LocalEcho;
// an index outside its table shows "???".
void disp_com1set();
// Rows 3 to 9 at column 60 from Com1line_st, the cursor saved and restored around it.
void disp_line_lv();

}  // namespace com1vask
