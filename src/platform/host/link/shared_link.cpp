#include "platform/host/link/shared_link.h"

#include <algorithm>
#include <utility>

#include "platform/host/text/notice_text.h"

namespace com1vask::host {
namespace {

// Read from the clients at most at once: a few ms of the fastest lines.
constexpr std::size_t kHeldLimit = 4096;

}  // namespace

platform::Nanos character_ns(const machine::LineParams& line) {
  const std::int64_t half_bits = machine::frame_half_bits(line);
  const std::int64_t rate = std::max<std::uint32_t>(line.bits_per_second, 1);
  // Adding rate before dividing by 2 * rate rounds to the nearest nanosecond: 20 half bits at
  // 115200 bit/s give 86806.
  return (half_bits * 1'000'000'000 + rate) / (2 * rate);
}

SharedLink::SharedLink(std::unique_ptr<HostLink> port, SharedSocket* socket, platform::Clock& clock)
    : port_(std::move(port)), socket_(socket), clock_(clock) {}

void SharedLink::send_typed(std::string_view bytes) {
  if (typed_head_ == typed_.size()) {
    typed_.clear();
    typed_head_ = 0;
  }
  const std::size_t room = kTypedLimit - std::min(kTypedLimit, typed_.size() - typed_head_);
  // A key's sequence goes whole or not at all.
  if (bytes.size() > room) {
    typed_dropped_ = true;
    return;
  }
  typed_.append(bytes);
  typed_new_ = true;
}

void SharedLink::send(std::uint8_t value) {
  port_->send(value);
  // The UART's character takes its place on the line after those already handed over.
  wire_free_ = std::max(wire_free_, clock_.now()) + character_ns(port_->line_in_force());
}

bool SharedLink::port_ready() {
  return port_->connected() && port_->gone().empty() && port_->can_send();
}

void SharedLink::pump() {
  port_->pump();
  if (socket_ != nullptr) socket_->pump();
  const platform::Nanos now = clock_.now();
  if (feed(now)) {
    // What was handed over goes out now, and what that pump read reaches the clients.
    port_->pump();
    if (socket_ != nullptr) socket_->flush();
  }
  const bool held = held_head_ < held_.size();
  if (socket_ != nullptr) socket_->want_input(input_ && !held && wire_free_ < now + kAhead && port_ready());
}

bool SharedLink::next_character(std::size_t room, char& c) {
  if (typed_head_ < typed_.size()) {
    c = typed_[typed_head_++];
    return true;
  }
  if (held_head_ == held_.size()) {
    if (!input_ || socket_ == nullptr) return false;
    held_.clear();
    held_head_ = 0;
    if (socket_->read_input(held_, std::min(room, kHeldLimit)) == 0) return false;
  }
  c = held_[held_head_++];
  return true;
}

bool SharedLink::feed(platform::Nanos now) {
  next_feed_ = -1;
  typed_new_ = false;
  if (!input_ && held_head_ == held_.size() && typed_head_ == typed_.size()) return false;
  if (!port_->connected() || !port_->gone().empty()) {
    // Typed keys are dropped while the port is away, as the UART's are; the clients wait.
    typed_.clear();
    typed_head_ = 0;
    return false;
  }
  const platform::Nanos character = character_ns(port_->line_in_force());
  catch_up(now);
  bool fed = false;
  while (port_->can_send()) {
    if (wire_free_ >= now + kAhead) {
      next_feed_ = wire_free_ - kAhead;
      break;
    }
    const auto room = static_cast<std::size_t>((now + kAhead - wire_free_) / character + 1);
    char c = 0;
    if (!next_character(room, c)) break;
    port_->send(static_cast<std::uint8_t>(c));
    wire_free_ += character;
    fed = true;
  }
  return fed;
}

platform::Nanos SharedLink::wake_at() const {
  // A key typed since the last feed is handed over at the next pump, not at a later wake-up.
  if (typed_new_) return 0;
  const platform::Nanos port = port_->wake_at();
  if (next_feed_ < 0) return port;
  return port < 0 ? next_feed_ : std::min(port, next_feed_);
}

std::string SharedLink::take_notice() {
  NoticeText gathered;
  gathered.add(port_->take_notice());
  if (socket_ != nullptr) gathered.add(socket_->take_notice());
  if (std::exchange(typed_dropped_, false)) gathered.add("keys dropped: the line is slower than the typing");
  return gathered.take();
}

void SharedLink::stop_input() {
  input_ = false;
  if (socket_ != nullptr) socket_->want_input(false);
}

}  // namespace com1vask::host
