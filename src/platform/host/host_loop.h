// The main thread's time between the program's steps: moving bytes between the terminal,
// the link and their queues (pump), sleeping when nothing happens (idle), busy pacing. It
// also keeps the window title in step with the line the link reports, and shows the link's
// notices, both written straight to the console.
//
// The end of a run that a signal asks for (SIGTERM, SIGHUP, SIGINT) or that the terminal's
// end of input forces: the keyboard delivers ESC once, after the keys already read, which
// ends the program's key loop as a user's ESC does; if the program is still running 2 s
// later (for the end of input: 2 s after it took the last key), as when it waits in a
// prompt that ESC does not end, the next pump or wait throws RunEnded out of the program,
// and the start-up ends the process normally after closing the streams. The platform never
// pumps inside an interrupt handler, so the throw never leaves through one.
#pragma once

#include "platform/host/console.h"
#include "platform/host/host_link.h"
#include "platform/host/keyboard.h"
#include "platform/host/wire_capture.h"
#include "platform/host/window_title.h"
#include "platform/services.h"

namespace com1vask::host {

struct RunEnded {
  int signal = 0;  // the signal that asked for the end, 0 for the end of input
};

class TerminalHostLoop final : public platform::HostLoop {
 public:
  static constexpr platform::Nanos kKeyboardInterval = 1'000'000;  // reads while busy
  static constexpr platform::Nanos kEndGrace = 2'000'000'000;
  // The longest single sleep: it also bounds how late a signal that lands just before
  // the sleep is noticed.
  static constexpr platform::Nanos kLongestSleep = 500'000'000;

  TerminalHostLoop(platform::Clock& clock, TerminalConsole& console, TerminalKeyboard& keyboard,
                   HostLink& link);
  ~TerminalHostLoop() override;
  TerminalHostLoop(const TerminalHostLoop&) = delete;
  TerminalHostLoop& operator=(const TerminalHostLoop&) = delete;

  // Writes the first window title (once the terminal is set up); from then on a changed
  // line changes it. finish() writes the pop of the user's title.
  void start();
  void finish();
  // --capture: flushed by age from pump, before each sleep, and its notice shown.
  void set_capture(WireCapture* capture) { capture_ = capture; }

  void pump() override;
  bool input_waiting() override { return link_.receive_waiting(); }
  void idle(platform::Nanos deadline, bool flowing) override;
  void pace(platform::Nanos deadline) override;

 private:
  void pump_link();
  void refresh_title();  // the window title, when the line in force has changed
  void read_keyboard(platform::Nanos now);
  // The one end-of-run check, after every pump and wait: types the ESC, and after the
  // grace throws RunEnded (once).
  void check_end(platform::Nanos now);
  // A link's notice, on the message line (row 22) in the error colours; the cursor and
  // the colours are put back after it.
  void show_notice();
  // Sleeps in ppoll(2) on the terminal and the link until `until` or input, then reads
  // what woke it (both when the sleep did not happen). `link_input`: the link's input
  // ends the sleep too.
  void wait_for_input(platform::Nanos until, bool link_input = true);

  platform::Clock& clock_;
  TerminalConsole& console_;
  TerminalKeyboard& keyboard_;
  HostLink& link_;
  WireCapture* capture_ = nullptr;
  WindowTitle title_;
  bool titled_ = false;
  bool finished_ = false;
  int saved_slack_ = -1;  // the thread's timer slack before ours, in ns
  platform::Nanos last_keyboard_read_ = 0;
  bool end_injected_ = false;          // the ESC for the end of the run is in the keyboard
  platform::Nanos end_asked_at_ = -1;  // when the grace for the end of the run started
  bool left_ = false;                  // RunEnded was thrown
};

}  // namespace com1vask::host
