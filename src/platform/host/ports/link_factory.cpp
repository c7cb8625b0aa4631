// open_link: the --port value to a link.
#include <optional>

#include "platform/host/system/clock.h"
#include "platform/host/link/host_link.h"
#include "platform/host/ports/link_sources.h"
#include "platform/host/link/loop_link.h"
#include "platform/host/link/net/net_link.h"
#include "platform/host/link/tty/pty_link.h"
#include "platform/host/link/reconnecting_link.h"
#include "platform/host/link/tty/tty_link.h"

namespace com1vask::host {
namespace {

// Resolves the name and connects, waiting at most NetLink::kConnectTimeout per address.
OpenedLink open_net(std::string_view port_text, const LinkOptions& options) {
  const std::string port(port_text);
  auto fail = [&](const std::string& why) { return OpenedLink{nullptr, link_error(port, why)}; };
  const ParsedNetAddress parsed = parse_net_address(port);
  if (!parsed.address) return fail(parsed.error);
  std::vector<SocketAddress> addresses;
  if (std::string e = resolve(*parsed.address, addresses); !e.empty()) return fail(e);
  std::string error;
  std::optional<SystemClock> own_clock;  // when the options name no clock
  platform::Clock& clock = options.clock ? *options.clock : own_clock.emplace();
  UniqueFd socket = connect_within(addresses, clock, NetLink::kConnectTimeout, error);
  if (socket.get() < 0) return fail("cannot connect: " + error);
  const NetScheme scheme = parsed.address->scheme;
  auto link = std::make_unique<NetLink>(port, std::move(socket), NetLink::protocol_for(scheme, port, options),
                                        options.reconnect);
  link->set_capture(options.capture);
  if (!options.reconnect) return {std::move(link), {}};
  return {std::make_unique<ReconnectingLink>(
              std::move(link), std::make_unique<NetSource>(port, scheme, std::move(addresses), options),
              options.clock),
          {}};
}

OpenedLink open_tty(const std::string& path, LinkOptions options) {
  // A pty named by its number is not reopened: the number goes to the next terminal.
  const TtyIdentity identity = identify_tty(path);
  if (!identity.reopenable()) options.reconnect = false;
  OpenedLink opened = TtyLink::open(path, options);
  if (!opened.link || !options.reconnect) return opened;
  return {std::make_unique<ReconnectingLink>(std::move(opened.link),
                                             std::make_unique<TtySource>(path, options, identity), options.clock),
          {}};
}

}  // namespace

OpenedLink open_link(std::string_view port, const LinkOptions& options) {
  if (port == "loop") {
    auto loop = std::make_unique<LoopLink>(options.rates);
    loop->set_capture(options.capture);
    return {std::move(loop), {}};
  }
  if (port.starts_with("pty:")) return PtyLink::open(std::string(port.substr(4)), options);
  if (port.empty()) return {nullptr, "com1vask: no port given (loop, pty:PATH, a tty device path, rfc2217://HOST:PORT or tcp://HOST:PORT)"};
  if (is_net_port(port)) return open_net(port, options);
  // "tpc://host:1" is a misspelt network port, not a file name.
  if (const auto scheme_end = port.find("://"); scheme_end != std::string_view::npos && port.find('/') > scheme_end)
    return {nullptr, link_error(std::string(port), "unknown kind of port " + std::string(port.substr(0, scheme_end + 3)) +
                                                       " (rfc2217:// or tcp://)")};
  return open_tty(std::string(port), options);
}

}  // namespace com1vask::host
