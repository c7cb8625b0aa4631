/*
 * Moves the held bytes into a larger block when an append finds no room.
 */
#include "platform/host/terminal/byte_buffer.h"

namespace com1vask::host {

void ByteBuffer::grow(std::size_t more) {
  // Starts at 256 because doubling zero would loop forever; 250 held and 300 more gives 1024.
  std::size_t capacity = capacity_ < 256 ? 256 : capacity_;
  while (capacity - size_ < more) capacity *= 2;
  auto data = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ > 0) std::memcpy(data.get(), data_.get(), size_);
  data_ = std::move(data);
  capacity_ = capacity;
}

}  // namespace com1vask::host
