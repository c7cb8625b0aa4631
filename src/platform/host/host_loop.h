// The main thread's time between the program's steps: moving bytes between the terminal,
// the link and their queues (pump), sleeping when nothing happens (idle), busy pacing.
//
// The end of a run that a signal asks for (SIGTERM, SIGHUP, SIGINT) or that the terminal's
// end of input forces: the keyboard delivers ESC once, after the keys already read, which
// ends the program's key loop as a user's ESC does; if the program is still running 2 s
// later (for the end of input: 2 s after it took the last key), as when it waits in a
// prompt that ESC does not end, its next wait (idle or pace) throws RunEnded out of it, and
// the start-up ends the process normally after closing the streams. pump never throws: it
// also runs while an interrupt is being delivered.
#pragma once

#include "platform/host/console.h"
#include "platform/host/host_link.h"
#include "platform/host/keyboard.h"
#include "platform/services.h"

namespace com1vask::host {

struct RunEnded {
  int signal = 0;  // the signal that asked for the end, 0 for the end of input
};

class TerminalHostLoop final : public platform::HostLoop {
 public:
  static constexpr platform::Nanos kKeyboardInterval = 1'000'000;  // reads while busy
  static constexpr platform::Nanos kEndGrace = 2'000'000'000;
  static constexpr platform::Nanos kOutputAge = 200'000;  // console output held at most

  TerminalHostLoop(platform::Clock& clock, TerminalConsole& console, TerminalKeyboard& keyboard,
                   HostLink& link);

  void pump() override;
  void idle(platform::Nanos deadline) override;
  void pace(platform::Nanos deadline) override;

 private:
  void read_keyboard(platform::Nanos now);
  // `may_leave`: called from a wait, where RunEnded may be thrown.
  void check_end(platform::Nanos now, bool may_leave);
  // A link's notice, on the message line (row 22) in the error colours; the cursor and
  // the colours are put back after it.
  void show_notice();
  // Sleeps in poll(2) on the terminal and the link until `until` or input.
  void wait_for_input(platform::Nanos until);

  platform::Clock& clock_;
  TerminalConsole& console_;
  TerminalKeyboard& keyboard_;
  HostLink& link_;
  platform::Nanos last_keyboard_read_ = 0;
  bool end_injected_ = false;          // the ESC for the end of the run is in the keyboard
  platform::Nanos end_asked_at_ = -1;  // when the grace for the end of the run started
  bool left_ = false;                  // RunEnded was thrown
};

}  // namespace com1vask::host
