#include "platform/host/system/signals.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/crash_buffers.h"

namespace com1vask::host {
namespace {

volatile std::sig_atomic_t g_termination = 0;
volatile std::sig_atomic_t g_resized = 0;

// Written on the main thread; the fd is stored last and cleared first, so a handler sees
// either no settings or whole ones.
volatile std::sig_atomic_t g_console_fd = -1;
volatile std::sig_atomic_t g_console_raw = 0;
termios g_console_saved{};
termios g_console_raw_mode{};

volatile std::sig_atomic_t g_port_fd = -1;
unsigned long g_port_request = 0;
std::array<unsigned char, 128> g_port_settings{};

volatile std::sig_atomic_t g_unlink_set = 0;
std::array<char, 256> g_unlink_path{};

constexpr std::array kEndSignals{SIGTERM, SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                 SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT};
constexpr std::array kCrashSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
constexpr std::array kIgnoredSignals{SIGXFSZ};

struct Saved {
  int signal;
  struct sigaction action;
};
// One slot per signal the watch installs (the real-time ones included).
std::array<Saved, 96> g_saved{};
int g_saved_count = 0;

// The crash handler's own stack, so a stack overflow can still be handled.
alignas(16) std::array<char, 64 * 1024> g_alt_stack;
stack_t g_previous_stack{};

void on_end(int sig) { g_termination = sig; }

// A write into a pipe whose reader has gone raises SIGPIPE for the writer itself (the
// kernel sends it in the writer's name): that write fails with EPIPE, which its caller
// handles. Sent by anyone else (kill -PIPE), it asks the run to end.
void on_pipe(int sig, siginfo_t* info, void*) {
  if (info != nullptr && info->si_code == SI_USER && info->si_pid == getpid()) return;
  g_termination = sig;
}
void on_resize(int) { g_resized = 1; }

void console_settings(const termios& mode) {
  const int fd = g_console_fd;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &mode);
}

void on_crash(int sig) {
  restore_for_crash();
  _exit(128 + sig);
}

void on_stop(int) {
  const int saved_errno = errno;
  console_settings(g_console_saved);
  // SIGSTOP cannot be caught: the process stops here and goes on after a SIGCONT.
  kill(getpid(), SIGSTOP);
  if (g_console_raw != 0) console_settings(g_console_raw_mode);
  errno = saved_errno;
}

void on_continue(int) {
  const int saved_errno = errno;
  // The shell may have set its own modes while we were stopped.
  if (g_console_raw != 0) console_settings(g_console_raw_mode);
  errno = saved_errno;
}

bool ignored_at_start(int sig) {
  struct sigaction current {};
  return sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

void install_action(int sig, struct sigaction& action) {
  if (static_cast<std::size_t>(g_saved_count) >= g_saved.size()) return;
  Saved& saved = g_saved[static_cast<std::size_t>(g_saved_count)];
  if (sigaction(sig, &action, &saved.action) != 0) return;
  saved.signal = sig;
  ++g_saved_count;
}

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  install_action(sig, action);
}

}  // namespace

SignalWatch::SignalWatch() {
  g_saved_count = 0;
  stack_t stack{};
  stack.ss_sp = g_alt_stack.data();
  stack.ss_size = g_alt_stack.size();
  sigaltstack(&stack, &g_previous_stack);
  // A signal ignored when we start stays ignored: `nohup` ignores SIGHUP, a shell without
  // job control ignores SIGINT and SIGQUIT for a background command, and SIGTSTP.
  for (int sig : kEndSignals) {
    if (!ignored_at_start(sig)) install(sig, on_end, 0);
  }
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install(sig, on_end, 0);
  for (int sig : kCrashSignals) install(sig, on_crash, SA_RESETHAND | SA_ONSTACK);
  for (int sig : kIgnoredSignals) install(sig, SIG_IGN, 0);
  if (ignored_at_start(SIGPIPE)) {
    install(SIGPIPE, SIG_IGN, 0);
  } else {
    struct sigaction pipe_action {};
    pipe_action.sa_sigaction = on_pipe;
    sigemptyset(&pipe_action.sa_mask);
    pipe_action.sa_flags = SA_SIGINFO;
    install_action(SIGPIPE, pipe_action);
  }
  install(SIGWINCH, on_resize, SA_RESTART);
  if (!ignored_at_start(SIGTSTP)) install(SIGTSTP, on_stop, SA_RESTART);
  install(SIGCONT, on_continue, SA_RESTART);
}

SignalWatch::~SignalWatch() {
  for (int i = g_saved_count - 1; i >= 0; --i) {
    const Saved& saved = g_saved[static_cast<std::size_t>(i)];
    sigaction(saved.signal, &saved.action, nullptr);
  }
  g_saved_count = 0;
  sigaltstack(&g_previous_stack, nullptr);
}

int termination_signal() { return g_termination; }

bool take_resize_signal() {
  if (g_resized == 0) return false;
  g_resized = 0;
  return true;
}

void set_console_modes(int fd, const termios* saved, const termios* raw) {
  g_console_fd = -1;
  g_console_raw = 0;
  if (saved == nullptr) return;
  g_console_saved = *saved;
  if (raw != nullptr) g_console_raw_mode = *raw;
  g_console_raw = raw != nullptr ? 1 : 0;
  g_console_fd = fd;
}

void set_port_restore(int fd, unsigned long request, const void* settings, std::size_t size) {
  g_port_fd = -1;
  if (fd < 0 || size > g_port_settings.size()) return;
  std::memcpy(g_port_settings.data(), settings, size);
  g_port_request = request;
  g_port_fd = fd;
}

void set_crash_unlink(const char* path) {
  g_unlink_set = 0;
  if (path == nullptr || std::strlen(path) >= g_unlink_path.size()) return;
  std::memcpy(g_unlink_path.data(), path, std::strlen(path) + 1);
  g_unlink_set = 1;
}

void restore_for_crash() {
  const int saved_errno = errno;
  platform::write_crash_buffers();
  if (g_unlink_set != 0) unlink(g_unlink_path.data());
  const int port = g_port_fd;
  if (port >= 0) ioctl(port, g_port_request, g_port_settings.data());
  const int console = g_console_fd;
  if (console >= 0) {
    // Colours back to normal and line wrap on, then the user's own settings.
    static constexpr char kReset[] = "\x1B[0m\x1B[?7h\r\n";
    ssize_t ignored = write(STDOUT_FILENO, kReset, sizeof kReset - 1);
    (void)ignored;
    tcsetattr(console, TCSANOW, &g_console_saved);
  }
  errno = saved_errno;
}

void reset_signal_flags() {
  g_termination = 0;
  g_resized = 0;
}

}  // namespace com1vask::host
