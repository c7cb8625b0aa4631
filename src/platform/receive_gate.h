// Between the UART and the link: on a port with no line of its own (a pty, a raw TCP port, a
// USB CDC-ACM device) there is no rate to keep, and the characters enter as fast as the
// machine takes them, never faster. The gate counts the characters the UART took and the
// program's CLI sections in its main flow (it takes each character out of its receive ring
// under CLI), and holds the link's characters back while `window` of them are taken in and
// not yet out: a program that reads slower than the host brings them, or not at all (a
// prompt waiting for a key), leaves them in the host, which back-pressures the device, and
// nothing is lost. On a port with a line it passes everything through.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/machine/serial_link.h"

namespace com1vask::platform {

class ReceiveGate final : public machine::SerialLink {
 public:
  // Characters taken in and not yet out at most: half the program's 16 KiB ring, so the
  // CLI sections that take no character (the line set, the port opened) cannot make the
  // count run short of the ring's room.
  static constexpr std::uint32_t window = 8192;
  // Once closed, the gate opens again when this much room is back: a FIFO's worth, so a
  // draining program is fed in FIFO-sized runs rather than one character per interrupt.
  static constexpr std::uint32_t reopen_room = 16;
  // What received characters follow each other by on such a port, in machine time.
  static constexpr std::int64_t free_char_time = 10;

  explicit ReceiveGate(machine::SerialLink& link) : link_(link) {}

  void set_free(bool on) { free_ = on; }
  bool free() const { return free_; }
  // Holding the link's characters back now.
  bool closed() const { return free_ && closed_; }
  // The program's main flow entered a CLI section.
  void taken() {
    if (outstanding_ > 0) --outstanding_;
    if (closed_ && outstanding_ + reopen_room <= window) closed_ = false;
  }

  void set_line(const machine::LineParams& params) override { link_.set_line(params); }
  void set_outputs(bool dtr, bool rts) override { link_.set_outputs(dtr, rts); }
  void set_break(bool on) override { link_.set_break(on); }
  void send(std::uint8_t value) override { link_.send(value); }
  bool can_send() override { return link_.can_send(); }
  std::optional<machine::RxChar> receive() override {
    if (closed()) return std::nullopt;
    std::optional<machine::RxChar> c = link_.receive();
    if (c && free_ && ++outstanding_ >= window) closed_ = true;
    return c;
  }
  machine::ModemInputs inputs() override { return link_.inputs(); }
  void inputs_read() override { link_.inputs_read(); }

 private:
  machine::SerialLink& link_;
  bool free_ = false;
  bool closed_ = false;
  std::uint32_t outstanding_ = 0;
};

}  // namespace com1vask::platform
