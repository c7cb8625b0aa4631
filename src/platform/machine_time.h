// Machine time against the host's clock: where the emulated PC's time stands, how it catches
// up, what a stall or a sleep leaves, how far a host read's characters are back-dated, and
// how long the host sleeps. A value type with no clock of its own: the Pc hands it each
// clock read, so its rules are tested on plain numbers.
//
// The rules:
// - Machine time never leads the clock. It lags it by `lag`: what a stall left (at most
//   stall_bound; past that it snaps forward) or the line time of characters the host holds
//   already (at most bound(): one host read's line time), or an overslept sleep (at most
//   bound()). Each clock read moves it on to at least clock - lag.
// - While it lags, an idle decision jumps to the next due event instead of sleeping, so
//   characters that came meanwhile enter back to back at the line's pace and the program
//   runs flat out until it has caught up.
// - What the program times (the tick count, the delay port) starts at most lag_bound behind
//   the clock: hold() gives up a larger lag there.
// - Caught up, the host sleeps until the next due time, waking on a key, a signal or the
//   link's data; it gathers a batch instead (the link's input does not end the sleep) only
//   while characters flow and reads bring them in small pieces or come more often than a
//   batch lasts. Between such reads the machine stops a read's line time short of the
//   clock, so the next read's characters, handed over in a lump, still fit before it.
// - A pace (the delay port, INT 14h waits) ahead of the clock sleeps until the clock has
//   passed it; behind it, it jumps.
#pragma once

#include <algorithm>
#include <cstddef>

#include "platform/services.h"

namespace com1vask::platform {

class MachineTime {
 public:
  // What the program can time lags the clock by at most this: well under one BIOS tick
  // (54.9 ms), and a 300 ms pulse is short by at most this.
  static constexpr Nanos lag_bound = 4'000'000;
  // A host read's characters were on the wire already, the last one by the read: they enter
  // with line times counted back from it, back to back, so a packet is served in the
  // wake-up that read it. Never before where the machine stands, and at most the line time
  // of one host read (read_chars, the link's queue and a tty's or pty's read), or
  // backdate_floor where that is shorter: a 4 KiB read at 115200 bit/s is 356 ms, a 1 KiB
  // USB or pty write 89 ms. The program cannot see the lag: what it times is held to
  // lag_bound (hold()), and characters enter at the line's pace in machine time, so the
  // ring's rule and every wait it counts are as on the line.
  static constexpr std::size_t read_chars = 4096;
  static constexpr Nanos backdate_floor = 50'000'000;
  static constexpr Nanos backdate_bound(Nanos char_time) {
    return std::max(backdate_floor, static_cast<Nanos>(read_chars) * char_time);
  }
  // A gap this long between two clock reads means the machine did not run in between.
  static constexpr Nanos stall_gap = 50'000;
  // A stall while the program runs leaves at most this lag (or the lag it had); beyond it
  // the machine snaps forward and what the program misses follows its own rules, as on a
  // PC too slow for its line.
  static constexpr Nanos stall_bound = 50'000'000;
  // While characters flow in small pieces (a byte-paced line), the host sleeps this long
  // without waking for each read: the kernel gathers them, and one wake-up serves them.
  static constexpr Nanos flow_batch = 250'000;
  // On a line faster than fast_line's character time the work per wake-up outweighs a
  // quarter millisecond on screen: the batch is twice as long there (150 characters at
  // 3 Mbit/s).
  static constexpr Nanos fast_line = 5'000;
  static constexpr Nanos fast_flow_batch = 500'000;
  // A read of fewer characters than this, while characters flow, makes the next sleep a
  // batch: a wake-up costs more than this many characters' work.
  static constexpr std::size_t small_read = 16;
  // Reads of any size that come more often than a batch lasts (USB packets of 64 bytes at
  // 3 Mbit/s, one every 0.21 ms) make the next sleep a batch too: one wake-up then serves
  // several, and a packet waits a batch at most. Packets further apart than a batch (every
  // 0.69 ms at 921600 bit/s, 5.6 ms at 115200) wake the host each, at once: a batch would
  // gather no more than one of them. Reads of packet_read characters or more are work
  // enough for a wake-up each (a lineless port's burst comes in full reads, which a batch
  // would only slow down).
  static constexpr Nanos often_batch = 500'000;
  static constexpr std::size_t packet_read = 512;
  // A pace that has caught up sleeps until the clock is this far past it, then runs the
  // waits that follow flat out (a 300 ms pulse ends at most this late).
  static constexpr Nanos pace_slice = 100'000;
  // The host is pumped at least this often in the clock's time while the program runs (not
  // in machine time, which runs far faster while it catches up with a back-dated read).
  static constexpr Nanos pump_interval = 500'000;

