// How each kind of port that can come back is made again (see reconnecting_link.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/host/link/net/net_address.h"
#include "platform/host/link/reconnecting_link.h"
#include "platform/host/link/net/socket_connect.h"
#include "platform/host/link/tty/tty_identity.h"

namespace com1vask::host {

// A tty device path: opened again with all of the start-up's checks (lock, exclusive
// use, the rates), as soon as the path is there and opens, and only when the device there
// is the one that went (tty_identity.h); a pty only through a symlink made again.
class TtySource final : public LinkSource {
 public:
  TtySource(std::string path, LinkOptions options, TtyIdentity identity)
      : path_(std::move(path)), options_(options), identity_(std::move(identity)) {}
  std::unique_ptr<HostLink> attempt(platform::Clock& clock) override;
  std::string failure() const override { return failure_; }

 private:
  std::string path_;
  LinkOptions options_;
  TtyIdentity identity_;
  std::string failure_;
};

// A network port: connected again, without blocking, to the addresses the start-up found
// (the name is not looked up again, which could block), with a new protocol session.
class NetSource final : public LinkSource {
 public:
  NetSource(std::string port, NetScheme scheme, std::vector<SocketAddress> addresses, LinkOptions options)
      : port_(std::move(port)), scheme_(scheme), addresses_(std::move(addresses)), options_(options) {}
  std::unique_ptr<HostLink> attempt(platform::Clock& clock) override;
  bool in_progress() const override { return connector_.has_value(); }
  int fd() const override { return connector_ ? connector_->fd() : -1; }

 private:
  std::string port_;
  NetScheme scheme_;
  std::vector<SocketAddress> addresses_;
  LinkOptions options_;
  std::optional<Connector> connector_;
};

}  // namespace com1vask::host
