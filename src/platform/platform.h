// The PC, BIOS and DOS services the program calls.
//
// This is the only header of the platform that the program (src/terminal, src/com1,
// src/printer, the delays) includes. Every function here is a platform entry: before it
// returns, the machine has caught up with the clock and a pending interrupt whose
// conditions hold (interrupt flag set, IRQ unmasked, not in service) has been delivered
// on the calling thread, exactly as a PC could interrupt between two instructions.
//
// The names are the DOS compiler library's, declared inside namespace com1vask so that
// the program's unqualified calls reach them and not the C library's.
#pragma once

#include <cstdint>

#include "platform/screen.h"

namespace com1vask {

// ---- I/O ports -------------------------------------------------------------------
// A port no device answers reads 0xFF and ignores writes.
unsigned char inportb(unsigned short port);
void outportb(unsigned short port, unsigned char value);

// ---- Interrupt flag ----------------------------------------------------------------
void disable();  // CLI
void enable();   // STI; a request pending at this moment is delivered before it returns

// ---- Interrupt vectors ---------------------------------------------------------------
// An interrupt function: the CPU enters it with the interrupt flag cleared, and when it
// returns the flag is restored as IRET does. The default entries of the table are
// harmless (the hardware IRQ vectors 08h-0Fh send a non-specific end-of-interrupt, the
// rest return at once).
using interrupt_handler = void (*)();
interrupt_handler getvect(int vector);
void setvect(int vector, interrupt_handler handler);

// ---- BIOS data area ------------------------------------------------------------------
// One 16-bit word of memory at segment:offset (the BIOS data area is at segment 0x40;
// 0040:0008 holds the LPT1 base port, 0 when there is no LPT1).
unsigned short peek(unsigned segment, unsigned offset);

// A far pointer to an unsigned 32-bit value in memory. Dereferencing it reads the value
// once, as one consistent 32-bit quantity (for 0040:006C, the BIOS timer-tick count).
struct far_dword_ptr {
  unsigned short segment;
  unsigned short offset;
  std::uint32_t operator*() const;
};

// ---- BIOS serial service, INT 14h -----------------------------------------------------
// cmd 3: status of `port` (0 = COM1): line status in the high byte, modem status in the
//        low byte.
// cmd 1: send `byte` on `port`. The service forces DTR and RTS on in the modem control
//        register as a PC BIOS does (OUT2 is left off), waits a bounded time for the
//        transmit holding register to be empty and writes the byte; it does not wait for
//        DSR or CTS, so a 3-wire cable still sends. Result: line status in the high byte,
//        bit 0x8000 set when the transmitter never became free (nothing sent).
// Other commands and ports return 0x8000 (time-out) and touch nothing.
unsigned _ibmpc_bios_serialcom(unsigned cmd, unsigned port, unsigned char byte);

// ---- DOS keyboard ------------------------------------------------------------------------
// kbhit: non-zero while a key byte waits. getch: the next key byte without echo (call it
// only after kbhit); an extended key arrives as 0, then its scan code, already waiting.
int kbhit();
int getch();

// ---- DOS console ----------------------------------------------------------------------------
// Formatted output to the ANSI console. Unbuffered as far as the program can tell; "\n"
// reaches the console as CR LF. Embedded NUL bytes from "%c" are written like any other.
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The console's height in rows as it stands now (25 on a PC screen; a resized host
// terminal reports its new height at the next call). The HEX view scrolls on this row.
int console_rows();

// The screen row of the program's message line: MESSAGE_ROW (platform/screen.h).

// ---- DOS files and devices ----------------------------------------------------------------
// Buffered text streams: each "\n" written is stored as CR LF. The name "PRN" is the
// printer device (written out at each CR or LF, in a 512-byte buffer); any other name is a
// file (written out in 512-byte blocks and at close). fopen returns null when the open fails.
// Open streams are also written out whenever the program goes idle, and at the end of the
// process.
struct FILE;
FILE* fopen(const char* name, const char* mode);
int fprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
int fclose(FILE* stream);

// ---- DOS child command interpreter --------------------------------------------------------
// Runs the user's command interpreter on the same console and returns when the user leaves
// it. The machine keeps receiving (and interrupts keep being delivered) meanwhile.
int system(const char* command);

}  // namespace com1vask
