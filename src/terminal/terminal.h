// The terminal: start-up, the key loop with its views and capture, and shut-down.
#pragma once

namespace com1vask {

// The whole run: clears the screen, prints the title, builds the log file name from the one
// argument (or "COM1VASK"), opens COM1 at 38400 bit/s 8N1 and serves keys and received bytes
// until ESC, then closes COM1 and the log file. Always returns 0.
int main(int argc, char** argv);

// Switches owned by the key loop (16-bit, unsigned).
extern unsigned short NL_code;    // new-line mode: 0 CR, 1 CR+LF (F3)
extern unsigned short NL_hex;     // 1: the line-end byte ends a HEX dump row (F4)
extern unsigned short Speed;      // 0..7 = 38400..300 bit/s (F5)
extern unsigned short Data_bit;   // 0..3 = 5..8 data bits (F6)
extern unsigned short Parity;     // 0 none, 1 odd, 2 none, 3 even (F7)
extern unsigned short Stop_bit;   // 0 one, 1 two stop bits (F8)
extern unsigned short LocalEcho;  // 1: sent bytes are also shown (F9)

}  // namespace com1vask
