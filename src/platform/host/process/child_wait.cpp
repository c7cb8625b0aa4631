/*
 * Reaps a child within a time limit. It probes once without blocking, then polls a pidfd that
 * turns readable when the child ends, and probes again for the answer.
 */
#include "platform/host/process/child_wait.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace com1vask::host {
namespace {

bool reap_now(pid_t child, int* status) {
  int s = 0;
  pid_t r;
  do {
    r = ::waitpid(child, &s, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != child) return false;
  if (status != nullptr) *status = s;
  return true;
}

}  // namespace

bool reap_within(platform::Clock& clock, pid_t child, int timeout_ms, int* status) {
  if (reap_now(child, status)) return true;
  // A limit of 0 makes the call a plain probe that never sleeps.
  if (timeout_ms <= 0) return false;
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (fd < 0) return false;  // no such child, or no pidfds: nothing to wait on
  constexpr platform::Nanos kMs = 1'000'000;
  const platform::Nanos until = clock.now() + timeout_ms * kMs;
  for (;;) {
    const platform::Nanos left = until - clock.now();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // Rounded up, so 1,400,000 ns waits 2 ms; rounding down would spin with a timeout of 0 in the
    // last millisecond.
    const int ready = ::poll(&p, 1, static_cast<int>((left + kMs - 1) / kMs));
    if (ready > 0) break;
    if (ready == 0 || errno != EINTR) break;
  }
  ::close(fd);
  return reap_now(child, status);
}

}  // namespace com1vask::host
