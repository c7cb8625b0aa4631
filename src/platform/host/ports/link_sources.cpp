#include "platform/host/ports/link_sources.h"

#include <unistd.h>

#include "platform/host/link/net/net_link.h"
#include "platform/host/link/tty/tty_link.h"

namespace com1vask::host {

std::unique_ptr<HostLink> TtySource::attempt(platform::Clock& clock) {
  // A pty that hung up is never taken again: the symlink must have been made again, else
  // whatever it leads to now is another program's pty (its number handed on), and it is not
  // even opened.
  if (identity_.pty && !pty_link_remade(identity_, path_)) {
    failure_ = ::access(path_.c_str(), F_OK) != 0
                   ? std::string()
                   : path_ + ": still the symlink to the pty that hung up (a pty is not taken again); "
                             "waiting for it to be made again";
    return nullptr;
  }
  OpenedLink opened = TtyLink::open(path_, clock, options_, &identity_);
  // The link now in use is the one a later hang-up is measured by.
  if (opened.link) link_stamp(path_, identity_.link_inode, identity_.link_changed);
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
  connector_.reset();
  return std::make_unique<NetLink>(port_, std::move(socket), NetLink::protocol_for(scheme_, port_, options_));
}

}  // namespace com1vask::host
