// Descriptor helpers the links share: an owned descriptor, a bounded queue of bytes
// waiting to be written to a non-blocking one, and the one way they read.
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

// How a read_available ended.
enum class ReadEnd {
  drained,  // the kernel holds no more now (EAGAIN, or a read that came back short)
  full,     // the buffer is full: the kernel may hold more
  closed,   // the end of the file: a hang-up, a connection closed
  failed,   // an error (its errno in ReadResult::error)
};
struct ReadResult {
  std::size_t count = 0;  // bytes read into the buffer, whatever the end
  ReadEnd end = ReadEnd::drained;
  int error = 0;
};

// Reads what the non-blocking `fd` holds now into `buffer`, at most `size` bytes: again
// after EINTR, on until the buffer is full, a read comes back short, or the kernel has no
// more. What was read before an end of file or an error is counted all the same, so the
// caller keeps it before it reports the end; what the kernel holds ahead of an error (the
// bytes ahead of a connection reset) reaches it first. The one read loop of the links.
ReadResult read_available(int fd, char* buffer, std::size_t size);

// "what: strerror(errno)".
std::string errno_text(const char* what);

}  // namespace com1vask::host
