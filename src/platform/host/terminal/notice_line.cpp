#include "platform/host/terminal/notice_line.h"

namespace com1vask::host {
namespace {

// `text` cut to `room` bytes with "..." at its end, never inside a UTF-8 character.
std::string fitted(std::string text, std::size_t room) {
  if (text.size() <= room) return text;
  std::size_t cut = room > 3 ? room - 3 : 0;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

}  // namespace

void NoticeLine::add(const std::string& text) {
  if (text.empty()) return;
  if (waiting_.size() >= kMaxWaiting) {
    ++more_;
    return;
  }
  waiting_.push_back(text);
}

platform::Nanos NoticeLine::next_due() const {
  if (waiting_.empty() && more_ == 0) return -1;
  return shown_at_ < 0 ? 0 : shown_at_ + kHold;
}

std::string NoticeLine::due(platform::Nanos now, std::size_t room) {
  const bool held = shown_at_ >= 0 && now - shown_at_ < kHold;
  if ((waiting_.empty() && more_ == 0) || held) {
    if (!held || now - drawn_at_ < kRedraw) return {};
    drawn_at_ = now;
    return shown_;
  }
  // The count of those that did not fit in the queue comes last, as a notice of its own.
  auto count_dropped = [this] {
    if (!waiting_.empty() || more_ == 0) return;
    waiting_.push_back("and " + std::to_string(more_) + " more");
    more_ = 0;
  };
  count_dropped();
  // As many waiting notices as fit, in order; the first one always, cut to the room.
  std::string line = waiting_.front();
  waiting_.pop_front();
  for (;;) {
    count_dropped();
    if (waiting_.empty() || line.size() + 2 + waiting_.front().size() > room) break;
    line += "; " + waiting_.front();
    waiting_.pop_front();
  }
  shown_ = fitted(std::move(line), room);
  shown_at_ = drawn_at_ = now;
  return shown_;
}

}  // namespace com1vask::host
