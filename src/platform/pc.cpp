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
  now = services.clock.now();
  quiet_since = now;
  seen_events = machine.events();
}

void Pc::State::catch_up() {
  now = services.clock.now();
  machine.advance(now);
  // Host I/O only outside interrupt handlers: a handler sees the machine's time move on
  // and drains what had arrived, but nothing new arrives while it runs.
  if (machine.cpu().depth() == 0 &&
      (now >= next_pump || machine.uart().sent() != seen_sent)) {
    next_pump = now + pump_interval;
    seen_sent = machine.uart().sent();
    services.loop.pump();
    machine.advance(now);
  }
  const std::uint64_t events = machine.events();
  if (events != seen_events) {
    seen_events = events;
    note_activity();
  }
}

void Pc::State::note_activity() {
  quiet = false;
  idling = false;
  ticks_watched = false;
  printer_watched = false;
  quiet_count = 0;
  quiet_since = now;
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
    // Whatever woke the wait, the program gets a fresh look: it sleeps again only after
    // another quiet spell, so the calls that follow the end of a wait never sleep.
    note_activity();
    quiet_since = services.clock.now();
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
  if (quiet && !idling && ++quiet_count >= quiet_entries && now - quiet_since >= quiet_time)
    idling = true;
}

void Pc::State::idle() {
  // While data flows the program is not idle, only between characters: its files are
  // written out when the flow stops.
  const bool flowing = machine.receiving();
  const bool waiting = services.loop.input_waiting();
  if (!flowing && !waiting) flush_files();
  const Nanos t = services.clock.now();
  // Room in the FIFO for twice the recent wake-up lateness.
  Nanos deadline = machine.next_due(t, waiting, 2 * wake_late);
  if (ticks_watched) {
    // A wait on the tick count ends on time.
    const Nanos tod = services.clock.time_of_day(t);
    deadline = std::min(deadline, t + (machine::next_tick_at(tod) - tod));
  }
  if (printer_watched) deadline = std::min(deadline, t + printer_poll);
  if (deadline <= t) return;
  if (flowing && deadline - t < 2 * machine.uart().char_time()) {
    // Too short to be worth a sleep, or the FIFO cannot absorb a late wake-up: the program
    // spins instead, so the line never slows down.
    wake_late -= wake_late / 1024;  // tries sleeping again now and then
    return;
  }
  services.loop.idle(deadline, flowing);
  // The worst recent lateness, slowly forgotten: keeping the line's pace comes first.
  const Nanos late = services.clock.now() - deadline;
  wake_late = std::max({Nanos{0}, late, wake_late - wake_late / 16});
}

void Pc::State::pace_delay_read() {
  if (now - last_delay_read > delay_gap || delay_due < now - delay_gap) delay_due = now;
  last_delay_read = now;
  delay_due += delay_read_cost;
  if (delay_due > now + delay_slack) {
    services.loop.pace(delay_due);
    now = services.clock.now();
    last_delay_read = now;
  }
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

void Pc::flush_streams() { state_->flush_streams(); }
void Pc::close_streams() { state_->close_streams(); }

PcBinding::PcBinding(Pc& pc) {
  if (bound_pc) throw std::logic_error("a Pc is already bound");
  bound_pc = &pc;
}

PcBinding::~PcBinding() { bound_pc = nullptr; }

}  // namespace com1vask::platform
