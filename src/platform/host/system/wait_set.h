// The descriptors the host loop sleeps on, kept in an epoll set between sleeps.
//
// ppoll(2) registers every descriptor with the kernel at each call and takes it off again
// after; at a wake-up per packet that was a tenth of the terminal's CPU. Here a descriptor
// is registered once and the set is changed only when what a slot waits for changes (the
// link's room or queue, a port that goes and comes back, the terminal while a child shell
// has it). A sleep is then one epoll_pwait2(2): nanosecond timeouts and the same signal
// mask semantics as ppoll's. Where the kernel lacks epoll_pwait2 (before Linux 5.11), or
// the set cannot be made or grown, the sleep is a ppoll over the slots, as before.
//
// As with poll(2): a slot with no events is not waited on at all; a descriptor that cannot
// be waited on (a regular file) is always ready; a hang-up or an error counts as ready.
#pragma once

#include <signal.h>
#include <sys/epoll.h>
#include <time.h>

#include <array>
#include <cstdint>

#include "platform/host/system/fd_io.h"

namespace com1vask::host {

class WaitSet {
 public:
  enum Slot : std::uint8_t { terminal, link, shared, kSlots };

  // `fallback`: sleep in ppoll, as on a kernel without epoll_pwait2 (for tests).
  explicit WaitSet(bool fallback = false);
  WaitSet(const WaitSet&) = delete;
  WaitSet& operator=(const WaitSet&) = delete;

  // What `slot` waits for in the next sleep: poll(2) events (POLLIN, POLLOUT) on `fd`; -1 or
  // no events: nothing. `epoch` changes whenever `fd` may name another open file under the
  // same number (a port made again): the kernel forgets a closed file's registration, so the
  // new file is registered afresh. Costs a system call only when something changed.
  void watch(Slot slot, int fd, short events, std::uint64_t epoch = 0);
  // Sleeps until a watched descriptor is ready, `timeout` has passed (null: no limit) or a
  // signal is let in (`mask`: the signal mask while it sleeps, null: the thread's own). True
  // when it returned without an error (a signal is EINTR: false), as ppoll's >= 0.
  bool sleep(const timespec* timeout, const sigset_t* mask);
  // The slot was ready at the last sleep.
  bool ready(Slot slot) const { return ready_[slot]; }
  // Whether a slot waits on anything now.
  bool watched(Slot slot) const { return slots_[slot].fd >= 0; }
  // System calls that changed the set so far (for tests).
  std::uint64_t changes() const { return changes_; }

 private:
  struct Registered {
    int fd = -1;             // -1: nothing registered
    std::uint32_t events = 0;
    std::uint64_t epoch = 0;
    bool always_ready = false;  // a descriptor epoll cannot wait on (a regular file)
  };
  void drop(Slot slot);
  // epoll_ctl, counted.
  int control(int op, int fd, std::uint32_t events, Slot slot);
  bool sleep_in_ppoll(const timespec* timeout, const sigset_t* mask);

  UniqueFd epoll_;
  bool fallback_;
  std::array<Registered, kSlots> slots_{};
  std::array<bool, kSlots> ready_{};
  std::uint64_t changes_ = 0;
};

}  // namespace com1vask::host
