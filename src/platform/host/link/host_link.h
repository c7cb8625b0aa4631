// A serial link on the host side of the UART's seam: the built-in loop-back plug, a
// pseudo-terminal, or a host tty device. The start-up opens one from the --port value; the
// host loop pumps it, waits on its descriptor when idle, shows its notices and keeps the
// window title in step with the line it reports.
//
// Flow: a link holds at most a few KiB received (queued_link.h) and a few KiB to send. While
// its received queue is full it reads nothing more, so the kernel holds the rest and
// flow-controls the device as the tty layer does; while its send queue is full it refuses
// more (can_send), so the UART's transmitter waits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/machine/serial_link.h"
#include "platform/services.h"

namespace com1vask::host {

class WireTap;

// The input levels shown where a link has no modem lines: as if the far end were a device
// with its DTR and RTS on (CTS, DSR and DCD on), and no ring.
inline constexpr machine::ModemInputs kNoModemLines{.cts = true, .dsr = true, .dcd = true, .ri = false};

class HostLink : public machine::SerialLink {
 public:
  // The descriptor to wait on, or -1 when the link has none.
  virtual int fd() const = 0;
  // Changes whenever fd() may name another open file under the same number (a port made
  // again, a new connect under way), so a wait that keeps descriptors registered registers
  // it afresh. A link that never replaces its descriptor says 0.
  virtual std::uint64_t fd_epoch() const { return 0; }
  // The poll(2) events to wait for on fd(): POLLIN while there is room for received data,
  // POLLOUT while bytes wait to be written. 0: nothing to wait for now.
  virtual short wait_events() const = 0;
  // Non-blocking: read what the device has received (as far as there is room), write what
  // waits to be sent.
  virtual void pump() = 0;
  // Received characters wait here for the UART: data is still flowing in.
  virtual bool receive_waiting() const = 0;
  // How many: characters read from the device already, waiting for the UART. 0 where they
  // were never on a wire (the loop-back plug hands on what the UART sends).
  virtual std::size_t receive_held() const { return 0; }
  // True while the last read found the device's descriptor empty (a read that came back
  // short or with EAGAIN, not one that filled the room or met an end) and nothing waits to
  // be written: a pump just after it does nothing a later one would not. A link that cannot
  // tell says false and is pumped whenever asked.
  virtual bool last_read_drained() const { return false; }
  // For messages and the window title, e.g. "/dev/ttyUSB0", "pty:/tmp/com1", "loop".
  virtual std::string describe() const = 0;
  // The line settings in force: the last ones the device took.
  virtual machine::LineParams line_in_force() const = 0;
  // A problem the user should see while running (a rate the device refused, the device
  // gone), once; empty when there is none. Taking it clears it.
  virtual std::string take_notice() { return {}; }
  // Why the link has gone for good (the device hung up, the connection closed), or empty
  // while it works. A gone link stays quiet: the host loop tells the user once that the
  // port is closed, and a ReconnectingLink (never gone itself) makes a new one instead.
  virtual std::string gone() const { return {}; }
  // Whether the device is there now: false while a link that comes back is away.
  virtual bool connected() const { return true; }
  // When pump() must run again though nothing arrives (monotonic ns, the host clock's
  // time), or -1: the next try of a link that is being reopened.
  virtual platform::Nanos wake_at() const { return -1; }
  // Every character received from now on is also handed to `tap` (the wire capture, the
  // shared socket), as it is read; null: none. open_link sets it once; a link that makes
  // links again hands it on to each.
  virtual void set_tap(WireTap* tap) = 0;
};

struct LinkOptions {
  machine::RateTable rates;  // the real rate behind each divisor
  // A link that goes away is made again (see reconnecting_link.h) instead of staying
  // closed.
  bool reconnect = false;
  // --flow rtscts: RTS/CTS flow control on a tty (termios_line.h); other ports have none.
  bool rtscts = false;
};

struct OpenedLink {
  std::unique_ptr<HostLink> link;  // null on failure
  std::string error;               // one line naming the port and the reason
};

// The one-line message for a port that cannot be used: "com1vask: PORT: REASON".
inline std::string link_error(std::string_view port, std::string_view reason) {
  return "com1vask: " + std::string(port) + ": " + std::string(reason);
}

}  // namespace com1vask::host
