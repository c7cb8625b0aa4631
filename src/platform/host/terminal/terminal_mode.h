// The console's terminal settings: saved at construction, raw while the program runs, the
// saved ones back for the child shell, before a stop (SIGTSTP) and on every way out (the
// destructor, and a crash through the settings handed to signals.h).
#pragma once

#include <termios.h>

namespace com1vask::host {

class TerminalMode {
 public:
  // Saves the settings of `fd` when it is a terminal; changes nothing yet.
  explicit TerminalMode(int fd);
  ~TerminalMode();  // restore(), when raw
  TerminalMode(const TerminalMode&) = delete;
  TerminalMode& operator=(const TerminalMode&) = delete;

  // Raw input and output: no echo, no line editing, no signals from Ctrl-C/Ctrl-Z/Ctrl-\,
  // no flow control, no output processing; reads return at once (VMIN 0, VTIME 0).
  // False (errno set) when the terminal refused; true at once when `fd` is no terminal.
  bool enter_raw();
  // The saved settings again, after the output already written has drained.
  void restore();
  bool raw() const { return raw_; }

 private:
  int fd_;
  bool terminal_ = false;
  bool raw_ = false;
  termios saved_{};
};

}  // namespace com1vask::host
