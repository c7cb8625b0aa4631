// A listening TCP socket on 127.0.0.1 at a port of the kernel's choosing, for tests that
// play the far end of a network link.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/host/system/fd_io.h"

namespace com1vask::testing {

inline sockaddr_in loopback_address(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  return a;
}

class LoopbackListener {
 public:
  // `silent`: the accept queue is filled with connections never accepted (give backlog 0),
  // so the kernel leaves every further handshake unanswered and a connect hangs.
  explicit LoopbackListener(int backlog = 4, bool silent = false)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a = loopback_address(0);
    const int on = 1;
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    EXPECT_EQ(::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    EXPECT_EQ(::listen(fd_.get(), backlog), 0);
    for (int i = 0; silent && i < 4; ++i) {
      host::UniqueFd f(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      const sockaddr_in to = loopback_address(port_);
      ::connect(f.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
      fillers_.push_back(std::move(f));
    }
  }
  int fd() const { return fd_.get(); }
  int port() const { return port_; }
  void close() { fd_ = host::UniqueFd(); }

 private:
  host::UniqueFd fd_;
  int port_ = 0;
  std::vector<host::UniqueFd> fillers_;
};

// A port on 127.0.0.1 where nothing listens: one was listened on and closed just now.
inline int unused_loopback_port() { return LoopbackListener(1).port(); }

}  // namespace com1vask::testing
