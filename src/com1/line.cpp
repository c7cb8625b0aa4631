// Line settings and modem control: reset, line parameters, break, modem-line snapshot.
#include "com1/com1.h"

#include "platform/platform.h"

namespace com1vask {

com_line_st Com1line_st;

namespace {

// A 16-byte FIFO plus what arrives during the drain; beyond that the receiver is not
// emptying (or no UART answers) and the reset goes on regardless.
constexpr int COM1_DRAIN_READS = 64;

void clear_line_st() {
  Com1line_st.COM_CTS_level = 0;
  Com1line_st.COM_DRS_level = 0;
  Com1line_st.COM_DCD_level = 0;
  Com1line_st.COM_RING_level = 0;
  Com1line_st.COM_RTS_level = 0;
  Com1line_st.COM_DTR_level = 0;
  Com1line_st.COM_OUT2_level = 0;
}

void mcr_set(unsigned char bits) { outportb(COM1_MCR, inportb(COM1_MCR) | bits); }

}  // namespace

void com1initial() {
  outportb(COM1_LCR, 0x80);
  outportb(COM1_DLL, 12);  // divisor 12: 9600 bit/s
  outportb(COM1_DLM, 0);
  outportb(COM1_LCR, 0x03);
  outportb(COM1_FCR, 0x07);
  outportb(COM1_MCR, 0x03);
  for (int n = 0; n < COM1_DRAIN_READS; ++n) {
    unsigned char lsr = inportb(COM1_LSR);
    if (lsr == 0xFF || (lsr & 0x01) == 0) break;  // 0xFF: nothing answers at 0x3F8
    inportb(COM1_RBR);
  }
  Com1stat = com_stat{};
  clear_line_st();
}

void com1set(unsigned speed, unsigned data, unsigned parity, unsigned stop) {
  unsigned divisor = speed == 99 ? 1u : (3u << speed);
  // With DLAB set, 0x3F8 reads the divisor latch: a receive drain running now would see data
  // ready forever, so the handler is held off across the window.
  disable();
  outportb(COM1_LCR, 0x80);
  outportb(COM1_DLL, static_cast<unsigned char>(divisor % 256));
  outportb(COM1_DLM, static_cast<unsigned char>(divisor / 256));
  outportb(COM1_LCR, static_cast<unsigned char>(data | (stop << 2) | (parity << 3)));
  enable();
}

void com1_break_on() { outportb(COM1_LCR, inportb(COM1_LCR) | 0x40); }

void com1_break_off() { outportb(COM1_LCR, inportb(COM1_LCR) & 0xBF); }

unsigned com1check() {
  unsigned code = 0;
  unsigned char mcr = inportb(COM1_MCR);
  if (mcr & 0x08) {
    Com1line_st.COM_OUT2_level = 1;
  } else {
    mcr_set(0x08);
    Com1line_st.COM_OUT2_level = 0;
    code = 5;
  }
  if (mcr & 0x01) {
    Com1line_st.COM_DTR_level = 1;
  } else {
    mcr_set(0x01);
    Com1line_st.COM_DTR_level = 0;
    code = 4;
  }
  if (mcr & 0x02) {
    Com1line_st.COM_RTS_level = 1;
  } else {
    mcr_set(0x02);
    Com1line_st.COM_RTS_level = 0;
    code = 3;
  }
  unsigned char msr = inportb(COM1_MSR);
  if (msr & 0x20) {
    Com1line_st.COM_DRS_level = 1;
  } else {
    Com1line_st.COM_DRS_level = 0;
    code = 2;
  }
  if (msr & 0x10) {
    Com1line_st.COM_CTS_level = 1;
  } else {
    Com1line_st.COM_CTS_level = 0;
    code = 1;
  }
  Com1line_st.COM_RING_level = (msr >> 6) & 1;
  Com1line_st.COM_DCD_level = (msr >> 7) & 1;
  return code;
}

}  // namespace com1vask
