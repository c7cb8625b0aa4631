// What travels on a network serial port's connection, apart from the socket: the bytes a
// link's calls become, and what the bytes received mean. Pure (no sockets), one instance
// per connection, so each one starts its negotiation afresh.
//
// RawProtocol is `tcp://`: bytes as they are, in both directions. Line settings, DTR, RTS
// and break cannot reach the far port; the inputs are kNoModemLines; the first time a
// setting is changed after the first one (the program's start-up), the notice says once
// that it changes nothing there, and DTR, RTS, break and the levels say so each time the
// program works them (fixed_lines.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/host/link/fixed_lines.h"
#include "platform/host/link/rx_ring.h"
#include "platform/machine/serial_link.h"

namespace com1vask::host {

class WireProtocol {
 public:
  virtual ~WireProtocol() = default;
  // The connection is up: what to send first.
  virtual void connected(std::string& out) = 0;
  virtual void send(std::uint8_t value, std::string& out) = 0;
  virtual void set_line(const machine::LineParams& params, std::string& out) = 0;
  virtual void set_outputs(bool dtr, bool rts, std::string& out) = 0;
  virtual void set_break(bool on, std::string& out) = 0;
  // Bytes from the connection: the characters received go to `chars` (at most one a byte:
  // it must have room for in.size()), answers to `out`.
  virtual void received(std::string_view in, RxRing& chars, std::string& out) = 0;
  virtual machine::ModemInputs inputs() const = 0;
  // The program read the levels itself (SerialLink::inputs_read).
  virtual void inputs_read() {}
  // The line settings as the far port has them, as far as this end knows.
  virtual machine::LineParams line_in_force() const = 0;
  // Something the user should read once (see HostLink::take_notice); taking it clears it.
  virtual std::string take_notice() = 0;
  // Why the server is to be dropped (it negotiates without end), or empty.
  virtual std::string failure() const { return {}; }
};

class RawProtocol final : public WireProtocol {
 public:
  // `port`: the link's name, for the notice.
  explicit RawProtocol(std::string port, const machine::LineParams& initial)
      : port_(std::move(port)), line_(initial), fixed_(port_) {}

  void connected(std::string&) override {}
  void send(std::uint8_t value, std::string& out) override { out += static_cast<char>(value); }
  void set_line(const machine::LineParams& params, std::string& out) override;
  void set_outputs(bool dtr, bool rts, std::string&) override { say(fixed_.outputs(dtr, rts)); }
  void set_break(bool on, std::string& out) override;
  void received(std::string_view in, RxRing& chars, std::string& out) override;
  machine::ModemInputs inputs() const override;
  void inputs_read() override { say(fixed_.inputs_read()); }
  machine::LineParams line_in_force() const override { return line_; }
  std::string take_notice() override;

 private:
  void cannot_reach();
  void say(std::string text) {
    if (!text.empty()) notice_ = std::move(text);
  }

  std::string port_;
  machine::LineParams line_;  // recorded for the window title, as a pty's are
  FixedLines fixed_;
  bool seen_line_ = false;
  bool told_ = false;
  std::string notice_;
};

}  // namespace com1vask::host
