// The DOS text streams behind FILE: a buffer in front of a ByteSink.
//
// Text mode stores each "\n" as CR LF. The printer device ("PRN") is written out at each CR
// or LF and whenever 512 bytes are buffered; a file in 512-byte blocks. Both are written out
// at flush() and close(). A failed write sets the error flag and drops what was buffered;
// from then on every write fails, as a DOS stream with its error indicator set does.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/services.h"

namespace com1vask::platform {

class DosStream {
 public:
  static constexpr std::size_t block = 512;

  DosStream(std::unique_ptr<ByteSink> sink, bool printer_device, bool text);

  // False when the stream's error flag is (or becomes) set.
  bool write(std::string_view bytes);
  bool flush();
  // Writes out what is buffered and closes the sink; true when all went well. The stream
  // takes no writes afterwards.
  bool close();

  bool error() const { return error_; }
  bool printer_device() const { return printer_; }
  std::size_t buffered() const { return buffer_.size(); }

 private:
  void put(char c);

  std::unique_ptr<ByteSink> sink_;
  bool printer_;
  bool text_;
  bool error_ = false;
  std::string buffer_;
};

// What a text-mode write of `c` stores: CR LF for "\n", else `c` itself. The console's
// output takes the same form. `c` must outlive the view.
std::string_view text_mode(const char& c);

// "PRN" (and "PRN:", "LPT1"), in any case: the printer device.
bool is_printer_device(std::string_view name);

}  // namespace com1vask::platform

namespace com1vask {

// What the program's FILE* points to.
struct FILE {
  platform::DosStream stream;
};

}  // namespace com1vask
