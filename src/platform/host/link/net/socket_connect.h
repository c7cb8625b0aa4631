// Reaching a network serial port: the name lookup, a non-blocking connect that tries each
// address in turn, and the socket options a serial line wants (TCP_NODELAY, so a typed key
// leaves at once; keepalive, so a far end that vanished without a word is noticed).
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/host/link/net/net_address.h"
#include "platform/host/system/fd_io.h"
#include "platform/services.h"

namespace com1vask::host {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// The addresses of `address` (IPv4 and IPv6, in the resolver's order). Waits at most
// `timeout` for the name service (the lookup runs on a helper thread that is left to end
// by itself when it takes longer): used at start-up only; a reconnection reuses what it
// found. Returns the reason on failure, e.g. "cannot find the host nohost (Name or service
// not known)".
std::string resolve(const NetAddress& address, std::vector<SocketAddress>& found,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// A connect in progress through a list of addresses, advanced without waiting. An address
// that neither answers nor refuses within `per_address` on `clock` gives way to the next one.
class Connector {
 public:
  enum class State { connecting, connected, failed };

  Connector(std::vector<SocketAddress> addresses, platform::Clock& clock,
            std::chrono::milliseconds per_address = std::chrono::milliseconds(3000));
  // Starts, or looks at the connect in progress.
  State step();
  // The socket being connected (wait for POLLOUT on it), -1 when none.
  int fd() const { return socket_.get(); }
  // The connected socket (once step() said connected).
  UniqueFd take() { return std::move(socket_); }
  // Once failed: the reason for the last address tried, e.g. "Connection refused".
  const std::string& error() const { return error_; }

 private:
  void next();
  bool finish();

  std::vector<SocketAddress> addresses_;
  platform::Clock& clock_;
  std::chrono::milliseconds per_address_;
  std::size_t index_ = 0;
  UniqueFd socket_;
  platform::Nanos started_ = 0;  // when the connect in progress began
  State state_ = State::connecting;
  bool begun_ = false;
  std::string error_;
};

// Start-up: connects within `timeout`, waiting in poll, or returns the reason.
UniqueFd connect_within(const std::vector<SocketAddress>& addresses, platform::Clock& clock,
                        std::chrono::milliseconds timeout, std::string& error);

}  // namespace com1vask::host
