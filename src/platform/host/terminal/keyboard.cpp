#include "platform/host/terminal/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace com1vask::host {

TerminalKeyboard::TerminalKeyboard(int fd, platform::Clock& clock, bool cp932_keys,
                                   KeyDecoder::DeviceKeys device_keys)
    : fd_(fd), clock_(clock), decoder_(cp932_keys, std::move(device_keys)), terminal_(::isatty(fd) != 0) {
  quiet_ = &empty_;
}

bool TerminalKeyboard::has_byte() {
  if (queue_.empty() && decoder_.unfinished()) [[unlikely]] expire_unfinished();
  return !queue_.empty();
}

void TerminalKeyboard::expire_unfinished() {
  decoded_.clear();
  decoder_.expire(clock_.now(), decoded_);
  queue_decoded();
  settle_quiet();
}

std::uint8_t TerminalKeyboard::take_byte() {
  if (queue_.empty()) return 0;
  std::uint8_t b = queue_.front();
  queue_.pop_front();
  // A 0 the program takes as a key starts an extended key; the byte after it is its scan.
  taken_lead_ = !taken_lead_ && b == 0;
  ++taken_;
  if (escape_ahead_ >= 0) --escape_ahead_;  // -1 once the ESC itself is taken
  settle_quiet();
  return b;
}

void TerminalKeyboard::discard_ahead() {
  // The scan code of an extended key whose 0 the program has taken stays: a getkey between
  // the two bytes would take the ESC as that key's scan code.
  const std::size_t keep = taken_lead_ && !queue_.empty() ? 1 : 0;
  queue_.erase(queue_.begin() + static_cast<long>(keep), queue_.end());
  escape_ahead_ = static_cast<long>(keep);
}

void TerminalKeyboard::escape_first() {
  discard_ahead();
  queue_.push_back(0x1B);
  settle_quiet();
}

void TerminalKeyboard::queue_decoded() {
  for (char ch : decoded_) {
    const auto b = static_cast<std::uint8_t>(ch);
    const bool scan = std::exchange(decoded_scan_, !decoded_scan_ && b == 0);
    // The first typed ESC not yet taken is the one that ends the run: it waits its turn.
    if (terminal_ && !scan && b == 0x1B && escape_ahead_ < 0) escape_ahead_ = static_cast<long>(queue_.size());
    queue_.push_back(b);
  }
}

void TerminalKeyboard::read_input() {
  struct Settle {
    TerminalKeyboard& keys;
    ~Settle() { keys.settle_quiet(); }
  } settle{*this};
  // A lone ESC settles here too, behind keys the program has not taken.
  if (auto due = decoder_.deadline(); due && clock_.now() >= *due) {
    decoded_.clear();
    decoder_.expire(clock_.now(), decoded_);
    queue_decoded();
  }
  for (;;) {
    if (!wants_input()) return;
    pollfd p{fd_, POLLIN, 0};
    int ready = poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    if ((p.revents & POLLIN) == 0) {
      if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) ended_ = true;
      return;
    }
    char buffer[256];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      ended_ = true;  // readable yet nothing to read: end of file or hang-up
      return;
    }
    decoded_.clear();
    decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), clock_.now(), decoded_);
    queue_decoded();
    if (static_cast<std::size_t>(n) < sizeof buffer) return;
  }
}

void TerminalKeyboard::inject(std::string_view key_bytes) {
  queue_.insert(queue_.end(), key_bytes.begin(), key_bytes.end());
  settle_quiet();
}

}  // namespace com1vask::host
