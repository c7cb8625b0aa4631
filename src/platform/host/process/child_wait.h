// A bounded wait for a child process to end, sleeping in poll(2) on a pidfd: no sleeping
// loop, and nothing left waiting past the limit.
#pragma once

#include <sys/types.h>

#include "platform/services.h"

namespace com1vask::host {

// Reaps `child` if it has ended or ends within `timeout_ms` on `clock`; true when it was
// reaped, with its wait status in `status` when that is not null. A child still running
// after the limit is left as it is.
bool reap_within(platform::Clock& clock, pid_t child, int timeout_ms, int* status = nullptr);

}  // namespace com1vask::host
