// A serial link on the host side of the UART's seam: the built-in loop-back plug, a
// pseudo-terminal, or a host tty device. The start-up opens one from the --port value; the
// host loop pumps it and waits on its descriptor when idle.
#pragma once

#include <poll.h>

#include <cstdint>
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
  // Why the link has gone for good (the device hung up, the connection closed), or empty
  // while it works. A gone link stays quiet; a ReconnectingLink makes a new one.
  virtual std::string gone() const { return {}; }
  // The poll(2) events to wait for on fd(): POLLIN, with POLLOUT while a connect is in
  // progress or written bytes wait for room.
  virtual short events() const { return POLLIN; }
  // When pump() must run again though nothing arrives (monotonic ns, see monotonic_now),
  // or -1: the next try of a link that is being reopened.
  virtual std::int64_t wake_at() const { return -1; }
};

struct LinkOptions {
  std::uint32_t baud_base = 115200;
  // A link that goes away is made again (see reconnecting_link.h) instead of staying
  // closed; its own notice then leaves out "the port is closed".
  bool reconnect = false;
};

struct OpenedLink {
  std::unique_ptr<HostLink> link;  // null on failure
  std::string error;               // one line naming the port and the reason
};

// `port`: "loop", "pty:PATH", "rfc2217://HOST:PORT", "tcp://HOST:PORT" or the path of a
// tty device. With options.reconnect, a tty or network port comes back by itself.
OpenedLink open_link(std::string_view port, const LinkOptions& options);

}  // namespace com1vask::host
