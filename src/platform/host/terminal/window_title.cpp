/*
 * Builds the title from a link's name and line settings and returns escape sequences for the
 * caller to write. update() remembers the last settings and text, so repeated calls return nothing
 * until one changes.
 */
#include "platform/host/terminal/window_title.h"

#include "platform/host/link/line_text.h"

namespace com1vask::host {

namespace {

std::string port_title(std::string_view port) {
  std::string text = "COM1 ";
  for (char c : port) {
    // Unsigned, because a plain char may be negative and bytes from 0x80 up would then count as
    // below 0x20.
    const auto b = static_cast<unsigned char>(c);
    text += b < 0x20 || b == 0x7F ? '?' : c;
  }
  return text;
}

}  // namespace

std::string window_title_text(std::string_view port, const machine::LineParams& line) {
  return port_title(port) + ' ' + line_text(line);
}

std::string title_sequence(std::string_view text) {
  return "\x1b]0;" + std::string(text) + "\x07";
}

std::string WindowTitle::update(const HostLink& link) {
  const machine::LineParams now = link.line_in_force();
  if (pushed_ && last_line_ == now) return {};  // a link's name never changes
  last_line_ = now;
  std::string text = window_title_text(link.describe(), now);
  // Settings that differ but read the same need no new sequence.
  if (pushed_ && text == last_) return {};
  std::string out;
  // The push must precede the first title, or restore() would pop the wrong one.
  if (!pushed_) out = kTitlePush;
  pushed_ = true;
  last_ = std::move(text);
  return out + title_sequence(last_);
}

std::string WindowTitle::restore() const { return pushed_ ? std::string(kTitlePop) : std::string(); }

}  // namespace com1vask::host
