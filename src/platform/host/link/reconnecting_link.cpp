#include "platform/host/link/reconnecting_link.h"

#include <poll.h>

#include <algorithm>
#include <utility>

#include "platform/host/link/line_text.h"

namespace com1vask::host {

ReconnectingLink::ReconnectingLink(std::unique_ptr<HostLink> first, std::unique_ptr<LinkSource> source,
                                   platform::Clock& clock)
    : inner_(std::move(first)),
      source_(std::move(source)),
      clock_(clock),
      port_(inner_->describe()) {}

std::string ReconnectingLink::take_notice() {
  if (inner_) {
    notice(inner_->take_notice());
  }
  return notice_.take();
}

void ReconnectingLink::set_line(const machine::LineParams& params) {
  line_ = params;
  if (inner_) inner_->set_line(params);
}

void ReconnectingLink::set_outputs(bool dtr, bool rts) {
  outputs_ = {dtr, rts};
  if (inner_) inner_->set_outputs(dtr, rts);
}

void ReconnectingLink::set_break(bool on) {
  break_ = on;
  if (inner_) inner_->set_break(on);
}

void ReconnectingLink::set_tap(WireTap* tap) {
  tap_ = tap;
  if (inner_) inner_->set_tap(tap);
}

void ReconnectingLink::send(std::uint8_t value) {
  if (inner_) inner_->send(value);
}

std::optional<machine::RxChar> ReconnectingLink::receive() {
  if (!left_.empty()) {
    const machine::RxChar c = left_.front();
    left_.pop_front();
    return c;
  }
  return inner_ ? inner_->receive() : std::nullopt;
}

std::size_t ReconnectingLink::receive_into(machine::RxChar* out, std::size_t max) {
  // What the link that went left comes first.
  std::size_t n = 0;
  for (; n < max && !left_.empty(); ++n) {
    out[n] = left_.front();
    left_.pop_front();
  }
  if (n < max && inner_) n += inner_->receive_into(out + n, max - n);
  return n;
}

machine::ModemInputs ReconnectingLink::inputs() { return inner_ ? inner_->inputs() : machine::ModemInputs{}; }

int ReconnectingLink::fd() const {
  if (inner_) return inner_->fd();
  return source_->in_progress() ? source_->fd() : -1;
}

short ReconnectingLink::wait_events() const {
  if (inner_) return inner_->wait_events();
  return source_->in_progress() ? POLLOUT : 0;  // the connect under way; nothing else waits
}

platform::Nanos ReconnectingLink::wake_at() const {
  if (inner_) return inner_->wake_at();
  return next_try_;
}

machine::LineParams ReconnectingLink::line_in_force() const {
  if (inner_) return inner_->line_in_force();
  return line_.value_or(last_in_force_);
}

void ReconnectingLink::pump() {
  if (inner_) {
    inner_->pump();
    if (std::string why = inner_->gone(); !why.empty()) went_away(why);
    return;
  }
  const platform::Nanos now = clock_.now();
  if (source_->in_progress() || now >= next_try_) try_again(now);
}

void ReconnectingLink::went_away(const std::string& why) {
  // Anything else it had to say comes first, and what it had received still reaches the
  // UART.
  notice(inner_->take_notice());
  while (std::optional<machine::RxChar> c = inner_->receive()) left_.push_back(*c);
  last_in_force_ = inner_->line_in_force();
  // What matters first, since a long path may cut the rest off the message line.
  notice(port_ + ": reconnecting, typing dropped (" + why + ")");
  inner_.reset();
  ++epoch_;
  // A link that went again at once (a device that opens but does not work) keeps the
  // backoff growing, so a flapping device costs a try a second at most.
  const platform::Nanos now = clock_.now();
  if (now - up_since_ >= kMaxBackoff) backoff_ = 0;
  backoff_ = backoff_ == 0 ? kFirstBackoff : std::min(backoff_ * 2, kMaxBackoff);
  next_try_ = now + backoff_;
}

void ReconnectingLink::try_again(platform::Nanos now) {
  ++epoch_;  // a try may close the descriptor of the last and make a new one
  if (std::unique_ptr<HostLink> link = source_->attempt(clock_)) return came_back(std::move(link));
  if (std::string why = source_->failure(); !why.empty() && why != failure_told_) {
    failure_told_ = why;
    notice(why + "; still trying");
  }
  if (source_->in_progress()) {
    // The connect's own time limit ends it; look again at the latest after the backoff.
    next_try_ = now + std::max(backoff_, kFirstBackoff);
    return;
  }
  backoff_ = backoff_ == 0 ? kFirstBackoff : std::min(backoff_ * 2, kMaxBackoff);
  next_try_ = now + backoff_;
}

void ReconnectingLink::came_back(std::unique_ptr<HostLink> link) {
  inner_ = std::move(link);
  ++epoch_;
  inner_->set_tap(tap_);
  next_try_ = -1;
  up_since_ = clock_.now();
  failure_told_.clear();
  std::string applied;
  if (line_) {
    inner_->set_line(*line_);
    applied = line_text(*line_);
  }
  if (outputs_) {
    inner_->set_outputs(outputs_->first, outputs_->second);
    applied += std::string(applied.empty() ? "" : ", ") + "DTR " + (outputs_->first ? "on" : "off") + ", RTS " +
               (outputs_->second ? "on" : "off");
  }
  if (break_) inner_->set_break(true);
  notice(port_ + ": back" + (applied.empty() ? "" : "; " + applied + " re-applied"));
  inner_->pump();
}

}  // namespace com1vask::host
