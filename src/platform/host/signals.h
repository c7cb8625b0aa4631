// Process signals. Handlers only set flags (read on the main thread), or, for a crash,
// put the terminal back and die by the same signal.
//
// Signal dispositions and what a handler may reach are process-wide by nature, so this is
// the one module that keeps its state in statics; everything here is async-signal-safe.
#pragma once

#include <termios.h>

namespace com1vask::host {

// Installs the handlers for its life: SIGTERM, SIGHUP and SIGINT ask the run to end;
// SIGWINCH marks the console size as changed; SIGPIPE is ignored (a printer pipe whose
// reader went away makes the write fail instead); SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT
// restore the terminal and re-raise. The destructor puts the previous dispositions back.
// Handlers are installed with SA_RESTART; poll(2) still returns EINTR on a signal, which
// is what wakes an idle wait. One watch exists at a time.
class SignalWatch {
 public:
  SignalWatch();
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
};

// The signal that asked the run to end, or 0.
int termination_signal();
// True once per SIGWINCH (or several merged) since the last call.
bool take_resize_signal();

// The terminal settings a crash handler puts back on `fd` before the process dies; a null
// `mode` clears them. The settings are copied.
void set_crash_restore(int fd, const termios* mode);

// For tests: clears the flags as if no signal had come.
void reset_signal_flags();

}  // namespace com1vask::host
