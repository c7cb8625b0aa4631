/*
 * Moves bytes through non-blocking descriptors and closes the owned ones. Both loops retry after
 * EINTR and stop at EAGAIN without an error, leaving the caller to come back later.
 * WriteQueue::flush sends its backlog through write_now and keeps the unsent rest, from head_ on,
 * for the next call.
 */
#include "platform/host/system/fd_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace com1vask::host {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // release() leaves `other` at -1, so its destructor does not close the descriptor taken here.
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

std::size_t write_now(int fd, std::string_view bytes, int& error) {
  error = 0;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      error = n < 0 ? errno : EIO;
      break;
    }
  }
  return done;
}

int WriteQueue::flush(int fd) {
  int error = 0;
  // head_ moves before the error is looked at, so bytes written ahead of a failure are not sent
  // again.
  head_ += write_now(fd, std::string_view(bytes_).substr(head_), error);
  if (error != 0) return error;
  if (empty()) {
    bytes_.clear();
    head_ = 0;
  } else if (head_ >= capacity) {
    // Cutting only at 4096 sent bytes spares a shift on every partial write: with 4100 of 4110
    // sent, the last 10 move to the front.
    bytes_.erase(0, head_);
    head_ = 0;
  }
  return 0;
}

ReadResult read_available(int fd, char* buffer, std::size_t size) {
  ReadResult r;
  while (r.count < size) {
    const std::size_t ask = size - r.count;
    const ssize_t n = ::read(fd, buffer + r.count, ask);
    if (n > 0) {
      r.count += static_cast<std::size_t>(n);
      // r.end is still its default, drained; an end of file behind these bytes shows on the next
      // call.
      if (static_cast<std::size_t>(n) < ask) return r;  // drained
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return r;
    r.end = n == 0 ? ReadEnd::closed : ReadEnd::failed;
    r.error = n < 0 ? errno : 0;
    return r;
  }
  // A `size` of 0 also ends here, without a read.
  r.end = ReadEnd::full;
  return r;
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace com1vask::host