  explicit MachineTime(Nanos clock) : now_(clock), wall_(clock) {}

  Nanos now() const { return now_; }
  Nanos wall() const { return wall_; }  // the clock at its last read
  Nanos lag() const { return lag_; }
  // The line's character time (the receiver's): it scales the back-dating bound.
  void set_char_time(Nanos char_time) { bound_ = backdate_bound(char_time); }
  Nanos bound() const { return bound_; }

  // A clock read at a platform entry: a gap longer than stall_gap since the last one is a
  // stall (the machine resumes where it stopped and catches up by jumping); the machine
  // moves on to at least clock - lag.
  Nanos read(Nanos clock);
  // The host holds characters worth `line_time` on the line, read already: the machine may
  // stay that far behind the clock (at most bound(), never behind where it is).
  void held(Nanos line_time);
  // What the program times starts here: a lag beyond lag_bound is given up. True when the
  // machine's time moved.
  bool hold();
  // Machine time moves on to `t` (never back, never past the clock's last read).
  void jump_to(Nanos t) { now_ = std::max(now_, std::min(t, wall_)); }

  // The idle decision, given the next due time, a fresh clock read and the line time of
  // what the host holds (the machine stays that far behind the clock, at most bound(), so
  // those characters enter back to back).
  enum class Idle {
    jump,   // behind the clock: time moved on to the due time
    serve,  // behind, nothing due before the clock: time moved on to the clock less what
            // the host holds
    sleep,  // caught up: the host sleeps (sleep_plan)
  };
  Idle idle(Nanos due, Nanos clock, Nanos held_line_time = 0);

  // How the host sleeps once caught up: until `due` waking on the link's data, or, while
  // characters flow (`flowing`) in pieces of fewer than small_read (`last_read`) or in
  // reads that come often (often()), a batch.
  struct Sleep {
    Nanos until = never;
    bool link_wakes = true;  // the link's input ends the sleep
    bool batch = false;
    // Planned after a read of small_read characters or more, fewer than packet_read: one of
    // the reads that are gathered when they come often.
    bool packets = false;
  };
  Sleep sleep_plan(Nanos due, bool flowing, std::size_t last_read, Nanos char_time) const;
  // The last wake-up brought characters in packets and ended a batch, or came within a
  // batch of the wake-up that brought characters before it.
  bool often() const { return slack_ > 0; }
  static Nanos batch(Nanos char_time) {
    return char_time > 0 && char_time < fast_line ? fast_flow_batch : flow_batch;
  }
  // After the sleep, applied at the next clock read: a batch resumes where it stopped, so
  // what the kernel gathered enters at the line's pace from there; any other sleep resumes
  // at the clock less the line time of what the wake-up read (`held_line_time`), at most
  // at its deadline (and at most bound() behind the clock). `host_work`: the sleep ended
  // only for the host's own work (a file's age): with nothing read the machine stays where
  // it stopped and the idle decisions up to the next sleep do not serve up to the clock,
  // so the time slept through stays unseen and what the next read brings can be back-dated
  // into it.
  void woke(const Sleep& sleep, Nanos held_line_time, bool host_work = false);

  // A pace to machine time `t`: the clock time the host must sleep until first (the clock
  // has not reached t), or never.
  Nanos pace_to(Nanos t);

 private:
  void set_lag(Nanos lag, Nanos bound);

  Nanos now_;
  Nanos wall_;
  Nanos lag_ = 0;
  Nanos bound_ = backdate_floor;
  // A sleep ended: the next read resumes at most at resume_, back-dated by resume_held_.
  bool slept_ = false;
  Nanos resume_ = 0;
  Nanos resume_held_ = 0;
  // The lag is a quiet spell nobody has looked at (a wake-up for the host's work only).
  bool unseen_ = false;
  // How often reads come: the line time held at the last sleep (a wake-up holding more
  // brought characters, that much more), whether it was a batch, and the clock at the last
  // wake-up that brought characters (never: none yet).
  Nanos held_at_sleep_ = 0;
  Nanos brought_ = 0;
  bool woke_batch_ = false;
  bool packets_ = false;
  Nanos brought_at_ = never;
  // While reads come often: the line time of the last (at most a batch), which the machine
  // leaves unserved before each sleep, so the next read can be back-dated into it.
  Nanos slack_ = 0;
};

}  // namespace com1vask::platform
