// Pumps a host link until a condition holds, waiting on its descriptor between tries; false
// when `wait` passes first.
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>

#include "platform/host/link/host_link.h"

namespace com1vask::testing {

inline bool pump_until(host::HostLink& link, const std::function<bool()>& done,
                       std::chrono::milliseconds wait = std::chrono::milliseconds{3000}) {
  const auto end = std::chrono::steady_clock::now() + wait;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    pollfd p{link.fd(), link.wait_events(), 0};
    ::poll(&p, link.fd() >= 0 ? 1 : 0, 5);
    link.pump();
  }
  return true;
}

}  // namespace com1vask::testing
