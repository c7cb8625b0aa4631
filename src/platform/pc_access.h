// The inside of a Pc, shared by pc.cpp and the platform calls (platform.cpp). Not for the
// program, the host side or tests: they use pc.h.
//
// Every platform call is one entry: begin() (idle if the program has been quiet, then catch
// the devices up to the clock and pump the host when due), the call's own work, then end()
// (deliver pending interrupts and judge whether the program has gone quiet).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dos_stream.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"

namespace com1vask::platform {

struct Pc::State {
  State(Services s, PcConfig c);

  void begin();
  void end();
  // The devices caught up to the clock; the host pumped when due; no delivery.
  void catch_up();
  // Delivers every pending interrupt whose conditions hold.
  void deliver();
  // Something the program did counts as activity (a key taken, console output).
  void note_activity();
  // The program read the tick count (0040:006C).
  void note_ticks_read() { ticks_watched = true; }
  void note_printer_read() { printer_watched = true; }
  // One read of the delay port: keeps the reads at one microsecond each on average.
  void pace_delay_read();
  Nanos time_of_day() { return services.clock.time_of_day(now); }

  // Writes out every stream's buffer, the printer device's partial line included (an
  // explicit request, the end of the process).
  void flush_streams();
  // Writes out the files' buffers only (idle, before the child shell): the printer device
  // keeps its partial line until its CR or LF, a full buffer or the close, as a DOS
  // character device is handed its bytes.
  void flush_files();
  void close_streams();

  Services services;
  PcConfig config;
  machine::Machine machine;
  std::vector<std::unique_ptr<FILE>> streams;

  Nanos now = 0;

  // The host is pumped at least this often while the program spins, and at the first
  // entry after the UART handed the link a character; never inside an interrupt handler.
  static constexpr Nanos pump_interval = 500'000;
  Nanos next_pump = 0;
  std::uint64_t seen_sent = 0;

  // Idle detection: quiet_entries entries in a row and quiet_time of clock time with no key,
  // no console output, no device event, no interrupt and no CLI make later quiet entries
  // idle until something happens. A busy pass of the program's loops always does one of
  // these well within that, so the host never sleeps while the program has work.
  static constexpr int quiet_entries = 16;
  static constexpr Nanos quiet_time = 5'000;
  std::uint64_t seen_events = 0;
  Nanos quiet_since = 0;
  int quiet_count = 0;
  bool quiet = true;   // nothing has happened during the current entry
  bool idling = false;
  // The program read the BIOS tick count since it was last busy: it may be waiting on
  // ticks, so the idle wait ends at the next tick.
  bool ticks_watched = false;
  // The program read the printer's status: a printer says nothing when it changes, so the
  // idle wait looks again after printer_poll.
  static constexpr Nanos printer_poll = 5'000'000;
  bool printer_watched = false;
  // How late the host's sleeps end (the worst of the recent ones, decaying). While
  // characters flow, a sleep leaves room in the receive FIFO for twice that; when that
  // leaves no sleep worth taking, the program spins, so the line never slows down.
  Nanos wake_late = 0;
  void idle();

  // Delay-port pacing: the time the reads so far are due to end, and the last read's time
  // (a gap longer than delay_gap starts a new run).
  static constexpr Nanos delay_read_cost = 1'000;
  static constexpr Nanos delay_gap = 1'000'000;
  static constexpr Nanos delay_slack = 50'000;
  Nanos delay_due = 0;
  Nanos last_delay_read = INT64_MIN / 2;
};

struct PcAccess {
  static Pc::State& state(Pc& pc) { return *pc.state_; }
  // The bound Pc; aborts with a message when no PcBinding exists.
  static Pc::State& bound();
};

}  // namespace com1vask::platform
