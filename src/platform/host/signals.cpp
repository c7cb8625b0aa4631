#include "platform/host/signals.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <csignal>

namespace com1vask::host {
namespace {

volatile std::sig_atomic_t g_termination = 0;
volatile std::sig_atomic_t g_resized = 0;

// Written only on the main thread while the crash signals cannot hit a half-written copy
// that matters: a crash in the middle of set_crash_restore restores the old or the new.
volatile std::sig_atomic_t g_restore_fd = -1;
termios g_restore_mode{};

constexpr std::array kEndSignals{SIGTERM, SIGHUP, SIGINT};
constexpr std::array kCrashSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

struct Saved {
  int signal;
  struct sigaction action;
};
// One slot per signal the watch installs.
std::array<Saved, kEndSignals.size() + kCrashSignals.size() + 2> g_saved{};
int g_saved_count = 0;

void on_end(int sig) { g_termination = sig; }
void on_resize(int) { g_resized = 1; }

void on_crash(int sig) {
  int fd = g_restore_fd;
  if (fd >= 0) tcsetattr(fd, TCSANOW, &g_restore_mode);
  // Die by the same signal, so the parent sees what happened (and a core is written).
  signal(sig, SIG_DFL);
  raise(sig);
}

void install(int sig, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  Saved& saved = g_saved[static_cast<std::size_t>(g_saved_count++)];
  saved.signal = sig;
  sigaction(sig, &action, &saved.action);
}

}  // namespace

SignalWatch::SignalWatch() {
  g_saved_count = 0;
  for (int sig : kEndSignals) install(sig, on_end, SA_RESTART);
  for (int sig : kCrashSignals) install(sig, on_crash, SA_RESETHAND | SA_NODEFER);
  install(SIGWINCH, on_resize, SA_RESTART);
  install(SIGPIPE, SIG_IGN, 0);
}

SignalWatch::~SignalWatch() {
  for (int i = g_saved_count - 1; i >= 0; --i) {
    const Saved& saved = g_saved[static_cast<std::size_t>(i)];
    sigaction(saved.signal, &saved.action, nullptr);
  }
  g_saved_count = 0;
}

int termination_signal() { return g_termination; }

bool take_resize_signal() {
  if (g_resized == 0) return false;
  g_resized = 0;
  return true;
}

void set_crash_restore(int fd, const termios* mode) {
  g_restore_fd = -1;
  if (mode == nullptr) return;
  g_restore_mode = *mode;
  g_restore_fd = fd;
}

void reset_signal_flags() {
  g_termination = 0;
  g_resized = 0;
}

}  // namespace com1vask::host
