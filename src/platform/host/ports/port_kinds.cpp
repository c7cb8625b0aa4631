/*
 * Matches a --port value to a row of one constexpr table and opens the port through that row's
 * function pointers. open_link is begin_link followed at once by its finish, so both take the same
 * path: an empty value or an unknown scheme is refused, the row's begin runs if it has one, and a
 * wrapper around the finish sets the tap on a link that opened. The texts for messages and --help
 * are joined from the same rows, in table order.
 */
#include "platform/host/ports/port_kinds.h"

#include <algorithm>
#include <array>

#include "platform/host/ports/port_openers.h"

namespace com1vask::host {
namespace {

// In the order --help and the messages list them.
constexpr std::array kPortKinds{
    PortKind{.prefix = "loop",
             .whole_value = true,
             .form = "loop",
             .help = "loop (the default: a loop-back plug)",
             .manual_heading = "loop",
             .completion_word = "loop",
             .open = open_loop_port},
    PortKind{.prefix = "pty:",
             .form = "pty:PATH",
             .help = "pty:PATH (a new pty linked at PATH)",
             .manual_heading = "pty:PATH",
             .completion_word = "pty:",
             .completion_then_file = true,
             .open = open_pty_port},
    PortKind{.prefix = "",
             .form = "a tty device path",
             .help = "a tty (/dev/tty*)",
             .manual_heading = "/dev/ttyUSB0",
             .completion_word = "",
             .open = open_tty_port,
             .begin = begin_tty_port},
    PortKind{.prefix = "rfc2217://",
             .form = "rfc2217://HOST:PORT",
             .help = "rfc2217://HOST:PORT",
             .manual_heading = "rfc2217://HOST:PORT",
             .completion_word = "rfc2217://",
             .open = open_net_port},
    PortKind{.prefix = "tcp://",
             .form = "tcp://HOST:PORT",
             .help = "tcp://HOST:PORT",
             .manual_heading = "tcp://HOST:PORT",
             .completion_word = "tcp://",
             .open = open_net_port},
};

// "a, b, c or d".
template <typename Part>
std::string listed(Part part) {
  std::string out;
  const std::span<const PortKind> kinds = port_kinds();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    // With five rows, " or " goes before index 4 and ", " before 1 to 3.
    if (i > 0) out += i + 1 == kinds.size() ? " or " : ", ";
    out += part(kinds[i]);
  }
  return out;
}

// "tpc://host:1", a misspelt network port rather than a file name: the reason it is refused,
// naming the schemes there are; empty for any other value.
std::string unknown_scheme(std::string_view port) {
  const auto scheme_end = port.find("://");
  if (scheme_end == std::string_view::npos || port.find('/') < scheme_end) return {};
  std::string schemes;
  for (const PortKind& k : kPortKinds)
    if (k.prefix.ends_with("://")) schemes += std::string(schemes.empty() ? "" : " or ").append(k.prefix);
  return "unknown kind of port " + std::string(port.substr(0, scheme_end + 3)) + " (" + schemes + ")";
}

}  // namespace

std::span<const PortKind> port_kinds() { return kPortKinds; }

OpenedLink open_link(std::string_view port, platform::Clock& clock, const LinkOptions& options, WireTap* tap) {
  BegunLink begun = begin_link(port, clock, options, tap);
  // An empty finish is the mark of a refusal; calling it would throw std::bad_function_call.
  if (!begun.finish) return {nullptr, std::move(begun.error)};
  return begun.finish();
}

BegunLink begin_link(std::string_view port, platform::Clock& clock, const LinkOptions& options, WireTap* tap) {
  if (port.empty()) return {nullptr, "com1vask: no port given (" + port_forms() + ")"};
  const PortKind& kind = port_kind_of(port);
  // Only the tty row has an empty prefix, so the scheme check sees just the values that no other
  // row matched.
  if (kind.prefix.empty()) {
    if (std::string why = unknown_scheme(port); !why.empty()) return {nullptr, link_error(std::string(port), why)};
  }
  std::function<OpenedLink()> finish;
  if (kind.begin != nullptr) {
    BegunLink begun = kind.begin(port, clock, options);
    if (!begun.finish) return begun;
    finish = std::move(begun.finish);
  } else {
    // The port is copied into a string because the finish may run after the caller's view is gone;
    // the clock is held by reference.
    finish = [open = kind.open, port = std::string(port), &clock, options] { return open(port, clock, options); };
  }
  // The tap is set here, once for both branches, and only when there is a link to set it on.
  return {[finish = std::move(finish), tap] {
            OpenedLink opened = finish();
            if (opened.link) opened.link->set_tap(tap);
            return opened;
          },
          {}};
}

const PortKind& port_kind_of(std::string_view port) {
  const std::span<const PortKind> kinds = port_kinds();
  const auto has = [&](const PortKind& k) {
    // The empty prefix is skipped because each value starts with it: the tty row would otherwise
    // win over the network rows below it. A whole_value row needs equality, so "loop2" is taken as
    // a tty path.
    return !k.prefix.empty() && (k.whole_value ? port == k.prefix : port.starts_with(k.prefix));
  };
  if (auto it = std::find_if(kinds.begin(), kinds.end(), has); it != kinds.end()) return *it;
  // Dereferenced unchecked, so the table must keep a row with an empty prefix.
  return *std::find_if(kinds.begin(), kinds.end(), [](const PortKind& k) { return k.prefix.empty(); });
}

std::string port_forms() {
  return listed([](const PortKind& k) { return k.form; });
}

std::string port_option_help() {
  constexpr std::string_view kLabel = "  -p, --port PORT     ";
  constexpr std::size_t kWidth = 79;
  const std::string text = listed([](const PortKind& k) { return k.help; }) + "; also COM1VASK_PORT";
  std::string out(kLabel);
  std::size_t column = kLabel.size();
  bool line_start = true;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view word = std::string_view(text).substr(at, end - at);
    // The 1 is the space before the word: at column 70 a word of 8 ends at 79 and stays, one of 9
    // wraps. A word too long for a line stands whole on its own, as line_start prevents a second
    // break.
    if (!line_start && column + 1 + word.size() > kWidth) {
      out.append("\n").append(kLabel.size(), ' ');
      column = kLabel.size();
      line_start = true;
    }
    if (!line_start) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    line_start = false;
    // Steps over the space; after the last word this passes the end of the text and stops the
    // loop.
    at = end + 1;
  }
  return out + "\n";
}

}  // namespace com1vask::host
