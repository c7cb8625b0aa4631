// The kinds of port --port names, in one table (port_kinds.cpp): what a value starts with,
// how the port opens, how --help and the messages name it, and what the bash completion
// offers for it. open_link, --help, the man page check and the bash completion
// (doc/com1vask.bash.in, which doc/port_kinds_tool.cpp fills in at build time) all take them
// from here, so a new kind of port is one row there and its open function.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/host/link/host_link.h"

namespace com1vask::host {

// A port's open begun (begin_link): `finish` does the rest and gives what open_link gives;
// empty where the port is refused at once, for `error`.
struct BegunLink {
  std::function<OpenedLink()> finish;
  std::string error;
};

struct PortKind {
  // What a --port value of this kind starts with; the whole value where whole_value; empty
  // for a tty device path, the kind a value of no other kind is.
  std::string_view prefix;
  bool whole_value = false;
  std::string_view form;             // in messages: "pty:PATH", "a tty device path"
  std::string_view help;             // in --help: "pty:PATH (a new pty linked at PATH)"
  std::string_view manual_heading;   // how the man page's PORTS section heads it: "/dev/ttyUSB0"
  std::string_view completion_word;  // the word the completion offers (empty: the listed ports)
  bool completion_then_file = false;  // the completion goes on with a file name after the prefix
  // How it opens (port_openers.h); open_link sets the tap on what it returns.
  OpenedLink (*open)(std::string_view port, platform::Clock& clock, const LinkOptions& options) = nullptr;
  // Its open in two parts, where the kind has a first part worth doing early (a tty: taken
  // and its check begun); null: all of it at finish.
  BegunLink (*begin)(std::string_view port, platform::Clock& clock, const LinkOptions& options) = nullptr;
};

// `port`: a value of one of the kinds below; `clock`: the host's (a test's own). With
// options.reconnect, a tty or network port comes back by itself. Every character the link
// receives is also handed to `tap` (the wire capture, the shared socket; null: none), by
// the links it makes again too.
OpenedLink open_link(std::string_view port, platform::Clock& clock, const LinkOptions& options,
                     WireTap* tap = nullptr);

// open_link in two parts, for a caller with other things to make meanwhile: begin_link
// opens the port as far as it can without reading or changing anything of it (a tty: opened,
// held for itself, the check that it is nobody's terminal going on meanwhile; the other
// kinds: nothing yet), and its finish does the rest, `tap` set as open_link sets it. `clock`
// must outlive the finish. Each error is open_link's, at the part that finds it; a port left
// unfinished is given back as it was.
BegunLink begin_link(std::string_view port, platform::Clock& clock, const LinkOptions& options,
                     WireTap* tap = nullptr);

// In the order --help and the messages list them.
std::span<const PortKind> port_kinds();

// The kind a --port value is: the first whose prefix it has, else the tty device path.
const PortKind& port_kind_of(std::string_view port);

// "loop, pty:PATH, a tty device path, rfc2217://HOST:PORT or tcp://HOST:PORT".
std::string port_forms();

// The --port lines of --help, wrapped under the option at most 79 columns wide.
std::string port_option_help();

}  // namespace com1vask::host
