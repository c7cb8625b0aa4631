// A growable run of bytes whose append is inlined: the console takes a few bytes per
// write, several writes per received byte, where std::string's append is a call into the
// library and from there into memcpy.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace com1vask::host {

class ByteBuffer {
 public:
  void append(std::string_view bytes) {
    const std::size_t n = bytes.size();
    if (n > capacity_ - size_) grow(n);
    char* to = data_.get() + size_;
    if (n <= kShort) {
      // Byte by byte: what is appended was mostly just written a byte at a time (a
      // formatted piece on the caller's stack), and wide loads of it would wait for those
      // stores to retire.
      for (std::size_t i = 0; i < n; ++i) to[i] = bytes[i];
    } else {
      std::memcpy(to, bytes.data(), n);
    }
    size_ += n;
  }
  void push_back(char c) {
    if (size_ == capacity_) grow(1);
    data_[size_++] = c;
  }
  std::string_view view() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  // The first `n` bytes (at most size()) taken away; the rest moves to the front.
  void drop_front(std::size_t n) {
    if (n >= size_) {
      size_ = 0;
      return;
    }
    std::memmove(data_.get(), data_.get() + n, size_ - n);
    size_ -= n;
  }

 private:
  static constexpr std::size_t kShort = 16;
  // Room for `more` bytes past size_ at least; the held bytes are kept.
  void grow(std::size_t more);

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace com1vask::host
