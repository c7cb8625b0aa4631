// The COM1 driver: the UART at 0x3F8 on IRQ 4 (vector 0Ch).
//
// Receive: an interrupt handler moves every received byte into a ring of 16384 slots and
// keeps the status word Com1stat; the key loop polls Rchr_Ready and takes one byte at a time
// with com1getc. Line settings, break and the modem-line snapshot are programmed from the key
// loop. Transmit goes through the BIOS serial service (INT 14h), one byte at a time.
//
// The handler runs only at platform entries with the interrupt flag set; it shares the ring,
// its pointers and Com1stat with the key loop, which guards them with disable/enable.
#pragma once

#include "platform/platform.h"

namespace com1vask {

// ---- UART register map (COM1) ---------------------------------------------------------
inline constexpr unsigned short COM1_RBR = 0x3F8;  // receive buffer / transmit holding; DLL with DLAB
inline constexpr unsigned short COM1_IER = 0x3F9;  // interrupt enable; DLM with DLAB
inline constexpr unsigned short COM1_DLL = 0x3F8;  // divisor latch, low byte (DLAB 1)
inline constexpr unsigned short COM1_DLM = 0x3F9;  // divisor latch, high byte (DLAB 1)
inline constexpr unsigned short COM1_IIR = 0x3FA;  // read: interrupt identification
inline constexpr unsigned short COM1_FCR = 0x3FA;  // write: FIFO control
inline constexpr unsigned short COM1_LCR = 0x3FB;
inline constexpr unsigned short COM1_MCR = 0x3FC;
inline constexpr unsigned short COM1_LSR = 0x3FD;
inline constexpr unsigned short COM1_MSR = 0x3FE;
inline constexpr unsigned short PIC_CMD = 0x20;   // master 8259: end-of-interrupt commands
inline constexpr unsigned short PIC_MASK = 0x21;  // master 8259: interrupt mask, bit 4 = IRQ 4
inline constexpr int COM1_VECTOR = 0x0C;

// ---- Receive status word ------------------------------------------------------------------
// 16 bits, low bit first. Written by the handler and com1getc; the key loop reads only
// Rchr_Ready. The error, break, overflow and count fields are latched for diagnosis.
struct com_stat {
  unsigned short Rchr_Ready : 1;   // at least one byte waits in the ring
  unsigned short Rerr_Over : 1;    // line status 0x02 of the latest error
  unsigned short Rerr_Parity : 1;  // line status 0x04 of the latest error
  unsigned short Rerr_Frame : 1;   // line status 0x08 of the latest error
  unsigned short R_Break : 1;      // a break was received (cleared only at open)
  unsigned short Tchr_End : 1;     // transmit hooks: never set
  unsigned short Tchr_Empty : 1;
  unsigned short Rbuf_Full : 1;    // the ring overflowed; cleared by every com1getc
  unsigned short Rchr_ct : 8;      // low 8 bits of the unread count, 0xFF after an overflow
};
static_assert(sizeof(com_stat) == 2);

// ---- Modem-line snapshot ------------------------------------------------------------------
// One byte, low bit first, 1 = line on. Written by com1check, cleared by com1initial.
struct com_line_st {
  unsigned char COM_CTS_level : 1;
  unsigned char COM_DRS_level : 1;  // the DSR line
  unsigned char COM_DCD_level : 1;
  unsigned char COM_RING_level : 1;
  unsigned char COM_RTS_level : 1;  // RTS, DTR, OUT2 as found before com1check set them
  unsigned char COM_DTR_level : 1;
  unsigned char COM_OUT2_level : 1;
  unsigned char : 1;                // never written
};
static_assert(sizeof(com_line_st) == 1);

// ---- Receive ring -------------------------------------------------------------------------
// Slots 0 to 16383 of Com1R_buf form the ring; its last two elements are never touched.
// Equal pointers mean empty, so at most 16383 bytes wait. Com1R_wp is written only by the
// handler (and set at open); Com1R_rp by com1getc and by the handler on overflow.
inline constexpr unsigned COM1R_SLOTS = 16384;
extern unsigned char Com1R_buf[16386];
extern unsigned char* Com1R_wp;
extern unsigned char* Com1R_rp;
extern com_stat Com1stat;
extern com_line_st Com1line_st;
extern interrupt_handler Com1_old_int;  // the vector 0Ch that com1open found

// ---- Receive path ---------------------------------------------------------------------------
// Resets the UART (com1initial), saves vector 0Ch, installs com1_int, enables the
// received-data interrupt with OUT2 on, unmasks IRQ 4 and clears a stale in-service IRQ 4.
void com1open();
// Turns DLAB, the interrupt enable and OUT2 off, masks IRQ 4 and gives the vector back. The
// ring, Com1stat, the line settings, DTR and RTS stay as they are.
void com1close();
// The oldest waiting byte, or 0 when the ring is empty. Always returns with interrupts enabled.
unsigned char com1getc();
// The IRQ 4 handler. Repeats its pass (bounded) while the identification register reports a
// pending receive or transmit interrupt, so bytes left in the FIFO after a break or error
// action are still taken although the edge-triggered PIC sees no new edge; then sends a
// plain end-of-interrupt (0x20) to the 8259.
void com1_int();
// One pass: reads the line status once and takes the first matching action (break, error,
// FIFO error, received data, transmit hooks).
void com1int_job();
// Drains the receiver into the ring while data ready reads 1; on overflow drops the oldest.
void com1receive_char();
// Port-generic line-status actions; comNo 0 = COM1. Other ports touch nothing, except that
// com_fifo_err resets the receive FIFO of COM1 to COM4 (bases 3F8, 2F8, 3E8, 2E8).
void com_receive_err(unsigned comNo, unsigned i);
void com_receive_break(unsigned comNo);
void com_fifo_err(unsigned comNo);
void com1send_end();    // transmit hooks: nothing to do, no transmit interrupt is enabled
void com1send_empty();
// Points both ring pointers at slot 0, clears DLAB, enables the received-data interrupt and
// sets OUT2.
void com1initial_irq();

// ---- Line settings and modem control ----------------------------------------------------------
// 9600 bit/s 8N1, FIFOs on and cleared (trigger 1 byte), DTR and RTS on, OUT2 off; drains the
// receiver (bounded, and stopping at once where no UART answers); clears Com1stat and
// Com1line_st.
void com1initial();
// speed 0..7 = 38400..300 bit/s (divisor 3 << speed), 99 = 115200; data 0..3 = 5..8 bits;
// parity 0 none, 1 odd, 2 none (even select only), 3 even; stop 0 one, 1 two. Writes all four
// with interrupts held off across the divisor-latch window; also ends a break.
void com1set(unsigned speed, unsigned data, unsigned parity, unsigned stop);
void com1_break_on();
void com1_break_off();
// Takes the snapshot into Com1line_st and switches OUT2, DTR and RTS on. Returns the last
// line found off: 1 CTS, else 2 DSR, else 3 RTS, else 4 DTR, else 5 OUT2, else 0.
unsigned com1check();

// ---- Transmit -------------------------------------------------------------------------------
// 0: handed to the BIOS send service (then OUT2 is set again, as the service may clear it);
// 1: transmitter busy, nothing sent.
unsigned com1putc(unsigned char send_ch);
// Retries com1putc without pause until the byte is handed over: 0. A transmitter that stays
// busy for about two seconds (COM1PUTCW_TICKS BIOS ticks) gives up with 1, so the key loop,
// and ESC with it, is never held for longer.
inline constexpr unsigned long COM1PUTCW_TICKS = 37;
unsigned com1putcW(unsigned char send_ch);

}  // namespace com1vask
