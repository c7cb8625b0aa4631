#include "platform/host/system/wait_set.h"

#include <poll.h>

#include <cerrno>

namespace com1vask::host {

WaitSet::WaitSet(bool fallback) : epoll_(::epoll_create1(EPOLL_CLOEXEC)), fallback_(fallback || epoll_.get() < 0) {}

int WaitSet::control(int op, int fd, std::uint32_t events, Slot slot) {
  ++changes_;
  epoll_event e{};
  e.events = events;
  e.data.u32 = slot;
  return ::epoll_ctl(epoll_.get(), op, fd, &e);
}

void WaitSet::drop(Slot slot) {
  Registered& r = slots_[slot];
  // A file closed meanwhile has left the set by itself: the failure says so, nothing more.
  if (!fallback_ && !r.always_ready) control(EPOLL_CTL_DEL, r.fd, 0, slot);
  r = {};
}

void WaitSet::watch(Slot slot, int fd, short events, std::uint64_t epoch) {
  Registered& r = slots_[slot];
  const std::uint32_t want = fd >= 0 ? static_cast<std::uint16_t>(events) : 0;
  if (want == 0) {
    if (r.fd >= 0) drop(slot);
    return;
  }
  if (r.fd == fd && r.epoch == epoch) {
    if (r.events == want) return;
    r.events = want;
    if (fallback_ || r.always_ready) return;
    if (control(EPOLL_CTL_MOD, fd, want, slot) == 0 || errno != ENOENT) return;
    // Not there after all (closed and opened again under the same epoch): added below.
  } else if (r.fd >= 0) {
    drop(slot);
  }
  r = {.fd = fd, .events = want, .epoch = epoch, .always_ready = false};
  if (fallback_) return;
  if (control(EPOLL_CTL_ADD, fd, want, slot) == 0) return;
  if (errno == EEXIST) {
    // The same file is still there under this number (an earlier drop saw another file).
    control(EPOLL_CTL_MOD, fd, want, slot);
  } else if (errno == EBADF) {
    // As poll(2) has it: a descriptor that is not open is always ready (its read says why).
    r.always_ready = true;
  } else {
    // A file epoll cannot wait on (EPERM: a regular file, /dev/null; ppoll takes it as always
    // ready, as before), a sandbox that refuses the call (EPERM too), or a set that cannot
    // grow (ENOMEM, the user's watch limit): ppoll from here on.
    fallback_ = true;
  }
}

bool WaitSet::sleep(const timespec* timeout, const sigset_t* mask) {
  ready_.fill(false);
  if (fallback_) return sleep_in_ppoll(timeout, mask);
  bool any_ready = false;
  for (std::size_t s = 0; s < kSlots; ++s) {
    if (slots_[s].fd >= 0 && slots_[s].always_ready) ready_[s] = any_ready = true;
  }
  static constexpr timespec kNow{};
  std::array<epoll_event, kSlots> events{};
  const int n = ::epoll_pwait2(epoll_.get(), events.data(), kSlots, any_ready ? &kNow : timeout, mask);
  if (n < 0) {
    if (errno == EINTR) return false;
    // A kernel without the call (ENOSYS), or a sandbox that refuses it (a seccomp profile
    // that does not know it answers EPERM): returning at once would make every sleep a busy
    // loop, so ppoll from here on.
    fallback_ = true;
    return sleep_in_ppoll(timeout, mask);
  }
  for (int i = 0; i < n; ++i) {
    const std::uint32_t slot = events[static_cast<std::size_t>(i)].data.u32;
    if (slot < kSlots) ready_[slot] = true;
  }
  return true;
}

bool WaitSet::sleep_in_ppoll(const timespec* timeout, const sigset_t* mask) {
  std::array<pollfd, kSlots> fds{};
  std::array<std::size_t, kSlots> slot_of{};
  nfds_t count = 0;
  for (std::size_t s = 0; s < kSlots; ++s) {
    if (slots_[s].fd < 0) continue;
    fds[count] = {slots_[s].fd, static_cast<short>(slots_[s].events), 0};
    slot_of[count++] = s;
  }
  const int n = ::ppoll(count > 0 ? fds.data() : nullptr, count, timeout, mask);
  if (n < 0) return false;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].revents != 0) ready_[slot_of[i]] = true;
  }
  return true;
}

}  // namespace com1vask::host
