// The child command interpreter: the user's shell ($SHELL, else /bin/sh) on the same
// console, whatever command the program names (it asks for "command.com").
//
// Meanwhile the terminal is in its normal mode, the keyboard is not read (the input is the
// child's), the child runs in a process group of its own in the terminal's foreground (so
// Ctrl-C and Ctrl-\ at the terminal reach only it, and its job control cannot stop us), and
// keep_going runs every 2 ms so the machine goes on receiving. A request to end the run
// hangs the child up (SIGHUP, then SIGCONT in case it is stopped) and the run ends once it
// has gone. Afterwards the terminal is taken back into the foreground and raw mode.
//
// A child that stops (`suspend`, a stop signal) is taken as the user putting the shell
// aside: the terminal is taken back, a line says so, and the program goes on; the next run
// continues that shell instead of starting another. A shell still stopped at the end is
// hung up and continued, and given a moment to go.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string_view>

#include "platform/services.h"

namespace com1vask::host {

class RunEnd;
class TerminalMode;
class TerminalConsole;
class TerminalKeyboard;

class HostShell final : public platform::Shell {
 public:
  HostShell(TerminalMode& mode, TerminalConsole& console, TerminalKeyboard& keyboard, platform::Clock& clock)
      : mode_(mode), console_(console), keyboard_(keyboard), clock_(clock) {}
  ~HostShell() override;
  HostShell(const HostShell&) = delete;
  HostShell& operator=(const HostShell&) = delete;
  // What tells a run's end, for hanging the child up; null: none.
  void set_run_end(const RunEnd* end) { end_ = end; }
  // The child's exit status, 127 when the shell could not be started (the child says why
  // on standard error).
  int run(std::string_view command, const std::function<void()>& keep_going) override;

 private:
  bool ending() const;  // the run's end asks for the child to go
  // Waits for the child to exit or stop while keep_going runs, hanging it up once the run
  // ends; its status as run returns it, 127 when the wait fails.
  int wait_for_shell(pid_t child, const std::function<void()>& keep_going);

  TerminalMode& mode_;
  TerminalConsole& console_;
  TerminalKeyboard& keyboard_;
  platform::Clock& clock_;  // times the wait for a stopped shell to go at the end
  pid_t stopped_ = -1;  // a shell the user suspended, to be continued
  const RunEnd* end_ = nullptr;
};

// $SHELL when it is set and not empty, else /bin/sh.
std::string user_shell();

}  // namespace com1vask::host
