// Transmit: one byte at a time through the BIOS serial service.
#include "com1/com1.h"

#include "platform/delays.h"
#include "platform/platform.h"

namespace com1vask {

unsigned com1putc(unsigned char send_ch) {
  unsigned st = _ibmpc_bios_serialcom(3, 0, 0);
  if ((st & 0x2000) == 0) return 1;
  _ibmpc_bios_serialcom(1, 0, send_ch);  // its time-out flag is not looked at
  // The send service may rewrite the modem control register and leave OUT2 off; without
  // OUT2 the receive interrupt never reaches IRQ 4.
  outportb(COM1_MCR, inportb(COM1_MCR) | 0x08);
  return 0;
}

unsigned com1putcW(unsigned char send_ch) {
  std::uint32_t start = *Count55mS;
  for (;;) {
    if (com1putc(send_ch) == 0) return 0;
    if (ticks_since(start, *Count55mS) > COM1PUTCW_TICKS) return 1;
  }
}

}  // namespace com1vask
