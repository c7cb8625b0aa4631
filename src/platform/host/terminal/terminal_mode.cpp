#include "platform/host/terminal/terminal_mode.h"

#include <unistd.h>

#include "platform/host/system/signals.h"

namespace com1vask::host {

TerminalMode::TerminalMode(int fd) : fd_(fd) { terminal_ = tcgetattr(fd_, &saved_) == 0; }

TerminalMode::~TerminalMode() {
  restore();
  if (terminal_) set_console_modes(-1, nullptr, nullptr);
}

bool TerminalMode::enter_raw() {
  if (!terminal_) return true;
  termios raw = saved_;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  set_console_modes(fd_, &saved_, &raw);
  if (tcsetattr(fd_, TCSANOW, &raw) != 0) {
    set_console_modes(fd_, &saved_, nullptr);
    return false;
  }
  raw_ = true;
  return true;
}

void TerminalMode::restore() {
  if (!raw_) return;
  // Not raw from here on: a stop and continue must not bring raw mode back.
  set_console_modes(fd_, &saved_, nullptr);
  tcsetattr(fd_, TCSADRAIN, &saved_);
  raw_ = false;
}

}  // namespace com1vask::host
