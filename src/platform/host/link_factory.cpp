// open_link: the --port value to a link.
#include "platform/host/host_link.h"
#include "platform/host/loop_link.h"

namespace com1vask::host {

OpenedLink open_link(std::string_view spec, const LinkOptions& /*options*/) {
  if (spec == "loop") return {std::make_unique<LoopLink>(), {}};
  return {nullptr, "com1vask: " + std::string(spec) + ": this kind of port is not available yet"};
}

}  // namespace com1vask::host
