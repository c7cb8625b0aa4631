/*
 * Makes one try at bringing a lost port back per call, giving a link or null. A tty is opened in a
 * single call, and the reason is kept when that fails although the path exists. A network
 * connection spans several calls: a connector is kept between them, stepped once per call, and
 * dropped when it fails or connects, so a later call starts afresh.
 */
#include "platform/host/ports/link_sources.h"

#include <unistd.h>

#include "platform/host/link/net/net_link.h"
#include "platform/host/link/tty/tty_link.h"

namespace com1vask::host {

std::unique_ptr<HostLink> TtySource::attempt(platform::Clock& clock) {
  OpenedLink opened = TtyLink::open(path_, clock, options_, &identity_);
  // Not there (yet) is what is expected while it is gone; anything else is worth a word.
  const bool absent = ::access(path_.c_str(), F_OK) != 0;
  failure_ = opened.link || absent ? std::string() : opened.error;
  if (failure_.starts_with("com1vask: ")) failure_.erase(0, 10);
  return std::move(opened.link);
}

std::unique_ptr<HostLink> NetSource::attempt(platform::Clock& clock) {
  if (!connector_) connector_.emplace(addresses_, clock, NetLink::kConnectTimeout);
  switch (connector_->step()) {
    case Connector::State::connecting:
      return nullptr;
    case Connector::State::failed:
      connector_.reset();
      return nullptr;
    case Connector::State::connected:
      break;
  }
  UniqueFd socket = connector_->take();
  // Dropped only after the socket is taken out; from here in_progress() is false and fd() is -1.
  connector_.reset();
  auto link = std::make_unique<NetLink>(port_, std::move(socket), NetLink::protocol_for(scheme_, port_, options_));
  link->set_capture(options_.capture);
  return link;
}

}  // namespace com1vask::host
