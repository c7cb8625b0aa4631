// The main thread's time between the program's steps: moving bytes between the terminal,
// the link and their queues (pump), sleeping when nothing happens (idle), busy pacing. It
// also keeps the window title in step with the line the link reports, and shows the link's
// notices, both written straight to the console.
//
// The end of a run (a signal, an ESC typed, the end of the terminal's input) is the
// RunEnd's (run_end.h): after every pump and wait the loop puts the ESC it asks for in the
// keyboard and lets it throw RunEnded once its grace is over.
#pragma once

#include <functional>
#include <string>

#include "platform/host/terminal/console.h"
#include "platform/host/link/host_link.h"
#include "platform/host/terminal/keyboard.h"
#include "platform/host/terminal/notice_line.h"
#include "platform/host/link/wire_capture.h"
#include "platform/host/system/run_end.h"
#include "platform/host/system/wait_set.h"
#include "platform/host/terminal/window_title.h"
#include "platform/services.h"

namespace com1vask::host {

class TerminalHostLoop final : public platform::HostLoop {
 public:
  static constexpr platform::Nanos kKeyboardInterval = 1'000'000;  // reads while busy
  // A sleep at least this long holds signals from the last look at the end request until
  // the sleep lets them in, so a signal ends it at once. Shorter ones end soon enough by
  // themselves, and cost no mask changes: the sleeps between a stream's packets, which a
  // file's age may make up to 80 ms long, are shorter.
  static constexpr platform::Nanos kShortSleep = 100'000'000;
  // A pump within this of a link read that found the kernel empty (or a sleep that found the
  // link not readable) leaves the link alone: it could bring only what came in between,
  // which the next pump, or the next sleep (it returns at once for it), reads this
  // much later at most. A pump just after the wake-up's read, or just before the next sleep,
  // then costs no system call.
  static constexpr platform::Nanos kLinkRecheck = 100'000;
  // Output written before an idle that does not sleep waits for the next one that does, up
  // to this long.
  static constexpr platform::Nanos kConsoleHold = 200'000;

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
  // --socket: its descriptor is waited on too; the link's pump does what it brings.
  void set_socket_fd(int fd) { socket_fd_ = fd; }
  // Another source of notices for the message line (the program's files).
  void set_file_notices(std::function<std::string()> take) { file_notices_ = std::move(take); }
  // The end of the run, for the console and the shell to ask.
  const RunEnd& run_end() const { return end_; }

  void pump() override;
  bool input_waiting() override { return link_.receive_waiting(); }
  std::size_t input_held() override { return link_.receive_held(); }
  std::size_t last_read() override { return last_read_; }
  void idle(platform::Nanos deadline, bool link_wakes) override;
  void pace(platform::Nanos deadline) override;

 private:
  void pump_link(platform::Nanos now);
  // Whether a pump at `now` may find anything the link's last read left.
  bool link_due(platform::Nanos now) const;
  void refresh_title();  // the window title, when the line in force has changed
  void read_keyboard(platform::Nanos now);
  // The one end-of-run check, after every pump and wait: puts the ESC the end asks for in
  // the keyboard, and after the grace throws RunEnded (once).
  void check_end(platform::Nanos now);
  // A link's notice, on the program's message line (MESSAGE_ROW) in the error colours; the
  // cursor and the colours are put back after it.
  void show_notice();
  // Sleeps on the terminal and the link (wait_set.h) until `until` or input, then reads
  // what woke it (both when the sleep did not happen). `link_input`: the link's input
  // ends the sleep too.
  void wait_for_input(platform::Nanos until, bool link_input = true);

  platform::Clock& clock_;
  TerminalConsole& console_;
  TerminalKeyboard& keyboard_;
  HostLink& link_;
  WireCapture* capture_ = nullptr;
  int socket_fd_ = -1;
  std::function<std::string()> file_notices_;
  WindowTitle title_;
  bool titled_ = false;
  bool finished_ = false;
  int saved_slack_ = -1;  // the thread's timer slack before ours, in ns
  platform::Nanos last_keyboard_read_ = 0;
  platform::Nanos link_looked_ = 0;  // when the link was last read or found not readable
  std::size_t last_read_ = 0;  // characters the last read that brought any gave
  RunEnd end_;
  bool gone_told_ = false;  // the link's end was told
  NoticeLine notices_;      // what the message line shows, each for its time
  // What the sleeps wait on, kept registered: with the link's input, and without it (a
  // batch).
  WaitSet with_link_;
  WaitSet without_link_;
};

}  // namespace com1vask::host
