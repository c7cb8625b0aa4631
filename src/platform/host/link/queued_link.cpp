/*
 * Takes received characters oldest first from the queue the link's reader fills; nullopt means
 * that none waits.
 */
#include "platform/host/link/queued_link.h"

#include <utility>

namespace com1vask::host {

std::optional<machine::RxChar> QueuedLink::receive() {
  if (received_.empty()) return std::nullopt;
  const machine::RxChar c = received_.front();
  received_.pop_front();
  return c;
}

std::string QueuedLink::take_notice() { return notice_.take(); }


}  // namespace com1vask::host
