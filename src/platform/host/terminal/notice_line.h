// The notices on the message line, as the host loop shows them: each stays at least kHold
// before the next replaces it, so two that come together (a log and a capture removed at
// once) are both read. Those that come meanwhile wait, at most kMaxWaiting (the rest are
// counted, "and N more"), and are shown joined on one line, as many as fit, the others in
// the next turn. While its kHold lasts the notice is drawn again every kRedraw, since a
// stream of received lines scrolls it off the message line.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "platform/services.h"

namespace com1vask::host {

class NoticeLine {
 public:
  static constexpr platform::Nanos kHold = 1'000'000'000;
  static constexpr platform::Nanos kRedraw = 250'000'000;
  static constexpr std::size_t kMaxWaiting = 16;

  // One notice (it may hold several joined with "; ").
  void add(const std::string& text);
  // The text to draw on the message line now, at most `room` bytes, or empty: the waiting
  // notices once the one shown has had its kHold (or none is shown), else the one shown,
  // again, once kRedraw has passed since it was drawn.
  std::string due(platform::Nanos now, std::size_t room);
  // When due() has a waiting notice to show, or -1 when none waits.
  platform::Nanos next_due() const;

 private:
  std::deque<std::string> waiting_;
  std::size_t more_ = 0;  // dropped past kMaxWaiting
  std::string shown_;
  platform::Nanos shown_at_ = -1;
  platform::Nanos drawn_at_ = -1;
};

}  // namespace com1vask::host
