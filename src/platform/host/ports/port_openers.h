// How each kind of port opens: the `open` of its row in the table of port kinds
// (port_kinds.h). Each returns the link, made to come back by itself with options.reconnect
// where the kind can; open_link then sets its tap.
#pragma once

#include <string_view>

#include "platform/host/link/host_link.h"
#include "platform/host/ports/port_kinds.h"

namespace com1vask::host {

// The loop-back plug: what is sent is received.
OpenedLink open_loop_port(std::string_view port, platform::Clock& clock, const LinkOptions& options);
// "pty:PATH": a new pseudo-terminal, its slave linked at PATH.
OpenedLink open_pty_port(std::string_view port, platform::Clock& clock, const LinkOptions& options);
// A tty device path; begin_tty_port in two parts: taken at once (TtyLink::claim), the link
// made at finish.
OpenedLink open_tty_port(std::string_view port, platform::Clock& clock, const LinkOptions& options);
BegunLink begin_tty_port(std::string_view port, platform::Clock& clock, const LinkOptions& options);
// "rfc2217://HOST:PORT", "tcp://HOST:PORT": the name resolved and connected, waiting at most
// NetLink::kConnectTimeout per address.
OpenedLink open_net_port(std::string_view port, platform::Clock& clock, const LinkOptions& options);

}  // namespace com1vask::host
