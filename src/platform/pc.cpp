#include "platform/pc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/pc_access.h"

namespace com1vask::platform {

namespace {

// The one Pc the program's platform calls reach.
Pc* bound_pc = nullptr;

machine::MachineConfig machine_config(const Services& s, const PcConfig& c) {
  machine::MachineConfig m;
  m.rates = c.rates;
  if (s.printer) {
    PrinterPort* printer = s.printer;
    m.printer_status = [printer] { return printer->status(); };
  }
  return m;
}

}  // namespace

Pc::State::State(Services s, PcConfig c)
    : services(s), config(c), machine(s.link, machine_config(s, c)) {
  wall = now = services.clock.now();
  seen_events = machine.events();
}

void Pc::State::catch_up() {
  const Nanos previous = wall;
  wall = services.clock.now();
  if (slept) {
    // The first read after a sleep: the machine moves on to at most `resume_at`, and
    // lags the clock by what it did not run.
    slept = false;
    now = std::max(now, std::min(wall, resume_at));
    lag = std::clamp(wall - now, Nanos{0}, stall_bound);
    // After a batch, the wake-up read what the kernel had gathered: that backlog enters
    // first, and the host is looked at again once it has (see idle()), not on the way.
    if (batch_slept) next_pump = std::max(next_pump, wall);
    batch_slept = false;
  } else if (wall - previous > stall_gap) {
    // The machine did not run meanwhile (a host call that took long, the process not
    // scheduled): it resumes where it stopped, as after a sleep, and catches up by
    // jumping. Snapping forward instead would lose the line's time for good, since a
    // device sending close to the line's pace leaves the UART almost nothing to catch
    // up with.
    lag = std::clamp(wall - now, lag, stall_bound);
  }
  if (now < wall - lag) now = wall - lag;
  advance_machine();
}

void Pc::State::advance_machine() {
  machine.advance(now);
  // Host I/O only outside interrupt handlers: a handler sees the machine's time move on
  // and drains what had arrived, but nothing new arrives while it runs.
  if (machine.cpu().depth() == 0 &&
      (now >= next_pump || machine.uart().sent() != seen_sent)) {
    next_pump = now + pump_interval;
    seen_sent = machine.uart().sent();
    pump_host();
    machine.advance(now);
  }
  const std::uint64_t events = machine.events();
  if (events != seen_events) {
    seen_events = events;
    note_activity();
  }
}

void Pc::State::pump_host() {
  call_host([&] { services.loop.pump(); });
}

void Pc::State::host_idle(Nanos deadline, bool flowing) {
  call_host([&] { services.loop.idle(deadline, flowing); });
}

void Pc::State::host_pace(Nanos deadline) {
  call_host([&] { services.loop.pace(deadline); });
}

void Pc::State::note_activity() {
  quiet = false;
  idling = false;
  ticks_watched = false;
  printer_watched = false;
  quiet_count = 0;
}

void Pc::State::deliver() {
  // Bounded: a handler that leaves its request standing cannot hold the program here.
  for (int i = 0; i < 64 && machine.interrupt_pending(); ++i) {
    if (!machine.deliver(now)) break;
    note_activity();
  }
}

void Pc::State::begin() {
  if (idling && machine.cpu().depth() == 0) {
    idle();
    // Whatever the decision was, the program gets a fresh look: it decides again only
    // after another quiet spell.
    note_activity();
  }
  quiet = true;
  catch_up();
}

void Pc::State::end() {
  if (machine.interrupt_pending()) deliver();
  const std::uint64_t events = machine.events();
  if (events != seen_events) {
    seen_events = events;
    note_activity();
  }
  if (quiet && !idling && ++quiet_count >= quiet_entries) idling = true;
}

void Pc::State::idle() {
  bool waiting = services.loop.input_waiting();
  if (!waiting && machine.receiving()) {
    // The link ran dry with characters still expected: look at the host before time
    // moves on, so what came since the last look enters from here, not from a later time
    // the machine has jumped to (which would push it back and lose the line's time).
    pump_host();
    machine.advance(now);
    waiting = services.loop.input_waiting();
  }
  // The next moment the program could see something: a device's next event, the next
  // tick while it waits on ticks, the printer's next look.
  Nanos due = machine.next_due(now, waiting);
  // With nothing left on the host side, the next character is looked for at its time and
  // no later: missing there, the line pauses there, and one that comes later enters when
  // it is found. Jumping past it would push later characters back, losing line time.
  if (!waiting) due = std::min(due, machine.next_event(now));
  if (ticks_watched) {
    const Nanos tod = services.clock.time_of_day(now);
    due = std::min(due, now + (machine::next_tick_at(tod) - tod));
  }
  if (printer_watched) due = std::min(due, now + printer_poll);
  wall = services.clock.now();
  if (due <= wall) {
    // Behind the clock: nothing to see before `due`, so time jumps there.
    now = std::max(now, due);
    return;
  }
  if (now < wall) {
    // What comes up to the clock's time is served before any sleep, with a fresh look
    // at the host.
    now = wall;
    lag = 0;
    next_pump = now;
    const std::uint64_t before = machine.events();
    advance_machine();
    if (machine.events() != before || machine.interrupt_pending()) return;
  }
  lag = 0;
  // Caught up. While characters flow the host sleeps a batch's time and the machine
  // resumes where it stopped, so the characters gathered meanwhile enter at their pace;
  // otherwise it sleeps until the next due event or anything from outside, and the
  // machine's time moves with the clock.
  const bool flowing = machine.receiving();
  if (!flowing && !waiting) flush_files();
  const Nanos deadline = flowing ? wall + batch() : due;
  host_idle(deadline, flowing);
  slept_until(flowing ? now : deadline);
  batch_slept = flowing;
}

Nanos Pc::State::batch() const {
  const Nanos character = machine.uart().char_time();
  return character > 0 && character < fast_line ? fast_flow_batch : flow_batch;
}

void Pc::State::slept_until(Nanos resume) {
  slept = true;
  resume_at = resume;
}

void Pc::State::hold_lag() {
  if (lag <= lag_bound) return;
  lag = lag_bound;
  now = std::max(now, wall - lag);
  advance_machine();
}

Nanos Pc::State::wait_until(Nanos t) {
  if (t <= now) return now;
  now = t;
  if (t > wall) {
    host_pace(t + pace_slice);
    slept_until(t);
  }
  advance_machine();
  return now;
}

void Pc::State::pace_delay_read() {
  hold_lag();
  // Each read is a microsecond of machine time, so a 300 ms wait lasts 300 ms of the
  // clock less the lag at its start; a snap forward (a build too slow for the reads)
  // counts as time waited.
  wait_until(now + delay_read_cost);
  note_activity();  // pacing is the wait itself; the program is not idle
}

void Pc::State::flush_streams() {
  for (auto& f : streams) f->stream.flush();
}

void Pc::State::flush_files() {
  for (auto& f : streams) {
    if (!f->stream.printer_device()) f->stream.flush();
  }
}

void Pc::State::close_streams() {
  for (auto& f : streams) f->stream.close();
  streams.clear();
}

Pc::State& PcAccess::bound() {
  if (!bound_pc) {
    std::fputs("com1vask: a platform call was made with no machine bound\n", stderr);
    std::abort();
  }
  return *bound_pc->state_;
}

Pc::Pc(Services services, PcConfig config) : state_(std::make_unique<State>(services, config)) {}
Pc::~Pc() = default;

machine::Machine& Pc::machine() { return state_->machine; }
Services& Pc::services() { return state_->services; }
Nanos Pc::machine_time() const { return state_->now; }

void Pc::flush_streams() { state_->flush_streams(); }
void Pc::close_streams() { state_->close_streams(); }

PcBinding::PcBinding(Pc& pc) {
  if (bound_pc) throw std::logic_error("a Pc is already bound");
  bound_pc = &pc;
}

PcBinding::~PcBinding() { bound_pc = nullptr; }

}  // namespace com1vask::platform
