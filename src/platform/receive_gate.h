// On a port with no line of its own (a pty, a raw TCP port, a USB CDC-ACM device) there is no
// rate to keep, and the characters enter as fast as the machine takes them, never faster.
// The gate counts the characters the UART took from the link and the program's CLI sections
// in its main flow (it takes each character out of its receive ring under CLI), and holds
// the link's characters back while `window` of them are taken in and not yet out: a program
// that reads slower than the host brings them, or not at all (a prompt waiting for a key),
// leaves them in the host, which back-pressures the device, and nothing is lost. It holds
// them back through the UART's limit on what it takes from the link, so the UART asks the
// link itself, with no wrapper around it. On a port with a line it is off and sets no limit.
#pragma once

#include <cstdint>

#include "platform/machine/uart16550.h"

namespace com1vask::platform {

class ReceiveGate {
 public:
  // Characters taken in and not yet out at most: half the program's 16 KiB ring, so the
  // CLI sections that take no character (the line set, the port opened) cannot make the
  // count run short of the ring's room.
  static constexpr std::uint32_t window = 8192;
  // Once closed, the gate opens again when this much room is back: a FIFO's worth, so a
  // draining program is fed in FIFO-sized runs rather than one character per interrupt.
  static constexpr std::uint32_t reopen_room = 16;
  // What received characters follow each other by on such a port, in machine time.
  static constexpr machine::Nanos free_char_time = 10;

  explicit ReceiveGate(machine::Uart16550& uart) : uart_(uart) {}

  // On a port with no line: the UART takes at most `window` characters more than the
  // program has taken out.
  void set_free(bool on) {
    free_ = on;
    taken_out_ = uart_.link_taken();
    uart_.limit_link_taken(on ? taken_out_ + window : ~std::uint64_t{0});
  }
  bool free() const { return free_; }
  // Holding the link's characters back now.
  bool closed() const { return free_ && uart_.link_taken() == uart_.link_limit(); }
  // Characters taken in and not yet out.
  std::uint64_t outstanding() const { return uart_.link_taken() - taken_out_; }
  // The program's main flow entered a CLI section.
  void taken() {
    if (!free_) return;
    const bool was_closed = closed();
    if (outstanding() > 0) ++taken_out_;
    if (!was_closed || outstanding() + reopen_room <= window) uart_.limit_link_taken(taken_out_ + window);
  }

 private:
  machine::Uart16550& uart_;
  bool free_ = false;
  // The characters counted as taken out: the link's characters the UART took, less those
  // still in (at most `window`).
  std::uint64_t taken_out_ = 0;
};

}  // namespace com1vask::platform
