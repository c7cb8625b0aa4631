/*
 * Builds the escape sequences that show the port and its line settings in the terminal's title,
 * and puts the user's title back at the end. TitledLink passes a call to the inner link first and
 * then asks WindowTitle what to write, so the title shows the settings as they stand after the
 * change. Nothing is written before start(), and no new title after finish().
 */
#include "platform/host/window_title.h"

#include "platform/host/termios_line.h"

namespace com1vask::host {

namespace {

std::string port_title(std::string_view port) {
  std::string text = "COM1 ";
  for (char c : port) {
    // Where char is signed, bytes from 0x80 up would compare as negative, hence below 0x20, and a
    // UTF-8 name would turn into question marks.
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
  std::string text;
  if (const auto* line = dynamic_cast<const LineInForce*>(&link)) {
    const machine::LineParams now = line->line_in_force();
    if (pushed_ && last_line_ == now) return {};  // a link's name never changes
    last_line_ = now;
    text = window_title_text(link.describe(), now);
  } else {
    if (pushed_) return {};
    text = port_title(link.describe());
  }
  if (pushed_ && text == last_) return {};
  std::string out;
  // Pushed once only: a second push would save our own title, and the single pop in restore()
  // would bring that back instead of the user's.
  if (!pushed_) out = kTitlePush;
  pushed_ = true;
  last_ = text;
  return out + title_sequence(text);
}

std::string WindowTitle::restore() const { return pushed_ ? std::string(kTitlePop) : std::string(); }

TitledLink::TitledLink(HostLink& inner, std::function<void(std::string_view)> write)
    : inner_(inner), write_(std::move(write)) {}

void TitledLink::refresh() {
  if (finished_) return;
  started_ = true;
  if (std::string out = title_.update(inner_); !out.empty()) write_(out);
}

void TitledLink::set_line(const machine::LineParams& params) {
  inner_.set_line(params);
  if (started_) refresh();
}

void TitledLink::pump() {
  inner_.pump();
  if (started_) refresh();
}

void TitledLink::finish() {
  if (finished_) return;
  // Set for good, so the destructor's call after an explicit finish() sends no second pop.
  finished_ = true;
  if (std::string out = title_.restore(); !out.empty()) write_(out);
}

}  // namespace com1vask::host
