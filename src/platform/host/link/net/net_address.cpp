/*
 * Splits a network port name into scheme, host and port, or gives one line saying why it cannot.
 * The scheme picks itself by prefix, the rest is split at the bracket or the last colon, and only
 * then are the two parts checked. The parts stay views into the caller's text until the address is
 * built, and nothing is looked up here.
 */
#include "platform/host/link/net/net_address.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace com1vask::host {
namespace {

struct SchemePrefix {
  std::string_view prefix;
  NetScheme scheme;
};
constexpr std::array<SchemePrefix, 2> kSchemes{{
    {"rfc2217://", NetScheme::rfc2217},
    {"tcp://", NetScheme::tcp},
}};

constexpr std::string_view kForm = "needs HOST:PORT, e.g. 127.0.0.1:2217, [::1]:2217 or name:2217";
constexpr std::string_view kPortRange = "the port number must be 1 to 65535";

const SchemePrefix* scheme_of(std::string_view port) {
  for (const SchemePrefix& s : kSchemes) {
    if (port.starts_with(s.prefix)) return &s;
  }
  return nullptr;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Refuses spaces, control characters, DEL and bytes above it. An empty text passes, which is why
// is_word tests for that itself.
bool printable_word(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > ' ' && u < 0x7F;
  });
}

// HOST and PORT as written, or why they cannot be told apart (then `error` is set).
struct HostAndPort {
  std::string_view host{}, service{}, error{};
};

// "[IPv6]:PORT".
HostAndPort split_bracketed(std::string_view rest) {
  // The caller has seen the opening bracket. For "[::1]:2217" the close is at 4, the host is the 3
  // characters "::1" and the rest becomes ":2217".
  const auto close = rest.find(']');
  if (close == std::string_view::npos) return {.error = "an IPv6 address needs its closing ]"};
  const std::string_view host = rest.substr(1, close - 1);
  rest.remove_prefix(close + 1);
  if (!rest.starts_with(':')) return {.error = kForm};
  return {.host = host, .service = rest.substr(1)};
}

// "HOST:PORT", HOST no IPv6 address.
HostAndPort split_plain(std::string_view rest) {
  // Splitting at the last colon exposes a bare IPv6 address: "::1:2217" leaves the host "::1",
  // which still has a colon and is refused.
  const auto colon = rest.rfind(':');
  if (colon == std::string_view::npos) return {.error = kForm};
  const std::string_view host = rest.substr(0, colon);
  if (host.find(':') != std::string_view::npos)
    return {.error = "an IPv6 address goes in brackets, e.g. [::1]:2217"};
  return {.host = host, .service = rest.substr(colon + 1)};
}

bool is_word(std::string_view s) {
  return !s.empty() && printable_word(s) && s.find('/') == std::string_view::npos;
}

// A number, with a sign too, is a port number; only a name is looked up as a service.
std::string_view port_number_error(std::string_view service) {
  // Reading service[0] needs a text that is not empty; host_and_port_error makes sure of that
  // first.
  const std::string_view digits = service.substr(service[0] == '-' || service[0] == '+' ? 1 : 0);
  if (!all_digits(digits)) return {};
  // A size difference means a sign was cut off, so "-5" is refused here. The limit of 5 characters
  // keeps stoul far from overflow, and also refuses "002217".
  if (digits.size() != service.size() || service.size() > 5) return kPortRange;
  const unsigned long number = std::stoul(std::string(service));
  return number == 0 || number > 65535 ? kPortRange : std::string_view{};
}

std::string_view host_and_port_error(const HostAndPort& a) {
  if (!a.error.empty()) return a.error;
  // Must run before port_number_error, which relies on a service of at least one character.
  if (!is_word(a.host) || !is_word(a.service)) return kForm;
  return port_number_error(a.service);
}

}  // namespace

bool is_net_port(std::string_view port) { return scheme_of(port) != nullptr; }

ParsedNetAddress parse_net_address(std::string_view port) {
  const SchemePrefix* scheme = scheme_of(port);
  if (scheme == nullptr)
    return {std::nullopt, "not a network port (rfc2217://HOST:PORT or tcp://HOST:PORT)"};
  std::string_view rest = port.substr(scheme->prefix.size());
  if (rest.ends_with('/')) rest.remove_suffix(1);
  const HostAndPort parts = rest.starts_with('[') ? split_bracketed(rest) : split_plain(rest);
  if (const std::string_view error = host_and_port_error(parts); !error.empty())
    return {std::nullopt, std::string(error)};
  // Copies the views into strings, so the result does not depend on the caller's text.
  NetAddress address{.scheme = scheme->scheme,
                     .host = std::string(parts.host),
                     .port = std::string(parts.service)};
  return {std::move(address), {}};
}

}  // namespace com1vask::host
