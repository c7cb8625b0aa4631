// The host's own clock, for the tests that open real links (ptys, sockets, devices).
#pragma once

#include "platform/host/system/clock.h"

namespace com1vask::testing {

inline host::SystemClock& host_clock() {
  static host::SystemClock clock;
  return clock;
}

}  // namespace com1vask::testing
