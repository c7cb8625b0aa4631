// The received characters a link holds for the UART, oldest first: a ring of fixed size
// inside the link, so a read and the UART's takes cost no allocation, whatever the stream.
//
// Bounded by construction: whoever appends asks for room first (QueuedLink reads no more
// than room() allows), so a push never meets a full ring. Should one do so all the same, it
// is refused rather than written past the end, and the debug build stops there.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "platform/machine/serial_link.h"

namespace com1vask::host {

class RxRing {
 public:
  // A power of two, so a place is a mask away.
  static constexpr std::size_t capacity = 4096;
  static_assert((capacity & (capacity - 1)) == 0);

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  bool full() const { return size_ == capacity; }
  std::size_t room() const { return capacity - size_; }

  void push_back(machine::RxChar c) {
    assert(!full() && "a reader asked for more than the ring's room");
    if (full()) return;
    slots_[(head_ + size_) & kMask] = c;
    ++size_;
  }
  // Each of `bytes` as a character received without error, in one pass (a read's plain
  // run): the ring must have room for them all; what does not fit is refused, as by
  // push_back.
  void append_clean(const std::uint8_t* bytes, std::size_t count) {
    assert(count <= room() && "a reader asked for more than the ring's room");
    count = std::min(count, room());
    const std::size_t at = (head_ + size_) & kMask;
    const std::size_t first = std::min(count, capacity - at);
    machine::RxChar* const to = slots_.data();
    for (std::size_t i = 0; i < first; ++i) to[at + i] = {bytes[i], 0};
    for (std::size_t i = first; i < count; ++i) to[i - first] = {bytes[i], 0};
    size_ += count;
  }
  // Up to `max` of the oldest into out[0..), taken off the ring; how many.
  std::size_t take_into(machine::RxChar* out, std::size_t max) {
    const std::size_t count = std::min(max, size_);
    const std::size_t first = std::min(count, capacity - head_);
    std::copy_n(slots_.data() + head_, first, out);
    std::copy_n(slots_.data(), count - first, out + first);
    head_ = (head_ + count) & kMask;
    size_ -= count;
    if (size_ == 0) head_ = 0;
    return count;
  }
  // The oldest; the ring must not be empty.
  const machine::RxChar& front() const { return slots_[head_]; }
  void pop_front() {
    head_ = (head_ + 1) & kMask;
    --size_;
    if (size_ == 0) head_ = 0;
  }
  void clear() { head_ = size_ = 0; }
  // The i-th oldest, 0 the oldest.
  const machine::RxChar& operator[](std::size_t i) const { return slots_[(head_ + i) & kMask]; }

  // Oldest first.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = machine::RxChar;
    using difference_type = std::ptrdiff_t;
    using pointer = const machine::RxChar*;
    using reference = const machine::RxChar&;

    const_iterator() = default;
    reference operator*() const { return (*ring_)[at_]; }
    pointer operator->() const { return &(*ring_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++at_;
      return before;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    friend class RxRing;
    const_iterator(const RxRing* ring, std::size_t at) : ring_(ring), at_(at) {}
    const RxRing* ring_ = nullptr;
    std::size_t at_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

 private:
  static constexpr std::size_t kMask = capacity - 1;

  std::array<machine::RxChar, capacity> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace com1vask::host
