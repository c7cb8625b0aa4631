/*
 * Switches a terminal between its saved settings and raw mode; when the descriptor is no terminal,
 * both directions do nothing.
 */
#include "platform/host/terminal_mode.h"

#include <unistd.h>

#include "platform/host/signals.h"

namespace com1vask::host {

TerminalMode::TerminalMode(int fd) : fd_(fd) { terminal_ = tcgetattr(fd_, &saved_) == 0; }

TerminalMode::~TerminalMode() { restore(); }

bool TerminalMode::enter_raw() {
  if (!terminal_) return true;
  termios raw = saved_;
  cfmakeraw(&raw);
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  // Registered before the switch, so raw mode is never on without the saved settings on record.
  set_crash_restore(fd_, &saved_);
  if (tcsetattr(fd_, TCSANOW, &raw) != 0) {
    set_crash_restore(-1, nullptr);
    return false;
  }
  raw_ = true;
  return true;
}

void TerminalMode::restore() {
  if (!raw_) return;
  tcsetattr(fd_, TCSADRAIN, &saved_);
  raw_ = false;
  // Withdrawn last, once the saved settings are back; the pointer is to a member and must not
  // outlive this object.
  set_crash_restore(-1, nullptr);
}

}  // namespace com1vask::host
