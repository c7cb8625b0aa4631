#include "platform/host/terminal/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace com1vask::host {

TerminalKeyboard::TerminalKeyboard(int fd, platform::Clock& clock, bool cp932_keys)
    : fd_(fd), clock_(clock), decoder_(cp932_keys) {}

bool TerminalKeyboard::has_byte() {
  if (queue_.empty() && decoder_.deadline()) {
    decoded_.clear();
    decoder_.expire(clock_.now(), decoded_);
    queue_.insert(queue_.end(), decoded_.begin(), decoded_.end());
  }
  return !queue_.empty();
}

std::uint8_t TerminalKeyboard::take_byte() {
  if (queue_.empty()) return 0;
  std::uint8_t b = queue_.front();
  queue_.pop_front();
  return b;
}

void TerminalKeyboard::read_input() {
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
    queue_.insert(queue_.end(), decoded_.begin(), decoded_.end());
    if (static_cast<std::size_t>(n) < sizeof buffer) return;
  }
}

void TerminalKeyboard::inject(std::string_view key_bytes) {
  queue_.insert(queue_.end(), key_bytes.begin(), key_bytes.end());
}

}  // namespace com1vask::host
