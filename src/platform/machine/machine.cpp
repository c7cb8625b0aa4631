#include "platform/machine/machine.h"

#include <cstdio>

namespace com1vask::machine {

Machine::Machine(SerialLink& link, MachineConfig config)
    : uart_(link, config.rates, [this](bool level) { pic_.set_line(com1_irq, level); }),
      link_(link),
      bios_(static_cast<bool>(config.printer_status)) {
  bus_.attach(Pic8259::base, Pic8259::ports, pic_);
  bus_.attach(DelayPort::port, 1, delay_);
  bus_.attach(Bios::com1_base, reg::count, uart_);
  if (config.printer_status) {
    lpt_ = std::make_unique<ParallelPort>(std::move(config.printer_status));
    bus_.attach(Bios::lpt1_base, ParallelPort::ports, *lpt_);
  }
}

bool Machine::advance_devices(Nanos now) {
  const bool changed = uart_.advance(now);
  due_ = uart_.next_advance(now);
  return changed;
}

std::uint8_t Machine::in_bus(std::uint16_t port, Nanos now) {
  const std::uint8_t value = bus_.in(port, now);
  if (port == Bios::com1_base + reg::rbr) due_ = std::min(due_, uart_.next_receive_due(now));
  if (port == Bios::com1_base + reg::msr) link_.inputs_read();
  return value;
}

void Machine::out(std::uint16_t port, std::uint8_t value, Nanos now) {
  advance(now);
  if (const auto offset = static_cast<std::uint16_t>(port - Pic8259::base); offset < Pic8259::ports) {
    // The PIC's own state, nothing time-driven: the handler's EOI at every interrupt goes
    // straight to it, and the next entry has no device to advance for it.
    if (bus_.trace().enabled()) {
      bus_.out(port, value, now);
    } else {
      pic_.write(offset, value, now);
    }
    return;
  }
  bus_.out(port, value, now);
  due_ = now;  // a write may have started something time-driven
}

bool Machine::deliver(Nanos now) {
  if (!interrupt_pending()) return false;
  // A handler that has sent its EOI and set the flag again is not entered a second time
  // for a new request of its own: the request stays in IRR until the handler returns.
  if (cpu_.running(pic_.pending_vector())) return false;
  const int vector = pic_.acknowledge();
  const Handler handler = cpu_.vector(vector);
  cpu_.enter(vector, [&] {
    if (handler) {
      handler();
    } else {
      default_vector(vector, now);
    }
  });
  return true;
}

void Machine::default_vector(int vector, Nanos now) {
  // Without the EOI the level would stay in service and block itself and all lower priorities.
  if (is_irq_vector(vector)) out(Pic8259::base, pic::eoi, now);
}

unsigned Machine::bios_serial(unsigned cmd, unsigned port, std::uint8_t byte, Nanos now, const Wait& wait) {
  advance(now);
  char note[48];
  unsigned result = 0x8000;
  if (port == 0 && cmd == 3) {
    result = bios_.serial_status(bus_, now);
    std::snprintf(note, sizeof note, "INT14 03 -> %04X", result);
  } else if (port == 0 && cmd == 1) {
    bios_.serial_prepare_send(bus_, now);
    const Nanos bound = now + 4 * uart_.char_time();
    std::uint8_t lsr_seen = 0;
    for (;;) {
      if (bios_.serial_try_send(bus_, byte, now, lsr_seen)) {
        result = lsr_seen;
        result <<= 8;
        break;
      }
      if (now >= bound) {
        result = 0x8000u | static_cast<unsigned>(lsr_seen) << 8;
        break;
      }
      const Nanos until = std::min(bound, std::max(now + 1, uart_.next_event(now)));
      now = wait ? wait(until) : until;
      due_ = now;  // the service's register work is not the bus's: look again
      advance(now);
    }
    std::snprintf(note, sizeof note, "INT14 01 %02X -> %04X", byte, result);
  } else {
    std::snprintf(note, sizeof note, "INT14 %02X %02X port %u -> 8000", cmd & 0xFF, byte, port);
  }
  bus_.trace().note(note);
  due_ = now;
  return result;
}

}  // namespace com1vask::machine
