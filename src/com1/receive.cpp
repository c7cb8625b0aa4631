// Receive path: the IRQ 4 handler, the ring buffer and its status word, open and close.
#include "com1/com1.h"

#include "platform/platform.h"

namespace com1vask {

unsigned char Com1R_buf[16386];
unsigned char* Com1R_wp = Com1R_buf;
unsigned char* Com1R_rp = Com1R_buf;
com_stat Com1stat;
interrupt_handler Com1_old_int;

namespace {

// Enough passes to empty a 16-byte FIFO of error bytes one by one, with bytes still
// arriving meanwhile; the bound only keeps a UART that misreports from holding the CPU.
constexpr int COM1_INT_PASSES = 64;

unsigned char* ring_next(unsigned char* p) {
  ++p;
  if (p >= Com1R_buf + COM1R_SLOTS) p = Com1R_buf;
  return p;
}

bool iir_wants_job(unsigned char iir) {
  unsigned char id = iir & 0x0F;
  return id == 2 || id == 4 || id == 6 || id == 12;
}

}  // namespace

void com1initial_irq() {
  Com1R_rp = Com1R_buf;
  Com1R_wp = Com1R_buf;
  outportb(COM1_LCR, inportb(COM1_LCR) & 0x7F);
  outportb(COM1_IER, 0x01);
  outportb(COM1_MCR, inportb(COM1_MCR) | 0x08);
}

void com1open() {
  com1initial();
  Com1_old_int = getvect(COM1_VECTOR);
  disable();
  setvect(COM1_VECTOR, com1_int);
  com1initial_irq();
  outportb(PIC_MASK, inportb(PIC_MASK) & 0xEF);
  outportb(PIC_CMD, 0x64);  // end-of-interrupt for level 4 by name: drops an in-service IRQ 4 left from before
  enable();
}

void com1close() {
  disable();
  outportb(COM1_LCR, inportb(COM1_LCR) & 0x7F);
  outportb(COM1_IER, 0x00);
  outportb(COM1_MCR, inportb(COM1_MCR) & 0xF7);
  outportb(PIC_MASK, inportb(PIC_MASK) | 0x10);
  setvect(COM1_VECTOR, Com1_old_int);
  enable();
}

void com1_int() {
  // A pass after a break or error action leaves the rest of the FIFO behind with the UART's
  // request still raised; the PIC latches edges only, so look again instead of returning.
  for (int pass = 0; pass < COM1_INT_PASSES; ++pass) {
    if (!iir_wants_job(inportb(COM1_IIR))) break;
    com1int_job();
  }
  outportb(PIC_CMD, 0x20);
}

void com1int_job() {
  unsigned char lsr = inportb(COM1_LSR);
  if (lsr & 0x10) {
    com_receive_break(0);
  } else if (lsr & 0x0E) {
    com_receive_err(0, lsr);
  } else if (lsr & 0x80) {
    com_fifo_err(0);
  } else if (lsr & 0x01) {
    com1receive_char();
  } else if (lsr & 0x20) {
    com1send_end();
  } else if (lsr & 0x40) {
    com1send_empty();
  }
}

void com1receive_char() {
  while (inportb(COM1_LSR) & 0x01) {
    *Com1R_wp = inportb(COM1_RBR);
    Com1R_wp = ring_next(Com1R_wp);
    if (Com1R_wp == Com1R_rp) {
      // The ring held 16383 bytes: keep the new one, drop the oldest.
      Com1stat.Rbuf_Full = 1;
      Com1R_rp = ring_next(Com1R_rp);
      Com1stat.Rchr_ct = 0xFF;
    } else {
      long n = Com1R_wp - Com1R_rp;
      if (n < 0) n += COM1R_SLOTS;
      Com1stat.Rchr_ct = static_cast<unsigned short>(n & 0xFF);
    }
    Com1stat.Rchr_Ready = 1;
  }
}

void com_receive_err(unsigned comNo, unsigned i) {
  if (comNo != 0) return;
  inportb(COM1_RBR);  // the byte in error is not stored
  Com1stat.Rerr_Over = (i >> 1) & 1;
  Com1stat.Rerr_Parity = (i >> 2) & 1;
  Com1stat.Rerr_Frame = (i >> 3) & 1;
}

void com_receive_break(unsigned comNo) {
  if (comNo != 0) return;
  inportb(COM1_RBR);  // the zero byte that comes with a break
  Com1stat.R_Break = 1;
}

void com_fifo_err(unsigned comNo) {
  static const unsigned short base[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  if (comNo >= 4) return;
  outportb(static_cast<unsigned short>(base[comNo] + 2), 0x03);
}

void com1send_end() {}

void com1send_empty() {}

unsigned char com1getc() {
  unsigned char c = 0;
  disable();
  if (Com1R_rp == Com1R_wp) {
    Com1stat.Rchr_Ready = 0;
  } else {
    c = *Com1R_rp;
    Com1R_rp = ring_next(Com1R_rp);
    if (Com1R_rp == Com1R_wp) Com1stat.Rchr_Ready = 0;
    if (Com1stat.Rchr_ct != 0) Com1stat.Rchr_ct = Com1stat.Rchr_ct - 1;
  }
  Com1stat.Rbuf_Full = 0;
  enable();
  return c;
}

}  // namespace com1vask
