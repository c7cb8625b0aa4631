// Capture of received bytes to the log file (F12) and the printer (SHF-F10).
//
// The capture state lives in main and is handed in by pointer: `log` 1 while the log file
// `fp_o` is open, `prt` 1 while printing is on, `row_ct` the bytes other than CR since the
// last CR, forced line end or switch-on of either target (one count for both targets).
#pragma once

#include "platform/platform.h"

namespace com1vask {

// F12. Off: closes the log, "LOG OFF". On: opens `log_file` for appending, restarts row_ct,
// "LOG ON" (leaving bright green on); an open that fails names the file and logging stays off.
void log_switch(unsigned short* log, FILE** fp_o, const char* log_file, unsigned short* row_ct);

// SHF-F10. Off: closes the printer stream, "PRN OFF". On: open_prn; 0 restarts row_ct and
// shows "PRN ON", anything else "Printer NOT Ready !" with printing left off.
void prn_switch(unsigned short* prt, unsigned short* row_ct);

// One received byte, after the view: the printer first, then the log file, with a forced
// line end after 80 bytes without a CR. An operator's cancel (lprint_c 1) switches printing
// off. A log write that fails (a full disk) is told once and switches logging off, so the
// screen never shows LOG ON while nothing reaches the file.
void capture_c(unsigned char c, unsigned short* log, FILE** fp_o, const char* log_file,
               unsigned short* prt, unsigned short* row_ct);

// Shut-down: closes the log when it is open; a final write that fails is told.
void log_close(unsigned short* log, FILE** fp_o, const char* log_file);

}  // namespace com1vask
