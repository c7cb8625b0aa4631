// The PC's I/O bus: byte reads and writes on 16-bit ports, dispatched to the devices
// attached to port ranges. A port no device answers reads 0xFF and ignores writes.
//
// Every access can be recorded in a trace by register name ("W LCR 80", "R LSR 60"),
// off by default, so tests compare what crossed the bus with a short expected script.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/serial_link.h"

namespace com1vask::machine {


class IoDevice {
 public:
  virtual ~IoDevice() = default;
  // `offset` is the port minus the base the device was attached at.
  virtual std::uint8_t read(std::uint16_t offset, Nanos now) = 0;
  virtual void write(std::uint16_t offset, std::uint8_t value, Nanos now) = 0;
  // The register's name for the trace, as it stands now (the UART's DLL/DLM depend on DLAB).
  virtual std::string register_name(std::uint16_t offset, bool write) const = 0;
};

// Lines of "R NAME VV" / "W NAME VV" (value in two upper-case hex digits), one per access,
// plus whatever the BIOS notes about its own services (see Machine).
class IoTrace {
 public:
  void enable(bool on) { enabled_ = on; }
  bool enabled() const { return enabled_; }
  void clear() { text_.clear(); }
  // Every line so far, each ending in "\n".
  const std::string& text() const { return text_; }
  std::vector<std::string> lines() const;

  void access(bool write, std::string_view name, std::uint8_t value);
  void note(std::string_view line);

 private:
  bool enabled_ = false;
  std::string text_;
};

class IoBus {
 public:
  // `device` must outlive the bus. Ranges must not overlap.
  void attach(std::uint16_t base, std::uint16_t count, IoDevice& device);

  std::uint8_t in(std::uint16_t port, Nanos now);
  void out(std::uint16_t port, std::uint8_t value, Nanos now);

  IoTrace& trace() { return trace_; }

  // Accesses made while a Quiet guard lives are not traced (the BIOS's own register work,
  // which the trace shows as one line per service call instead).
  class Quiet {
   public:
    explicit Quiet(IoBus& bus) : bus_(bus), was_(bus.trace_.enabled()) { bus_.trace_.enable(false); }
    ~Quiet() { bus_.trace_.enable(was_); }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;

   private:
    IoBus& bus_;
    bool was_;
  };

 private:
  struct Range {
    std::uint16_t base;
    std::uint16_t count;
    IoDevice* device;  // not owned
  };
  const Range* find(std::uint16_t port) const;

  std::vector<Range> ranges_;
  IoTrace trace_;
};

// "P2F8": the trace's name for a port nothing answers.
std::string unanswered_port_name(std::uint16_t port);

}  // namespace com1vask::machine
