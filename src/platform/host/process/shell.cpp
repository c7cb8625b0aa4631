#include "platform/host/process/shell.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/process/child_wait.h"
#include "platform/host/terminal/console.h"
#include "platform/host/terminal/keyboard.h"
#include "platform/host/system/run_end.h"
#include "platform/host/terminal/terminal_mode.h"

namespace com1vask::host {
namespace {

// Sets a signal's disposition for the scope and puts the previous one back.
class ScopedDisposition {
 public:
  ScopedDisposition(int sig, void (*handler)(int)) : sig_(sig) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig_, &action, &saved_);
  }
  ~ScopedDisposition() { sigaction(sig_, &saved_, nullptr); }
  ScopedDisposition(const ScopedDisposition&) = delete;
  ScopedDisposition& operator=(const ScopedDisposition&) = delete;

 private:
  int sig_;
  struct sigaction saved_ {};
};

[[noreturn]] void exec_shell(const std::string& shell) {
  for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGXFSZ, SIGTERM, SIGHUP, SIGTSTP, SIGTTIN, SIGTTOU, SIGWINCH})
    ::signal(sig, SIG_DFL);
  std::string name = shell.substr(shell.rfind('/') + 1);
  ::execl(shell.c_str(), name.c_str(), static_cast<char*>(nullptr));
  std::string message = "com1vask: cannot start " + shell + ": " + std::strerror(errno) + "\r\n";
  ssize_t ignored = ::write(STDERR_FILENO, message.data(), message.size());
  (void)ignored;
  ::_exit(127);
}

// Puts a shell the user suspended back in the terminal's foreground and continues it.
void continue_shell(pid_t child, bool terminal) {
  if (terminal) tcsetpgrp(STDIN_FILENO, child);
  ::killpg(child, SIGCONT);
}

// Forks the user's shell into a process group of its own in the terminal's foreground;
// the child's id, or -1 when the fork failed.
pid_t start_shell(bool terminal) {
  pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    if (terminal) tcsetpgrp(STDIN_FILENO, getpid());
    exec_shell(user_shell());
  }
  if (child > 0) {
    // Both sides set the group, so neither the exec nor our tcsetpgrp races the other.
    ::setpgid(child, child);
    if (terminal) tcsetpgrp(STDIN_FILENO, child);
  }
  return child;
}

// A stopped shell would never see the hang-up without the SIGCONT after it.
void hang_up(pid_t child) {
  ::killpg(child, SIGHUP);
  ::killpg(child, SIGCONT);
}

// The status a finished child reports: its exit code, or 128 plus the signal that ended it.
int exit_status(int raw_status) {
  return WIFEXITED(raw_status) ? WEXITSTATUS(raw_status) : 128 + WTERMSIG(raw_status);
}

// Puts our own process group back in the terminal's foreground.
void take_terminal_back(bool terminal) {
  if (terminal && tcgetpgrp(STDIN_FILENO) != getpgrp()) tcsetpgrp(STDIN_FILENO, getpgrp());
}

}  // namespace

std::string user_shell() {
  const char* shell = std::getenv("SHELL");
  return shell != nullptr && *shell != '\0' ? shell : "/bin/sh";
}

HostShell::~HostShell() {
  if (stopped_ <= 0) return;
  ::killpg(stopped_, SIGHUP);
  ::killpg(stopped_, SIGCONT);
  reap_within(clock_, stopped_, 1000);
}

bool HostShell::ending() const { return end_ != nullptr && end_->hang_up(); }

int HostShell::run(std::string_view /*command*/, const std::function<void()>& keep_going) {
  console_.flush();
  mode_.restore();
  keyboard_.set_reading(false);
  int status = 127;
  {
    // As system(3): the terminal's Ctrl-C and Ctrl-\ are the child's business.
    ScopedDisposition no_interrupt(SIGINT, SIG_IGN);
    ScopedDisposition no_quit(SIGQUIT, SIG_IGN);
    // Giving the terminal's foreground away and getting it back must not stop us.
    ScopedDisposition no_stop(SIGTTOU, SIG_IGN);
    const bool terminal = isatty(STDIN_FILENO) != 0;
    pid_t child = stopped_;
    stopped_ = -1;
    if (child > 0)
      continue_shell(child, terminal);
    else
      child = start_shell(terminal);
    if (child > 0) status = wait_for_shell(child, keep_going);
    take_terminal_back(terminal);
    // A shell stopped as the run ends is hung up by the destructor, without a word.
    if (stopped_ > 0 && !ending())
      console_.write_direct("\r\ncom1vask: the shell is suspended; SHF-F12 continues it\r\n");
    mode_.enter_raw();
    console_.forget_size();
  }
  keyboard_.set_reading(true);
  return status;
}

int HostShell::wait_for_shell(pid_t child, const std::function<void()>& keep_going) {
  bool hung_up = false;
  for (;;) {
    int raw_status = 0;
    pid_t r = ::waitpid(child, &raw_status, WNOHANG | WUNTRACED);
    if (r == child && WIFSTOPPED(raw_status)) {
      stopped_ = child;
      return 0;
    }
    if (r == child) return exit_status(raw_status);
    if (r < 0 && errno != EINTR) return 127;
    if (!hung_up && ending()) {
      hang_up(child);
      hung_up = true;
    }
    keep_going();
    ::poll(nullptr, 0, 2);
  }
}

}  // namespace com1vask::host
