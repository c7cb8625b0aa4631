// A serial link on the host side of the UART's seam: the built-in loop-back plug, a
// pseudo-terminal, or a host tty device. The start-up opens one from the --port value; the
// host loop pumps it and waits on its descriptor when idle.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/machine/serial_link.h"

namespace com1vask::host {

class HostLink : public machine::SerialLink {
 public:
  // The descriptor to wait on for received data, or -1 when the link has none.
  virtual int fd() const = 0;
  // Non-blocking: read what the device has received, write what waits to be sent.
  virtual void pump() = 0;
  // For messages and the window title, e.g. "/dev/ttyUSB0", "pty:/tmp/com1", "loop".
  virtual std::string describe() const = 0;
  // A problem the user should see while running (a rate the device refused, the device
  // gone), once; empty when there is none. Taking it clears it.
  virtual std::string take_notice() { return {}; }
};

struct LinkOptions {
  machine::RateTable rates;  // the real rate behind each divisor
};

struct OpenedLink {
  std::unique_ptr<HostLink> link;  // null on failure
  std::string error;               // one line naming the port and the reason
};

// `port`: "loop", "pty:PATH" or the path of a tty device.
OpenedLink open_link(std::string_view port, const LinkOptions& options);

}  // namespace com1vask::host
