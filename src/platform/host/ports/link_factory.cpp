// How each kind of port opens, the table of them, and open_link: the --port value to a link.
#include <array>

#include "platform/host/link/host_link.h"
#include "platform/host/ports/link_sources.h"
#include "platform/host/link/loop_link.h"
#include "platform/host/link/net/net_link.h"
#include "platform/host/link/tty/pty_link.h"
#include "platform/host/link/reconnecting_link.h"
#include "platform/host/link/tty/tty_link.h"
#include "platform/host/ports/port_kinds.h"

namespace com1vask::host {
namespace {

// Resolves the name and connects, waiting at most NetLink::kConnectTimeout per address.
OpenedLink open_net(std::string_view port_text, platform::Clock& clock, const LinkOptions& options) {
  const std::string port(port_text);
  // Parsing, resolving and connecting can each fail, and each failure leaves through here with a
  // null link and a message naming the port.
  auto fail = [&](const std::string& why) { return OpenedLink{nullptr, link_error(port, why)}; };
  const ParsedNetAddress parsed = parse_net_address(port);
  if (!parsed.address) return fail(parsed.error);
  std::vector<SocketAddress> addresses;
  if (std::string e = resolve(*parsed.address, addresses); !e.empty()) return fail(e);
  std::string error;
  UniqueFd socket = connect_within(addresses, clock, NetLink::kConnectTimeout, error);
  if (socket.get() < 0) return fail("cannot connect: " + error);
  const NetScheme scheme = parsed.address->scheme;
  auto link = std::make_unique<NetLink>(port, std::move(socket), NetLink::protocol_for(scheme, port, options));
  link->set_capture(options.capture);
  // Without reconnect the bare link is the result, and the resolved addresses are dropped with
  // this call.
  if (!options.reconnect) return {std::move(link), {}};
  // The link already connected is used first; NetSource takes over the addresses for later
  // attempts, so they are moved only after connect_within has used them.
  return {std::make_unique<ReconnectingLink>(
              std::move(link), std::make_unique<NetSource>(port, scheme, std::move(addresses), options),
              clock),
          {}};
}

OpenedLink open_tty(std::string_view port, platform::Clock& clock, const LinkOptions& given) {
  const std::string path(port);
  LinkOptions options = given;
  // A pty named by its number is not reopened: the number goes to the next terminal.
  const TtyIdentity identity = identify_tty(path);
  // Cleared before the open, so that TtyLink::open sees the same setting as the wrapping below.
  if (!identity.reopenable()) options.reconnect = false;
  OpenedLink opened = TtyLink::open(path, clock, options);
  // A path that fails to open at the start is reported at once: only a port that has been open
  // gets a source to bring it back.
  if (!opened.link || !options.reconnect) return opened;
  return {std::make_unique<ReconnectingLink>(std::move(opened.link),
                                             std::make_unique<TtySource>(path, options, identity), clock),
          {}};
}

OpenedLink open_loop(std::string_view /*port*/, platform::Clock& /*clock*/, const LinkOptions& options) {
  auto loop = std::make_unique<LoopLink>(options.rates);
  loop->set_capture(options.capture);
  return {std::move(loop), {}};
}

// Drops the prefix, so "pty:/tmp/a" opens "/tmp/a". The value must begin with "pty:", which
// port_kind_of has checked; substr throws on one shorter than four characters.
OpenedLink open_pty(std::string_view port, platform::Clock& /*clock*/, const LinkOptions& options) {
  return PtyLink::open(std::string(port.substr(std::string_view("pty:").size())), options);
}

// The order here is the order of the lists in messages and help. One entry must have an empty
// prefix, since port_kind_of falls back to it; lookup skips it at first, so it need not be last.
constexpr std::array kPortKinds{
    PortKind{"loop", true, "loop", "loop (the default: a loop-back plug)", "loop", "loop", false, open_loop},
    PortKind{"pty:", false, "pty:PATH", "pty:PATH (a new pty linked at PATH)", "pty:PATH", "pty:", true, open_pty},
    PortKind{"", false, "a tty device path", "a tty (/dev/tty*)", "/dev/ttyUSB0", "", false, open_tty},
    PortKind{"rfc2217://", false, "rfc2217://HOST:PORT", "rfc2217://HOST:PORT", "rfc2217://HOST:PORT", "rfc2217://",
             false, open_net},
    PortKind{"tcp://", false, "tcp://HOST:PORT", "tcp://HOST:PORT", "tcp://HOST:PORT", "tcp://", false, open_net},
};

}  // namespace

std::span<const PortKind> port_kinds() { return kPortKinds; }

OpenedLink open_link(std::string_view port, platform::Clock& clock, const LinkOptions& options) {
  // Tested before the lookup, which would take an empty value for a tty path.
  if (port.empty()) return {nullptr, "com1vask: no port given (" + port_forms() + ")"};
  const PortKind& kind = port_kind_of(port);
  // "tpc://host:1" is a misspelt network port, not a file name.
  if (const auto scheme_end = port.find("://");
      kind.prefix.empty() && scheme_end != std::string_view::npos && port.find('/') > scheme_end) {
    std::string schemes;
    for (const PortKind& k : port_kinds())
      if (k.prefix.ends_with("://")) schemes += std::string(schemes.empty() ? "" : " or ").append(k.prefix);
    return {nullptr, link_error(std::string(port), "unknown kind of port " + std::string(port.substr(0, scheme_end + 3)) +
                                                       " (" + schemes + ")")};
  }
  return kind.open(port, clock, options);
}

}  // namespace com1vask::host
