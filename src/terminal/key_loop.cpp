// Start-up, the key loop and shut-down.
#include <cstring>

#include "com1/com1.h"
#include "platform/delays.h"
#include "platform/platform.h"
#include "terminal/capture.h"
#include "terminal/displays.h"
#include "terminal/keys.h"
#include "terminal/terminal.h"
#include "terminal/views.h"

namespace com1vask {

// Picks the byte that disp_hex takes as the line end: 0 means 0x0D, 1 means 0x0A.
unsigned short NL_code = 0;
// At 1, disp_hex also starts a new row after that line-end byte; at 0, rows end only when full.
unsigned short NL_hex = 0;
// The line settings are table indexes, not values: 0, 3, 0, 0 reads as 38400bps, 8bit, NONE, 1bit.
unsigned short Speed = 0;
unsigned short Data_bit = 3;
unsigned short Parity = 0;
unsigned short Stop_bit = 0;
unsigned short LocalEcho = 0;

namespace {

constexpr unsigned LOG_BASE_MAX = 75;  // base name + ".LOG" + NUL fill the 80 bytes

// The one argument, or "COM1VASK", followed by ".LOG". A longer argument is cut to its first
// 75 characters and the user is told the name that will be used.
void make_log_name(char* log_file, int argc, char** argv) {
  const char* base = argc == 2 ? argv[1] : "COM1VASK";
  std::size_t len = std::strlen(base);
  bool cut = len > LOG_BASE_MAX;
  if (cut) len = LOG_BASE_MAX;
  std::memcpy(log_file, base, len);
  // Five bytes, so the NUL goes along and the name is complete before it is printed. "COM1VASK"
  // takes 8 + 5 = 13 bytes.
  std::memcpy(log_file + len, ".LOG", 5);
  if (cut) printf("\x1b[0;40;33;1m\n -----  Log file name cut to: %s  -----\n\x1b[0;40;37m", log_file);
}

void set_line() {
  com1set(Speed, Data_bit, Parity, Stop_bit);
  disp_com1set();
}

// Drops one modem control line for 300 ms; the second read keeps whatever else changed in
// the register meanwhile, and the line always ends on.
void pulse_mcr(unsigned char bit) {
  unsigned short com_st = inportb(COM1_MCR);
  // With bit 0x01 and a register of 0x0B, this writes 0x0A, and the last write brings back 0x0B.
  // The key loop stands still in between.
  outportb(COM1_MCR, static_cast<unsigned char>(com_st & ~bit));
  wait_mS(300);
  com_st = inportb(COM1_MCR);
  outportb(COM1_MCR, static_cast<unsigned char>(com_st | bit));
}

void child_shell() {
  // The literals are split where a letter such as C or B follows a hex escape; joined, the
  // compiler would read that letter as another hex digit.
  printf("\x1b[0;40;33;1m\n"
         "\x83`\x83\x83\x83" "C\x83\x8B\x83h\x83v\x83\x8D\x83Z\x83X\x82\xC5 command.com "
         "\x82\xF0\x8BN\x93\xAE\x82\xB5\x82\xDC\x82\xB7\x81" "B\x81@exit "
         "\x82\xC5\x96\xDF\x82\xE8\x82\xDC\x82\xB7\x81" "B\x1b[0;40;37m");
  // The key loop waits here until the child ends, so received bytes are neither shown nor captured
  // before then.
  system("command.com");
  printf("\x1b[0;40;33;1m\r"
         "\x83`\x83\x83\x83" "C\x83\x8B\x83h\x83v\x83\x8D\x83Z\x83X\x82\xA9\x82\xE7"
         "\x95\x9C\x8B" "A\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81" "B"
         "                              \n\x1b[0;40;37m");
}

void send_key(unsigned short key) {
  // getkey returns an extended key as its scan code shifted left by 8, so one without a case in
  // main has a low byte of 0 and goes out as a 0 byte.
  unsigned char send_ch = static_cast<unsigned char>(key & 0xFF);
  // Returning here skips the echo, so local echo shows only characters that com1putcW accepted.
  if (com1putcW(send_ch) != 0) {
    printf("\x1b[0;41;30m\n --- COM1 NOT Ready ! (not sent) --- \n\x1b[0;40;37m");
    return;
  }
  if (LocalEcho == 1) printf("\x1b[0;40;32m%c\x1b[0;40;37m", send_ch);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned short key = 0;
  unsigned short disp_hex_flag = 0;
  unsigned short i = 0;
  // The 25 is never used for output: HEX starts off, and F2 sets the row from the console's height
  // before disp_hex first runs.
  unsigned short dispY_hex = 25;
  unsigned char c;
  unsigned short log = 0;
  FILE* fp_o = nullptr;
  char log_file[80];
  unsigned short prt = 0;
  unsigned short row_ct = 0;

  printf("\x1b[2J");
  printf("COM1 Vask ( F1:HELP,  ESC:Quit )  2005.11.05 Halvo.\n");
  // Called after the screen is cleared, or the notice about a cut name would be wiped at once.
  make_log_name(log_file, argc, argv);
  com1open();
  NL_code = 0;
  NL_hex = 0;
  Speed = 0;
  Data_bit = 3;
  Parity = 0;
  Stop_bit = 0;
  LocalEcho = 0;
  com1set(Speed, Data_bit, Parity, Stop_bit);
  disp_com1set();

  // One pass handles at most one key and one received byte, so neither a stream of input nor held
  // keys can shut out the other. Whatever blocks inside a case, such as a 300 ms pulse or a
  // printer prompt, holds up both.
  for (;;) {
    if (kbhit() != 0) {
      key = getkey();
      switch (key) {
        case KEY_ESC:
          com1close();
          log_close(&log, &fp_o, log_file);
          return 0;
        case KEY_F1:
          disp_help();
          break;
        case KEY_F2:
          if (disp_hex_flag == 0) {
            disp_hex_flag = 1;
            printf("\x1b[0;40;33;1m\n -----  HEX  -----\n\x1b[0;40;37m");
            // Read again at each switch to HEX, since the window may have been resized; the dump
            // starts in the first cell of the bottom row.
            dispY_hex = hex_bottom_row();
            i = 0;
          } else {
            disp_hex_flag = 0;
            printf("\x1b[0;40;33;1m\n -----  Normal  -----\n\x1b[0;40;37m");
          }
          break;
        case KEY_F4:
          if (NL_hex == 0) {
            NL_hex = 1;
            printf("\x1b[0;40;33;1m\n -----  CR ON (HEX)  -----\n\x1b[0;40;37m");
          } else {
            NL_hex = 0;
            printf("\x1b[0;40;33;1m\n -----  CR OFF (HEX)  -----\n\x1b[0;40;37m");
          }
          break;
        case KEY_F12:
          log_switch(&log, &fp_o, log_file, &row_ct);
          break;
        case KEY_SHF_F10:
          prn_switch(&prt, &row_ct);
          break;
        case KEY_F3:
          if (NL_code == 0) {
            NL_code = 1;
            printf("\x1b[0;40;33;1m\n -----  New Line : CR+LF  -----\n\x1b[0;40;37m");
          } else {
            NL_code = 0;
            printf("\x1b[0;40;33;1m\n -----  New Line : CR  -----\n\x1b[0;40;37m");
          }
          break;
        case KEY_F5:
          // Incremented before the test: 7 becomes 8 and wraps to 0, so com1set and the display
          // see only 0 to 7.
          if (++Speed > 7) Speed = 0;
          set_line();
          break;
        case KEY_F6:
          if (++Data_bit > 3) Data_bit = 0;
          set_line();
          break;
        case KEY_F7:
          if (++Parity > 3) Parity = 0;
          set_line();
          break;
        case KEY_F8:
          Stop_bit = Stop_bit == 0 ? 1 : 0;
          set_line();
          break;
        case KEY_F9:
          LocalEcho = LocalEcho == 0 ? 1 : 0;
          // Echo is done by send_key alone, so the port needs no new settings and only the line is
          // shown.
          disp_com1set();
          break;
        case KEY_F10:
          com1check();
          disp_line_lv();
          break;
        case KEY_F11:
          // Bit 0 of the modem control register is DTR; bit 1, used for SHF-F9, is RTS.
          pulse_mcr(0x01);
          break;
        case KEY_SHF_F9:
          pulse_mcr(0x02);
          break;
        case KEY_SHF_F11:
          // The break lasts until it is switched off, so the two calls must stay paired around the
          // wait.
          com1_break_on();
          wait_mS(300);
          com1_break_off();
          break;
        case KEY_SHF_F12:
          child_shell();
          break;
        default:
          send_key(key);
          break;
      }
    }
    if (Com1stat.Rchr_Ready) {
      c = com1getc();
      if (disp_hex_flag == 0) {
        disp_normal(c);
      } else {
        disp_hex(c, &i, &dispY_hex);
      }
      // The byte is already on the screen by now, which matters because capture_c may wait for the
      // printer or ask the operator something.
      capture_c(c, &log, &fp_o, log_file, &prt, &row_ct);
    }
  }
}

}  // namespace com1vask
