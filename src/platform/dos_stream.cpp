/*
 * Gathers written bytes in one 512-byte array and hands them to the sink in whole runs. Both write
 * paths and the crash handler share data_ and size_, so size_ may only cover bytes already stored.
 * Every run leaves through flush(), where a sink failure sets error_ for good.
 */
#include "platform/dos_stream.h"

#include <cctype>

#include "platform/crash_buffers.h"

namespace com1vask::platform {

bool is_printer_device(std::string_view name) {
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      // Only `a` is upper-cased, so the names compared against must be written in capitals.
      if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return true;
  };
  return same(name, "PRN") || same(name, "PRN:") || same(name, "LPT1") || same(name, "LPT1:");
}

DosStream::DosStream(std::unique_ptr<ByteSink> sink, bool printer_device, bool text)
    : printer_(printer_device), text_(text), takes_bytes_(sink && !printer_device), sink_(std::move(sink)) {
  // Without registration the slot stays -1, and the destructor and close() still pass that to
  // remove_crash_buffer().
  if (sink_ && !printer_ && sink_->descriptor() >= 0)
    crash_slot_ = add_crash_buffer({sink_->descriptor(), data_.data(), &size_});
}

DosStream::~DosStream() { remove_crash_buffer(crash_slot_); }

void DosStream::put(char c) {
  std::size_t n = size_.load(std::memory_order_relaxed);
  data_[n] = c;
  // Published after the byte, so a crash handler never writes a byte not yet stored.
  size_.store(n + 1, std::memory_order_release);
  if (n + 1 >= block) flush();
}

bool DosStream::write(std::string_view bytes) {
  if (error_ || !sink_) return false;
  if (printer_) {
    for (char c : bytes) {
      for (char stored : text_ ? text_mode(c) : std::string_view(&c, 1)) put(stored);
      if (c == '\r' || c == '\n') flush();
      if (error_) return false;
    }
    return true;
  }
  // A file: the bytes are stored in a row and published once (before a full block goes out
  // and at the end), not one by one.
  char* const data = data_.data();
  std::size_t n = buffered();
  for (char c : bytes) {
    if (text_ && c == '\n') {
      data[n++] = '\r';
      // The added CR can itself fill the block: with n at 511 it lands in the last place, the
      // block goes out, and the LF starts the next one at 0.
      if (n == block && !write_block(n)) return false;
    }
    data[n++] = c;
    if (n == block && !write_block(n)) return false;
  }
  size_.store(n, std::memory_order_release);
  return true;
}

bool DosStream::write_block(std::size_t& n) {
  size_.store(n, std::memory_order_release);
  n = 0;
  return flush();
}

bool DosStream::write_timed(std::string_view bytes, Nanos now) {
  // Bytes left after a block went out mid-write keep the earlier time, so they go out sooner,
  // never later.
  if (buffered() == 0) oldest_ = now;
  if (!write(bytes)) return false;
  if (printer_ || buffered() == 0) return true;
  if (now - oldest_ >= max_age) return flush();
  return true;
}

bool DosStream::flush() {
  if (error_ || !sink_) return false;
  const std::size_t n = buffered();
  if (n == 0) return true;
  if (!sink_->write(std::string_view(data_.data(), n))) {
    error_ = true;
    takes_bytes_ = false;
  }
  // Reset only after the sink's write, so a crash during it still finds the bytes registered.
  size_.store(0, std::memory_order_release);
  return !error_;
}

bool DosStream::close() {
  if (!sink_) return false;
  const bool flushed = flush();
  // Unregistered before the sink closes, so the crash handler cannot write to a descriptor number
  // that is closed or reused.
  remove_crash_buffer(crash_slot_);
  crash_slot_ = -1;
  const bool closed = sink_->close();
  sink_.reset();
  takes_bytes_ = false;
  return flushed && closed;
}

}  // namespace com1vask::platform
