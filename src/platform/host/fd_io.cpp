/*
 * Gives each descriptor one owner that closes it, and drains queued bytes to a descriptor as far
 * as it will take them.
 */
#include "platform/host/fd_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace com1vask::host {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int WriteQueue::flush(int fd) {
  while (!empty()) {
    const ssize_t n = ::write(fd, bytes_.data() + head_, bytes_.size() - head_);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full descriptor is not an error: the rest stays queued for a later flush and 0 is
      // returned.
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return errno;
    }
    head_ += static_cast<std::size_t>(n);
  }
  if (empty()) {
    bytes_.clear();
    head_ = 0;
  } else if (head_ >= capacity) {
    bytes_.erase(0, head_);
    head_ = 0;
  }
  return 0;
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace com1vask::host
