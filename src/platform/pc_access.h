// The inside of a Pc, shared by pc.cpp and the platform calls (platform.cpp). Not for the
// program, the host side or tests: they use pc.h.
//
// Every platform call is one entry: begin() (an idle decision if the program has been quiet,
// then the devices caught up and the host pumped when due), the call's own work, then end()
// (deliver pending interrupts and judge whether the program has gone quiet).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_stream.h"
#include "platform/machine/machine.h"
#include "platform/machine_time.h"
#include "platform/receive_gate.h"
#include "platform/pc.h"

namespace com1vask::platform {

struct Pc::State {
  State(Services s, PcConfig c);

  // Inline: they run at every platform call.
  void begin() {
    if (idling && machine.cpu().depth() == 0) decide_idle();
    if (--entries_to_read <= 0) catch_up();
  }
  void end() {
    if (machine.interrupt_pending()) deliver();
    const std::uint64_t events = machine.events();
    if (events != seen_events) {
      seen_events = events;
      note_activity();
    }
    // An entry with activity leaves the count at 0; each quiet one adds one.
    ++quiet_count;
    if (quiet_count == backlog_quiet_entries) [[unlikely]] {
      serve_backlog();
    } else if (quiet_count == quiet_entries) [[unlikely]] {
      idling = true;
    }
  }
  // A short quiet spell while the machine is behind the clock with received characters
  // due before it: time jumps to them at once, as the idle decision would at the end of
  // the spell (it never sleeps there), so a backlog is served a FIFO's worth per look
  // rather than per quiet spell. Nothing due before the clock: the spell goes on. It runs
  // at an entry's end, so it leaves the host alone (a pump may end the run by throwing):
  // the host is pumped at the next clock read, on its schedule.
  void serve_backlog();
  // Every time the program could see something: a device's next event (`waiting`: the
  // host holds characters, so the UART's next FIFO's worth and the last one held count),
  // the next tick while it waits on ticks, the printer's next look.
  Nanos due_time(bool waiting);
  static constexpr int backlog_quiet_entries = 2;
  // The idle decision, then a fresh look for the program, with the clock read: it decides
  // again only after another quiet spell.
  void decide_idle();
  bool slept = false;  // the host slept during the last idle decision
  // The machine's time brought on by one clock read (machine_time.h), the devices advanced
  // to it, the host pumped when due; no delivery.
  void catch_up();
  // A clock read (25-30 ns) costs more than the rest of an entry: an entry reads it only
  // every Pc::entries_per_clock_read entries, wherever the program times something (the
  // tick count, the delay port) and where the machine decides to idle. Between reads
  // machine time stands still, for about a microsecond at most (a few characters at
  // 12 Mbit/s, which then enter at their own line times: the UART replays the wire), far
  // less than what back-dating and the FIFO absorb. A program that is quiet (polling)
  // reaches an idle decision, which reads it, within quiet_entries.
  int entries_to_read = 0;
  // Platform entries so far (the benchmarks count them): those counted at the clock reads
  // before, and those since the last (entries_to_read counts them down from read_every).
  std::uint64_t entries_counted = 0;
  int read_every = 0;
  std::uint64_t entries() const { return entries_counted + static_cast<std::uint64_t>(read_every - entries_to_read); }
  // The next entry reads the clock (after `read_every` entries otherwise).
  void read_clock_in(int n) {
    entries_counted += static_cast<std::uint64_t>(read_every - entries_to_read);
    entries_to_read = read_every = n;
  }
  // The devices advanced to `now`, the host pumped when due, device events noted.
  void advance_machine();
  // Delivers every pending interrupt whose conditions hold.
  void deliver();
  // While the program waits outside the machine (the child shell): caught up with the
  // clock, jumping from one due event to the next and delivering each, so reception keeps
  // the line's pace into the program's ring and its own rules apply.
  void keep_receiving();
  static constexpr int max_away_steps = 4096;  // a bound, whatever the handler does
  // Something the program did counts as activity (a key taken, console output).
  void note_activity() {
    idling = false;
    ticks_watched = false;
    printer_watched = false;
    quiet_count = -1;  // the entry's end makes it 0
  }
  // The program read the tick count (0040:006C): it sees a count behind the clock's by
  // at most the lag bound.
  void note_ticks_read() {
    ticks_watched = true;
    catch_up();
    hold_lag();
  }
  // What the program times (the tick count, delay-port waits) starts at most the lag bound
  // behind the clock: a larger lag is given up here.
  void hold_lag();
  void note_printer_read() { printer_watched = true; }
  // One read of the delay port: one microsecond of machine time.
  void pace_delay_read();
  // Machine time moves on to `t`: behind the clock it jumps there, ahead of it the host
  // sleeps until the clock has passed it. Returns the machine's time then.
  Nanos wait_until(Nanos t);
  Nanos now() const { return time.now(); }
  Nanos wall() const { return time.wall(); }
  Nanos time_of_day() { return services.clock.time_of_day(now()); }

  // Host calls: they may end the run by throwing (the host loop's RunEnded, a test's time
  // limit); the entries that exception leaves deliver nothing more (platform.cpp).
  void pump_host();
  void host_idle(Nanos deadline, bool link_wakes);
  void host_pace(Nanos deadline);
  // The line time of the characters the host holds, read already (back-dated on entry).
  Nanos held_line_time();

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
  ReceiveGate gate{machine.uart()};  // the UART's limit on what it takes on a port with no line
  std::vector<std::unique_ptr<FILE>> streams;
  std::string text;  // a printf's or fprintf's formatted text, reused

  MachineTime time;
  bool woke_to_data = false;  // the last sleep ended with received characters waiting

  // The host is pumped at least every MachineTime::pump_interval of the clock's time while
  // the program runs, and at the first entry after the UART handed the link a character;
  // never inside an interrupt handler.
  Nanos next_pump = 0;
  std::uint64_t seen_sent = 0;

  // Idle detection: quiet_entries entries in a row with no key, no console output, no
  // device event, no interrupt and no CLI make the next entry an idle decision. A busy
  // pass of the program's loops always does one of these well within that; a quiet one
  // observes nothing until the next due event, which the decision moves time on to.
  static constexpr int quiet_entries = 16;
  std::uint64_t seen_events = 0;
  int quiet_count = 0;  // entries in a row with nothing happening
  bool idling = false;
  // The program read the BIOS tick count since it was last busy: it may be waiting on
  // ticks, so the idle wait ends at the next tick.
  bool ticks_watched = false;
  // The program read the printer's status: a printer says nothing when it changes, so the
  // idle wait looks again after printer_poll.
  static constexpr Nanos printer_poll = 5'000'000;
  bool printer_watched = false;
  void idle();

  static constexpr Nanos delay_read_cost = 1'000;  // one read of the delay port
};

struct PcAccess {
  using State = Pc::State;
  static Pc::State& state(Pc& pc) { return *pc.state_; }
  // The bound Pc's state, at every platform call; aborts with a message when no PcBinding
  // exists.
  static Pc::State& bound() {
    if (!bound_state) [[unlikely]] unbound();
    return *bound_state;
  }
  [[noreturn]] static void unbound();
  // The one Pc the program's platform calls reach (PcBinding sets it).
  static inline Pc::State* bound_state = nullptr;
};

}  // namespace com1vask::platform
