#include "platform/machine_time.h"

namespace com1vask::platform {

void MachineTime::set_lag(Nanos lag, Nanos bound) { lag_ = std::clamp(lag, Nanos{0}, bound); }

Nanos MachineTime::read(Nanos clock) {
  const Nanos previous = wall_;
  wall_ = clock;
  if (slept_) {
    slept_ = false;
    slack_ = 0;
    if (brought_ > 0 && packets_) {
      if (woke_batch_ || (brought_at_ != never && wall_ - brought_at_ < often_batch)) slack_ = std::min(brought_, often_batch);
      brought_at_ = wall_;
    }
    now_ = std::max({now_, std::min(resume_, wall_ - resume_held_), wall_ - bound_});
    lag_ = wall_ - now_;
  }
  // The machine did not run meanwhile (a host call that took long, the process not
  // scheduled): it resumes where it stopped and catches up by jumping. Moving on with the
  // clock instead would lose the line's time for good, since a device sending close to the
  // line's pace leaves the UART almost nothing to catch up with. A lag it had already
  // (characters back-dated) is kept.
  if (wall_ - previous > stall_gap) set_lag(std::max(lag_, wall_ - now_), std::max(stall_bound, lag_));
  now_ = std::max(now_, wall_ - lag_);
  return now_;
}

void MachineTime::held(Nanos line_time) {
  lag_ = std::max(lag_, std::min({line_time, bound_, wall_ - now_}));
  if (line_time > 0) unseen_ = false;
}

bool MachineTime::hold() {
  unseen_ = false;
  if (lag_ <= lag_bound) return false;
  lag_ = lag_bound;
  const Nanos before = now_;
  now_ = std::max(now_, wall_ - lag_);
  return now_ != before;
}

MachineTime::Idle MachineTime::idle(Nanos due, Nanos clock, Nanos held_line_time) {
  wall_ = std::max(wall_, clock);
  if (due <= wall_) {
    // Nothing to see before `due`: time jumps there.
    now_ = std::max(now_, due);
    return Idle::jump;
  }
  if (held_line_time > 0) unseen_ = false;
  // What comes up to the clock's time, less what the host holds, is served before any
  // sleep; an unseen quiet spell stays unseen (within the bound).
  const Nanos reach = wall_ - (unseen_ ? bound_ : std::min(std::max(held_line_time, slack_), bound_));
  if (now_ < reach) {
    now_ = reach;
    lag_ = wall_ - reach;
    return Idle::serve;
  }
  lag_ = std::max(Nanos{0}, wall_ - now_);
  held_at_sleep_ = held_line_time;
  return Idle::sleep;
}

MachineTime::Sleep MachineTime::sleep_plan(Nanos due, bool flowing, std::size_t last_read, Nanos char_time) const {
  if (flowing && last_read < small_read) return Sleep{.until = wall_ + batch(char_time), .link_wakes = false, .batch = true};
  const bool packets = last_read >= small_read && last_read < packet_read;
  if (flowing && packets && often())
    return Sleep{.until = wall_ + often_batch, .link_wakes = false, .batch = true, .packets = true};
  return Sleep{.until = due, .link_wakes = true, .batch = false, .packets = packets};
}

void MachineTime::woke(const Sleep& sleep, Nanos held_line_time, bool host_work) {
  slept_ = true;
  woke_batch_ = sleep.batch;
  packets_ = sleep.packets;
  brought_ = std::max(Nanos{0}, held_line_time - held_at_sleep_);
  held_at_sleep_ = 0;
  unseen_ = host_work && held_line_time == 0;
  resume_ = sleep.batch || unseen_ ? now_ : sleep.until;
  resume_held_ = sleep.batch ? 0 : std::min(held_line_time, bound_);
}

Nanos MachineTime::pace_to(Nanos t) {
  if (t <= now_) return never;
  now_ = t;
  // Ahead of the clock: the host sleeps a slice past it, and the waits that follow run
  // flat out from t.
  return t > wall_ ? t + pace_slice : never;
}

}  // namespace com1vask::platform
