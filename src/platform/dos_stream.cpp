#include "platform/dos_stream.h"

#include <cctype>

namespace com1vask::platform {

bool is_printer_device(std::string_view name) {
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (std::toupper(static_cast<unsigned char>(a[i])) != b[i]) return false;
    }
    return true;
  };
  return same(name, "PRN") || same(name, "PRN:") || same(name, "LPT1") || same(name, "LPT1:");
}

std::string_view text_mode(const char& c) {
  if (c == '\n') return "\r\n";
  return std::string_view(&c, 1);
}

DosStream::DosStream(std::unique_ptr<ByteSink> sink, bool printer_device, bool text)
    : sink_(std::move(sink)), printer_(printer_device), text_(text) {
  buffer_.reserve(block);
}

void DosStream::put(char c) {
  buffer_ += c;
  if (buffer_.size() >= block) flush();
}

bool DosStream::write(std::string_view bytes) {
  if (error_ || !sink_) return false;
  for (char c : bytes) {
    for (char stored : text_ ? text_mode(c) : std::string_view(&c, 1)) put(stored);
    if (printer_ && (c == '\r' || c == '\n')) flush();
    if (error_) return false;
  }
  return true;
}

bool DosStream::flush() {
  if (error_ || !sink_) return false;
  if (buffer_.empty()) return true;
  if (!sink_->write(buffer_)) error_ = true;
  buffer_.clear();
  return !error_;
}

bool DosStream::close() {
  if (!sink_) return false;
  const bool flushed = flush();
  const bool closed = sink_->close();
  sink_.reset();
  return flushed && closed;
}

}  // namespace com1vask::platform
