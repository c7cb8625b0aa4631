// Process signals. Every signal whose default action would end the process is handled:
//   - SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
//     SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT and the real-time signals ask the run to end (a flag
//     the host loop reads), so it ends as ESC ends it: log closed, port and console restored;
//   - SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP and SIGSYS are a crash: the handler
//     writes out the files' buffered bytes (crash_buffers.h), puts the port's and the
//     console's settings back, and ends the process with status 128 + the signal number;
//   - SIGPIPE sent by another process asks the run to end as SIGTERM does; one the kernel
//     raises for our own write into a pipe nobody reads (a printer command that went away)
//     is passed over, and the write fails with EPIPE instead; SIGXFSZ is ignored (a log past
//     the file size limit): the caller's failure path handles it.
// Job control: SIGTSTP puts the console's own settings back and stops the process; SIGCONT
// (after any stop) puts the raw mode back if the run had it, and nothing is redrawn.
// SIGWINCH marks the console size as changed. An end signal or SIGTSTP that is ignored when
// the watch starts (nohup, a background job of a shell without job control) stays ignored.
//
// The end signals are installed without SA_RESTART, so a blocking call they interrupt
// returns EINTR and its caller sees the request. Signal dispositions and what a handler
// may reach are process-wide by nature, so this is the one module that keeps its state in
// statics; everything a handler does is async-signal-safe.
#pragma once

#include <cstddef>

// <termios.h> is not included here: the port's code uses the kernel's own termios header.
struct termios;

namespace com1vask::host {

// Installs the handlers for its life; the destructor puts the previous dispositions back.
// One watch exists at a time.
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

// The console's settings for the handlers: `saved`, the user's own, go back on a crash and
// before a stop; `raw`, when not null, is put back after a stop. A null `saved` clears both.
// The settings are copied.
void set_console_modes(int fd, const termios* saved, const termios* raw);

// The serial port's settings for a crash: the handler calls ioctl(fd, request, settings)
// with a copy of `size` bytes (at most 128). A negative `fd` clears them.
void set_port_restore(int fd, unsigned long request, const void* settings, std::size_t size);

// A file the crash path removes (the port's UUCP lock file, which names a process about to
// be gone); null clears it. The name is copied (at most 255 bytes).
void set_crash_unlink(const char* path);

// The crash path itself, as the handlers run it (for tests of what it restores): files'
// buffers written out, port and console settings back, the lock file removed.
// Async-signal-safe.
void restore_for_crash();

// For tests: clears the flags as if no signal had come.
void reset_signal_flags();

}  // namespace com1vask::host
