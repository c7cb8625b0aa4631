// The terminal window's title: the port and the line settings really in force, e.g.
// "COM1 /dev/ttyUSB0 115200 8N1", so the real rate is visible while the program's settings
// line shows its own text (which knows only the PC's rates).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/host/link/host_link.h"

namespace com1vask::host {

// "COM1 " + port + " " + rate and frame. Control characters in the port's name become '?',
// so the name can never end or extend the escape sequence that carries it.
std::string window_title_text(std::string_view port, const machine::LineParams& line);

// OSC 0 (window and icon title), ended by BEL, which xterm, tmux and libvterm all take.
std::string title_sequence(std::string_view text);

// xterm's title stack (also kept by tmux and most xterm-like terminals; ignored elsewhere):
// push the user's title before the first change, pop it at exit.
inline constexpr std::string_view kTitlePush = "\x1b[22;0t";
inline constexpr std::string_view kTitlePop = "\x1b[23;0t";

// Keeps the title in step with a link. The host loop calls update() after pumping the link
// (cheap when nothing changed) and writes what it returns to the console.
class WindowTitle {
 public:
  // The sequences to write now: the push and the first title at the first call, a new title
  // when the port's line settings changed, else empty.
  std::string update(const HostLink& link);
  // What to write at exit: the pop, when a title was ever set; else empty.
  std::string restore() const;

 private:
  bool pushed_ = false;
  std::optional<machine::LineParams> last_line_;  // skips rebuilding an unchanged title
  std::string last_;
};

}  // namespace com1vask::host
