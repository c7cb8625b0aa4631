/*
 * Makes the link for each kind of port and, for tty and network ports with options.reconnect,
 * wraps it in a ReconnectingLink. The wrapper gets the open link and a source that holds what a
 * new attempt needs: the path and identity of a tty, or the resolved addresses of a network port.
 * A failure at any step returns a null link with its error, so only a port that has opened once is
 * ever reopened.
 */
#include "platform/host/ports/port_openers.h"

#include <memory>
#include <utility>

#include "platform/host/link/loop_link.h"
#include "platform/host/link/net/net_link.h"
#include "platform/host/link/reconnecting_link.h"
#include "platform/host/link/tty/pty_link.h"
#include "platform/host/link/tty/tty_link.h"
#include "platform/host/ports/link_sources.h"

namespace com1vask::host {

OpenedLink open_loop_port(std::string_view /*port*/, platform::Clock& /*clock*/, const LinkOptions& options) {
  return {std::make_unique<LoopLink>(options.rates), {}};
}

OpenedLink open_pty_port(std::string_view port, platform::Clock& /*clock*/, const LinkOptions& options) {
  // Counts on the value starting with "pty:", as port_kind_of has matched; "pty:/tmp/a" gives
  // "/tmp/a".
  return PtyLink::open(std::string(port.substr(std::string_view("pty:").size())), options);
}

OpenedLink open_tty_port(std::string_view port, platform::Clock& clock, const LinkOptions& options) {
  BegunLink begun = begin_tty_port(port, clock, options);
  if (!begun.finish) return {nullptr, std::move(begun.error)};
  return begun.finish();
}

BegunLink begin_tty_port(std::string_view port, platform::Clock& clock, const LinkOptions& given) {
  std::string path(port);
  LinkOptions options = given;
  // A pty named by its number is not reopened: the number goes to the next terminal.
  const TtyIdentity identity = identify_tty(path);
  // Cleared in the local copy, which the finish captures, so TtyLink::finish and the wrapping
  // below both see it.
  if (!identity.reopenable()) options.reconnect = false;
  // Shared, as what finishes it is a std::function; finished once.
  auto claim = std::make_shared<TtyClaim>(TtyLink::claim(path));
  if (!claim->taken()) return {nullptr, claim->error()};
  // The finish owns copies of the path, options and identity, as it may run after this call has
  // returned; the clock is only referenced and must outlive it.
  return {[claim, path = std::move(path), options, identity, &clock]() -> OpenedLink {
            OpenedLink opened = TtyLink::finish(std::move(*claim), clock, options);
            if (!opened.link || !options.reconnect) return opened;
            return {std::make_unique<ReconnectingLink>(std::move(opened.link),
                                                       std::make_unique<TtySource>(path, options, identity), clock),
                    {}};
          },
          {}};
}

OpenedLink open_net_port(std::string_view port_text, platform::Clock& clock, const LinkOptions& options) {
  const std::string port(port_text);
  auto fail = [&](const std::string& why) { return OpenedLink{nullptr, link_error(port, why)}; };
  const ParsedNetAddress parsed = parse_net_address(port);
  if (!parsed.address) return fail(parsed.error);
  std::vector<SocketAddress> addresses;
  // An empty string from resolve means success.
  if (std::string e = resolve(*parsed.address, addresses); !e.empty()) return fail(e);
  std::string error;
  UniqueFd socket = connect_within(addresses, clock, NetLink::kConnectTimeout, error);
  if (socket.get() < 0) return fail("cannot connect: " + error);
  const NetScheme scheme = parsed.address->scheme;
  auto link = std::make_unique<NetLink>(port, std::move(socket), NetLink::protocol_for(scheme, port, options));
  if (!options.reconnect) return {std::move(link), {}};
  // The addresses are moved only now, after the first connection has used them.
  return {std::make_unique<ReconnectingLink>(
              std::move(link), std::make_unique<NetSource>(port, scheme, std::move(addresses), options),
              clock),
          {}};
}

}  // namespace com1vask::host
