// open_link: the --port value to a link.
#include "platform/host/host_link.h"
#include "platform/host/loop_link.h"
#include "platform/host/pty_link.h"
#include "platform/host/tty_link.h"

namespace com1vask::host {

// Forms are tested in turn: "loop" must match whole, "pty:" is cut off so that "pty:/tmp/a" opens
// "/tmp/a", and what is left, if not empty, is taken as a tty path.
OpenedLink open_link(std::string_view port, const LinkOptions& options) {
  if (port == "loop") {
    auto loop = std::make_unique<LoopLink>(options.rates);
    loop->set_capture(options.capture);
    return {std::move(loop), {}};
  }
  if (port.starts_with("pty:")) return PtyLink::open(std::string(port.substr(4)), options);
  if (port.empty()) return {nullptr, "com1vask: no port given (loop, pty:PATH or a tty device path)"};
  return TtyLink::open(std::string(port), options);
}

}  // namespace com1vask::host
