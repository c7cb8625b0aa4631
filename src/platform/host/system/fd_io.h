// Descriptor helpers the links share: an owned descriptor, and a bounded queue of bytes
// waiting to be written to a non-blocking one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace com1vask::host {

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  int release();

 private:
  int fd_ = -1;
};

// Bytes waiting to be written to a non-blocking descriptor, oldest first. Bounded: a link
// stops taking bytes (the UART's transmitter waits) while it holds `capacity` unwritten.
class WriteQueue {
 public:
  static constexpr std::size_t capacity = 4096;

  void push(std::uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
  bool empty() const { return head_ == bytes_.size(); }
  std::size_t size() const { return bytes_.size() - head_; }
  bool full() const { return size() >= capacity; }
  // Writes as much as the descriptor takes now. Returns 0, or the errno of a failed write
  // (EAGAIN is not a failure: the rest waits).
  int flush(int fd);

 private:
  std::string bytes_;
  std::size_t head_ = 0;
};

// Writes as much of `bytes` as the non-blocking `fd` takes now, again after EINTR. Returns
// how many were written; `error` is 0, or the errno of a failed write (EAGAIN is no failure:
// the rest waits; a write that takes nothing counts as EIO).
std::size_t write_now(int fd, std::string_view bytes, int& error);

// "what: strerror(errno)".
std::string errno_text(const char* what);

}  // namespace com1vask::host
