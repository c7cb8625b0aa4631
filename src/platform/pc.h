// The emulated PC the program runs on: the machine's devices wired to the services of its
// surroundings, and the binding that makes the program's platform calls (platform.h) reach it.
//
// One flow of control: every platform call enters the Pc on the calling (main) thread, which
// advances the devices to the clock, pumps the host now and then, and delivers a pending
// interrupt there. Nothing else ever runs the program's code.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/machine/serial_link.h"
#include "platform/services.h"

namespace com1vask::machine {
class Machine;
}

namespace com1vask::platform {

struct Services {
  Clock& clock;
  HostLoop& loop;
  Console& console;
  Keyboard& keyboard;
  Files& files;
  Shell& shell;
  machine::SerialLink& link;
  PrinterPort* printer = nullptr;  // null: no LPT1 (data-area word 0040:0008 is 0)
};

// How received characters are paced: at the line's rate (a UART, RFC 2217), or as fast as
// the machine takes them (a port with no line: a pty, raw TCP, a USB CDC-ACM device).
enum class Pace { line, free };

struct PcConfig {
  machine::RateTable rates;  // the real rate behind each divisor
  Pace pace = Pace::line;
};

class Pc {
 public:
  // The clock is read at least once every this many platform entries (and wherever the
  // program times something, and at every idle decision): a clock read costs more than
  // the rest of an entry.
  static constexpr int entries_per_clock_read = 64;

  Pc(Services services, PcConfig config = {});
  ~Pc();
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  machine::Machine& machine();
  Services& services();
  // The machine's time: the clock's, less the lag while the machine catches up.
  Nanos machine_time() const;
  // Platform entries so far: what the program's calls cost is counted in them.
  std::uint64_t entries() const;

  // Writes out every open stream's buffer (idle, before a wait, at exit).
  void flush_streams();
  // Writes out and closes every stream the program left open (the end of the process).
  void close_streams();

 private:
  struct State;
  std::unique_ptr<State> state_;
  friend struct PcAccess;
};

// Makes `pc` the machine that the program's platform calls reach, for the binding's life.
// Exactly one binding exists at a time.
class PcBinding {
 public:
  explicit PcBinding(Pc& pc);
  ~PcBinding();
  PcBinding(const PcBinding&) = delete;
  PcBinding& operator=(const PcBinding&) = delete;
};

}  // namespace com1vask::platform
