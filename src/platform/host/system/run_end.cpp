#include "platform/host/system/run_end.h"

#include "platform/host/system/signals.h"

namespace com1vask::host {

int RunEnd::signal() const { return termination_signal(); }

RunEnd::Escape RunEnd::escape_due(const Keys& keys) {
  if (signal() != 0 && !signal_escape_) {
    signal_escape_ = true;
    return Escape::first;
  }
  // After a signal's ESC, the end of input adds none.
  if (keys.ended && !input_escape_ && !signal_escape_) {
    input_escape_ = true;
    return Escape::last;
  }
  return Escape::none;
}

void RunEnd::check(platform::Nanos now, const Keys& keys) {
  const int sig = signal();
  if (sig != 0 && signal_since_ < 0) signal_since_ = now;
  // The grace of a waiting ESC runs from the last key the program took: while it takes
  // keys, the ones ahead of the ESC go out first.
  if (!keys.escape_waiting) escape_since_ = -1;
  else if (escape_since_ < 0 || keys.taken != taken_seen_) escape_since_ = now;
  taken_seen_ = keys.taken;
  // The end of input's grace starts once the program has taken every key before its ESC.
  if (input_escape_ && !keys.queued && input_since_ < 0) input_since_ = now;
  reading_ = keys.reading;
  if (left_ || !keys.reading) return;
  const bool over = (signal_since_ >= 0 && now - signal_since_ >= kGrace) ||
                    (escape_since_ >= 0 && now - escape_since_ >= kGrace) ||
                    (input_since_ >= 0 && now - input_since_ >= kInputGrace);
  if (!over) return;
  left_ = true;
  throw RunEnded{sig};
}

platform::Nanos RunEnd::next_due() const {
  platform::Deadline due;
  if (left_ || !reading_) return due.at();
  if (signal_since_ >= 0) due.add(signal_since_ + kGrace);
  if (escape_since_ >= 0) due.add(escape_since_ + kGrace);
  if (input_since_ >= 0) due.add(input_since_ + kInputGrace);
  return due.at();
}

bool RunEnd::drop_output(platform::Nanos blocked_since, platform::Nanos now) const {
  // Time counts from the block, not the request: a write already held 600 ms when a signal comes
  // is dropped at once.
  return (signal() != 0 || escape_since_ >= 0) && now - blocked_since >= kGrace;
}

}  // namespace com1vask::host
