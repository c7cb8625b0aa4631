// The emulated PC: the I/O bus with its devices (16550A UART at 0x3F8 on IRQ 4, 8259A PIC at
// 0x20/0x21, the delay port 0x2EF, LPT1 at 0x378 when a printer is configured), the CPU's
// interrupt flag and vector table, and the BIOS.
//
// A pure model: no system calls and no clock reads; every call takes the time it happens
// at, which must not go backwards. in() and out() catch the devices up to `now` before the
// access, so the program sees a machine that is current.
//
// Trace: `trace().enable(true)` records each bus access as "W LCR 80", "R LSR 60",
// "W DLL 03" (DLL/DLM while DLAB is set), "W PIC0 20", "R PIC1 EF", "R DELAY FF",
// "R LPTSTAT 90" (LPTDATA, LPTSTAT, LPTCTRL), "R P2F8 FF" (nothing there), and each INT 14h
// call as one line instead of its register work:
// "INT14 03 -> 6030" (status), "INT14 01 41 -> 6000" (send 'A'), "INT14 05 00 port 0 -> 8000".
// A harmless default vector's EOI shows as "W PIC0 20".
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/machine/bios.h"
#include "platform/machine/cpu.h"
#include "platform/machine/delay_port.h"
#include "platform/machine/io_bus.h"
#include "platform/machine/parallel_port.h"
#include "platform/machine/pic8259.h"
#include "platform/machine/serial_link.h"
#include "platform/machine/uart16550.h"

namespace com1vask::machine {

struct MachineConfig {
  RateTable rates;  // the real rate behind each divisor
  // LPT1's status (0x379); empty: no LPT1 (nothing at 0x378..0x37A, data-area word 0008 = 0).
  std::function<std::uint8_t()> printer_status;
};

class Machine {
 public:
  static constexpr int com1_irq = 4;

  explicit Machine(SerialLink& link, MachineConfig config = {});
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  std::uint8_t in(std::uint16_t port, Nanos now) {
    advance(now);
    const auto offset = static_cast<std::uint16_t>(port - Bios::com1_base);
    // COM1's data and status, the program's hot path: straight to the UART, unless traced.
    if (offset >= reg::count || offset == reg::msr || bus_.trace().enabled()) return in_bus(port, now);
    const std::uint8_t value = uart_.read_inline(offset, now);
    if (offset == reg::rbr) due_ = std::min(due_, uart_.next_receive_due(now));  // room in the FIFO
    return value;
  }
  void out(std::uint16_t port, std::uint8_t value, Nanos now);
  // Time-driven events up to `now`; true when any device changed.
  bool advance(Nanos now) { return now >= due_ && advance_devices(now); }
  // The earliest time after `now` at which a device may change by itself (never: none).
  Nanos next_event(Nanos now) const { return uart_.next_event(now); }
  // The latest time the CPU must run again for no device to be late (see
  // Uart16550::next_due); never when nothing is coming.
  Nanos next_due(Nanos now, bool link_waiting, Nanos keep = 0) const {
    return uart_.next_due(now, link_waiting, keep);
  }
  // Received characters are coming back to back (see Uart16550::receiving).
  bool receiving() const { return uart_.receiving(); }

  // ---- Interrupt delivery ----
  // The flag is set and the PIC has a deliverable request: two loads.
  bool interrupt_pending() const { return cpu_.interrupts_enabled() && pic_.pending(); }
  // Delivers one pending interrupt: acknowledge at the PIC (IRR -> ISR), run the vector's
  // handler with the flag cleared, restore the flag. An empty vector runs the default.
  // False when nothing was delivered (nothing pending, or that vector's handler is
  // already running).
  bool deliver(Nanos now);
  // What an empty vector does: an IRQ vector (08h..0Fh) ends its interrupt at the PIC with
  // a non-specific EOI, any other returns at once.
  void default_vector(int vector, Nanos now);
  static bool is_irq_vector(int vector) { return vector >= 0x08 && vector <= 0x0F; }

  // ---- INT 14h ----
  // Moves time on to about `until` (the caller paces and advances the machine) and returns
  // the time now. Used while the send service waits for THR empty.
  using Wait = std::function<Nanos(Nanos until)>;
  // cmd 3 status, cmd 1 send on port 0 (see bios.h); anything else returns 0x8000 untouched.
  // The send waits for THR empty at most four character times; when THR never empties,
  // the result has 0x8000 set and nothing is sent.
  unsigned bios_serial(unsigned cmd, unsigned port, std::uint8_t byte, Nanos now, const Wait& wait);

  Uart16550& uart() { return uart_; }
  const Uart16550& uart() const { return uart_; }
  Pic8259& pic() { return pic_; }
  Cpu& cpu() { return cpu_; }
  Bios& bios() { return bios_; }
  DelayPort& delay_port() { return delay_; }
  IoTrace& trace() { return bus_.trace(); }

  // Grows whenever a device's state changes or an interrupt is delivered (idle detection):
  // a delivery is the PIC's acknowledge, which the PIC counts. Two loads at every platform
  // entry's end.
  std::uint64_t events() const { return uart_.events() + pic_.events(); }

 private:
  bool advance_devices(Nanos now);
  // in() through the bus: other devices, the MSR, a traced access.
  std::uint8_t in_bus(std::uint16_t port, Nanos now);

  // What every platform entry reads comes first (the due time, the PIC's request, the trace
  // switch, the UART's receive state), the CPU's vector table (2 KiB) last.
  Nanos due_ = 0;  // advance() has nothing to do before this
  Pic8259 pic_;
  IoBus bus_;
  Uart16550 uart_;
  SerialLink& link_;  // told when the program itself reads the modem status
  Bios bios_;
  DelayPort delay_;
  std::unique_ptr<ParallelPort> lpt_;
  Cpu cpu_;
};

}  // namespace com1vask::machine
