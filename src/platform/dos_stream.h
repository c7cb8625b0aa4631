// The DOS text streams behind FILE: a buffer in front of a ByteSink.
//
// Text mode stores each "\n" as CR LF. The printer device ("PRN") is written out at each CR
// or LF and whenever 512 bytes are buffered; a file in 512-byte blocks, and also once its
// oldest buffered byte is max_age old when a write is given the time (a steady stream of
// received bytes never leaves the quiet that idle flushes need, and a process killed
// outright must lose little of its log). Both are written out at flush() and close(). A
// failed write sets the error flag and drops what was buffered; from then on every write
// fails, as a DOS stream with its error indicator set does.
//
// A file's buffer is registered with the crash buffers (crash_buffers.h) while it lives,
// when its sink has a descriptor, so a crash handler can still write it out.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/services.h"

namespace com1vask::platform {

class DosStream {
 public:
  static constexpr std::size_t block = 512;
  static constexpr Nanos max_age = 40'000'000;

  DosStream(std::unique_ptr<ByteSink> sink, bool printer_device, bool text);
  ~DosStream();
  // At a fixed address for the crash handler: made where it stays (FILE holds it).
  DosStream(const DosStream&) = delete;
  DosStream& operator=(const DosStream&) = delete;

  // False when the stream's error flag is (or becomes) set.
  bool write(std::string_view bytes);
  // The same at time `now`: a file's buffer also goes out once its oldest byte is max_age old.
  bool write(std::string_view bytes, Nanos now) {
    // One byte that leaves a file's block unfilled, as the log takes each received byte:
    // stored here, without the general loop.
    const std::size_t n = buffered();
    if (bytes.size() == 1 && n + 1 < block && takes_bytes_ && !(text_ && bytes[0] == '\n')) {
      if (n == 0) oldest_ = now;
      data_[n] = bytes[0];
      size_.store(n + 1, std::memory_order_release);
      return now - oldest_ < max_age || flush();
    }
    return write_timed(bytes, now);
  }
  bool flush();
  // Writes out what is buffered and closes the sink; true when all went well. The stream
  // takes no writes afterwards.
  bool close();

  bool error() const { return error_; }
  bool printer_device() const { return printer_; }
  std::size_t buffered() const { return size_.load(std::memory_order_relaxed); }
  // When a file's buffer is due to go out by its age (never when it holds nothing, and for
  // the printer device, which goes out at its line ends).
  Nanos flush_due() const { return printer_ || buffered() == 0 ? never : oldest_ + max_age; }

 private:
  bool write_timed(std::string_view bytes, Nanos now);
  void put(char c);
  // Publishes the `n` bytes stored (a full block) and writes them out; `n` is then 0.
  bool write_block(std::size_t& n);

  // What a write of one received byte reads, together, ahead of the bytes.
  bool printer_;
  bool text_;
  bool error_ = false;
  bool takes_bytes_;  // a file with a sink and no error: one byte may be stored inline
  std::atomic<std::size_t> size_{0};  // how many of data_ are stored
  Nanos oldest_ = 0;  // when the first byte now buffered was written (files, timed writes)
  std::unique_ptr<ByteSink> sink_;
  int crash_slot_ = -1;
  std::array<char, block> data_{};
};

// What a text-mode write of `c` stores: CR LF for "\n", else `c` itself. The console's
// output takes the same form. `c` must outlive the view.
inline std::string_view text_mode(const char& c) { return c == '\n' ? std::string_view("\r\n") : std::string_view(&c, 1); }

// "PRN" (and "PRN:", "LPT1"), in any case: the printer device.
bool is_printer_device(std::string_view name);

}  // namespace com1vask::platform

namespace com1vask {

// What the program's FILE* points to.
struct FILE {
  FILE(std::unique_ptr<platform::ByteSink> sink, bool printer_device, bool text)
      : stream(std::move(sink), printer_device, text) {}
  platform::DosStream stream;
};

}  // namespace com1vask
