/*
 * Copies received bytes to a log file and a printer, each switched on and off from the key loop. A
 * target's flag becomes 1 only once its stream has opened and goes back to 0 together with the
 * close, so capture_c can trust the flags and never tests the streams themselves. Failures end in
 * the same helpers, which clear the flag first and then tell the user.
 */
#include "terminal/capture.h"

#include "platform/platform.h"
#include "printer/printer.h"

namespace com1vask {

namespace {

void tell_log_failed(const char* log_file) {
  printf("\x1b[0;41;30m\n --- LOG write failed (disk full?) : %s ---", log_file);
}

void tell_log_off() { printf("\x1b[0;40;35;1m\n --- LOG OFF ---\n\x1b[0;40;37m"); }

void prn_off(unsigned short* prt) {
  *prt = 0;
  close_prn();
  printf("\x1b[0;40;32;1m\n --- PRN OFF ---\n\x1b[0;40;37m");
}

// The stream's error flag is set: what it still buffers cannot reach the disk either.
void log_failed(unsigned short* log, FILE** fp_o, const char* log_file) {
  *log = 0;
  fclose(*fp_o);
  *fp_o = nullptr;
  tell_log_failed(log_file);
  tell_log_off();
}

}  // namespace

void log_switch(unsigned short* log, FILE** fp_o, const char* log_file, unsigned short* row_ct) {
  if (*log == 1) {
    *log = 0;
    // fclose writes out what is still buffered, so a full disk may show only here; logging ends
    // either way.
    int closed = fclose(*fp_o);
    *fp_o = nullptr;
    if (closed != 0) tell_log_failed(log_file);
    tell_log_off();
    return;
  }
  *fp_o = fopen(log_file, "a");
  if (*fp_o == nullptr) {
    printf("\x1b[0;41;30m\x1b[31mfile not open %s\x1b[m\n\x1b[0;40;37m", log_file);
    return;
  }
  *row_ct = 0;
  *log = 1;
  printf("\x1b[0;40;32;1m\n --- LOG ON ---\n");
}

void prn_switch(unsigned short* prt, unsigned short* row_ct) {
  if (*prt == 1) {
    prn_off(prt);
    return;
  }
  if (open_prn() == 0) {
    *row_ct = 0;
    *prt = 1;
    printf("\x1b[0;40;35;1m\n --- PRN ON ---\n\x1b[0;40;37m");
  } else {
    printf("\x1b[0;41;30m\n --- Printer NOT Ready ! --- \n\x1b[0;40;37m");
  }
}

void capture_c(unsigned char c, unsigned short* log, FILE** fp_o, const char* log_file,
               unsigned short* prt, unsigned short* row_ct) {
  // Only a cancel (1) stops printing. After 8 the flag stays 1, and the next byte tries the
  // printer again.
  if (*prt == 1 && lprint_c(c) == 1) prn_off(prt);
  if (c != 0x0D && (*prt == 1 || *log == 1)) ++*row_ct;
  bool full = *row_ct >= 80;
  // The flag is tested again because a cancel just above has already closed the stream.
  if (*prt == 1 && full && lprint_c(0x0D) == 1) prn_off(prt);
  if (*log == 1) {
    int written = c == 0x0D ? fprintf(*fp_o, "\n") : fprintf(*fp_o, "%c", c);
    // The 80th byte gets a line end and the count restarts, so a CR arriving as byte 81 leaves an
    // empty line.
    if (written >= 0 && full) written = fprintf(*fp_o, "\n");
    if (written < 0) log_failed(log, fp_o, log_file);
  }
  if (c == 0x0D || full) *row_ct = 0;
  if (*log == 1 && c == 0x0D) printf("\x1b[0;40;32;1m");
}

void log_close(unsigned short* log, FILE** fp_o, const char* log_file) {
  if (*log != 1) return;
  *log = 0;
  int closed = fclose(*fp_o);
  *fp_o = nullptr;
  if (closed != 0) {
    tell_log_failed(log_file);
    printf("\n\x1b[0;40;37m");
  }
}

}  // namespace com1vask
