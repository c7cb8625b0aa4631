#include "platform/pc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/pc_access.h"

namespace com1vask::platform {

namespace {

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
    : services(s),
      config(c),
      machine(s.link, machine_config(s, c)),
      time(services.clock.now()) {
  if (config.pace == Pace::free) {
    gate.set_free(true);
    machine.uart().set_receive_pace(ReceiveGate::free_char_time);
  }
  seen_events = machine.events();
}

void Pc::State::catch_up() {
  read_clock_in(entries_per_clock_read);
  time.read(services.clock.now());
  advance_machine();
}

Nanos Pc::State::held_line_time() {
  return static_cast<Nanos>(services.loop.input_held()) * machine.uart().receive_char_time();
}

void Pc::State::advance_machine() {
  machine.advance(now());
  // Host I/O only outside interrupt handlers: a handler sees the machine's time move on
  // and drains what had arrived, but nothing new arrives while it runs.
  if (machine.cpu().depth() == 0 &&
      (wall() >= next_pump || machine.uart().sent() != seen_sent)) {
    // On the interval's schedule while the program keeps busy; from the clock after a
    // pause or an early pump.
    const bool on_schedule = next_pump <= wall() && wall() - next_pump < MachineTime::pump_interval;
    next_pump = (on_schedule ? next_pump : wall()) + MachineTime::pump_interval;
    seen_sent = machine.uart().sent();
    pump_host();
    // What the pump read was on the wire already: the machine may stay behind the clock by
    // its line time, so it enters back to back.
    time.held(held_line_time());
    machine.advance(now());
  }
  const std::uint64_t events = machine.events();
  if (events != seen_events) {
    seen_events = events;
    note_activity();
  }
}

void Pc::State::pump_host() {
  services.loop.pump();
}

void Pc::State::host_idle(Nanos deadline, bool link_wakes) {
  slept = true;
  services.loop.idle(deadline, link_wakes);
}

void Pc::State::host_pace(Nanos deadline) {
  services.loop.pace(deadline);
}

void Pc::State::deliver() {
  // Bounded: a handler that leaves its request standing cannot hold the program here.
  for (int i = 0; i < 64 && machine.interrupt_pending(); ++i) {
    if (!machine.deliver(now())) break;
    note_activity();
  }
}

void Pc::State::keep_receiving() {
  catch_up();
  deliver();
  for (int i = 0; i < max_away_steps; ++i) {
    if (gate.closed() || !services.loop.input_waiting()) break;
    Deadline due(machine.next_due(now(), true));
    if (services.loop.input_held() > 0) due.add(now() + held_line_time());
    if (due.at() > time.wall()) break;
    time.jump_to(due.at());
    advance_machine();
    deliver();
  }
}

void Pc::State::serve_backlog() {
  if (machine.cpu().depth() != 0 || now() >= wall() || gate.closed() || !services.loop.input_waiting()) return;
  const Nanos due = due_time(true);
  if (due > wall()) return;
  // As the idle decision's jump.
  time.jump_to(due);
  note_activity();
  machine.advance(now());
  seen_events = machine.events();
  deliver();
  quiet_count = 0;  // the next spell starts after this entry
}

Nanos Pc::State::due_time(bool waiting) {
  // With nothing on the host side, no character is looked for: the next one is read when it
  // comes, and back-dated from its read.
  Deadline due(waiting ? machine.next_due(now(), true) : machine.uart().next_due_dry(now()));
  // The UART looks for a FIFO's worth; what the host holds may be less, and its last
  // character is due when its line time has passed: a sleep past that would lose line time.
  if (waiting) {
    if (const Nanos held = held_line_time(); held > 0) due.add(now() + held);
  }
  if (ticks_watched) {
    const Nanos tod = services.clock.time_of_day(now());
    due.add(now() + (machine::next_tick_at(tod) - tod));
  }
  if (printer_watched) due.add(now() + printer_poll);
  return due.at();
}

void Pc::State::decide_idle() {
  slept = false;
  idle();
  note_activity();
  // After a sleep the clock is read at once; a decision that moved time on without one
  // (a jump to the next due event) has just read it, and only brings the devices there.
  if (slept) {
    read_clock_in(0);
  } else {
    advance_machine();
  }
  // The entry that decided counts as the first of the next spell, as a quiet one.
  quiet_count = 0;
}

void Pc::State::idle() {
  // Held back by the gate (a lineless port the program is not reading), what the host holds
  // is not waiting for the machine, and the link's input does not end a sleep.
  // With nothing on the host side the host is not looked at here: what comes meanwhile ends
  // the sleep below and is back-dated from its read.
  const bool waiting = !gate.closed() && services.loop.input_waiting();
  time.set_char_time(machine.uart().receive_char_time());
  const Nanos due = due_time(waiting);
  switch (time.idle(due, services.clock.now(), held_line_time())) {
    case MachineTime::Idle::jump:
      return;
    case MachineTime::Idle::serve: {
      next_pump = wall();
      const std::uint64_t before = machine.events();
      advance_machine();
      if (machine.events() != before || machine.interrupt_pending()) return;
      break;
    }
    case MachineTime::Idle::sleep:
      break;
  }
  // A key whose turn came meanwhile (the host's pump above may have sent the bytes it
  // waited behind) goes at the program's next look, which comes before any sleep.
  if (services.keyboard.look_due()) return;
  // Caught up: the host sleeps until the next due time or anything from outside; while
  // characters flow (the last wake-up brought some) in small pieces, a batch's time, and
  // the machine resumes where it stopped, so what the kernel gathered enters at the line's
  // pace.
  MachineTime::Sleep sleep = time.sleep_plan(due, woke_to_data || waiting, services.loop.last_read(),
                                             machine.uart().receive_char_time());
  if (gate.closed()) sleep.link_wakes = false;
  Nanos files_due = never;
  if (!sleep.batch) {
    // A sleep that may last is preceded by the files written out; while characters flow, a
    // file goes out by its age instead, so a stream costs a file write per age, not per read.
    // That is at a packet's own wake-up (its next write, or the next sleep, finds the age
    // passed): the age ends a sleep itself only a max_age later, once the stream has stopped.
    Deadline files;
    for (const auto& f : streams) files.add(f->stream.flush_due());
    if (!(woke_to_data || waiting) || files.at() <= time.wall()) flush_files();
    else if (files.at() != never) files_due = files.at() + DosStream::max_age;
  }
  host_idle(std::min(sleep.until, files_due), sleep.link_wakes);
  const Nanos woke_at = services.clock.now();
  woke_to_data = services.loop.input_waiting();
  // A wake-up for a file's age is the host's work, not the machine's: the machine stays
  // where it stopped, so what the next read brings can still be back-dated into the time
  // slept through (the next write of a stream written at once enters whole).
  const bool for_files = files_due < sleep.until && woke_at >= files_due && !woke_to_data;
  if (for_files) flush_files();
  time.woke(sleep, held_line_time(), for_files);
  // The wake-up read what the kernel had gathered: the host is looked at again a pump
  // interval later, however far the machine's time runs meanwhile to take that in.
  next_pump = woke_at + MachineTime::pump_interval;
}

void Pc::State::hold_lag() {
  if (time.hold()) advance_machine();
}

Nanos Pc::State::wait_until(Nanos t) {
  const Nanos sleep_until = time.pace_to(t);
  if (sleep_until != never) {
    host_pace(sleep_until);
    time.woke(MachineTime::Sleep{.until = t, .link_wakes = false, .batch = false}, 0);
  }
  advance_machine();
  return now();
}

void Pc::State::pace_delay_read() {
  catch_up();
  hold_lag();
  // Each read is a microsecond of machine time, so a 300 ms wait lasts 300 ms of the
  // clock less the lag at its start; a snap forward (a build too slow for the reads)
  // counts as time waited.
  wait_until(now() + delay_read_cost);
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

void PcAccess::unbound() {
  std::fputs("com1vask: a platform call was made with no machine bound\n", stderr);
  std::abort();
}

Pc::Pc(Services services, PcConfig config) : state_(std::make_unique<State>(services, config)) {}
Pc::~Pc() = default;

machine::Machine& Pc::machine() { return state_->machine; }
Services& Pc::services() { return state_->services; }
Nanos Pc::machine_time() const { return state_->now(); }
std::uint64_t Pc::entries() const { return state_->entries(); }

void Pc::flush_streams() { state_->flush_streams(); }
void Pc::close_streams() { state_->close_streams(); }

PcBinding::PcBinding(Pc& pc) {
  if (PcAccess::bound_state) throw std::logic_error("a Pc is already bound");
  PcAccess::bound_state = &PcAccess::state(pc);
}

PcBinding::~PcBinding() { PcAccess::bound_state = nullptr; }

}  // namespace com1vask::platform
