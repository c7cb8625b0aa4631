#include "platform/host/link/net/net_address.h"

#include <algorithm>
#include <cctype>

namespace com1vask::host {
namespace {

constexpr std::string_view kRfc2217 = "rfc2217://";
constexpr std::string_view kTcp = "tcp://";

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool printable_word(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > ' ' && u < 0x7F;
  });
}

}  // namespace

bool is_net_port(std::string_view port) { return port.starts_with(kRfc2217) || port.starts_with(kTcp); }

ParsedNetAddress parse_net_address(std::string_view port) {
  NetAddress a;
  std::string_view rest;
  if (port.starts_with(kRfc2217)) {
    a.scheme = NetScheme::rfc2217;
    rest = port.substr(kRfc2217.size());
  } else if (port.starts_with(kTcp)) {
    a.scheme = NetScheme::tcp;
    rest = port.substr(kTcp.size());
  } else {
    return {std::nullopt, "not a network port (rfc2217://HOST:PORT or tcp://HOST:PORT)"};
  }
  if (rest.ends_with('/')) rest.remove_suffix(1);
  const std::string_view form = "needs HOST:PORT, e.g. 127.0.0.1:2217, [::1]:2217 or name:2217";
  std::string_view host;
  std::string_view service;
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return {std::nullopt, "an IPv6 address needs its closing ]"};
    host = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
    if (!rest.starts_with(':')) return {std::nullopt, std::string(form)};
    service = rest.substr(1);
  } else {
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) return {std::nullopt, std::string(form)};
    host = rest.substr(0, colon);
    service = rest.substr(colon + 1);
    if (host.find(':') != std::string_view::npos)
      return {std::nullopt, "an IPv6 address goes in brackets, e.g. [::1]:2217"};
  }
  if (host.empty() || service.empty()) return {std::nullopt, std::string(form)};
  if (!printable_word(host) || !printable_word(service) || host.find('/') != std::string_view::npos ||
      service.find('/') != std::string_view::npos)
    return {std::nullopt, std::string(form)};
  // A number, with a sign too, is a port number; only a name is looked up as a service.
  if (const std::string_view digits = service.substr(service[0] == '-' || service[0] == '+' ? 1 : 0);
      all_digits(digits)) {
    if (digits.size() != service.size()) return {std::nullopt, "the port number must be 1 to 65535"};
    if (service.size() > 5 || std::stoul(std::string(service)) == 0 || std::stoul(std::string(service)) > 65535)
      return {std::nullopt, "the port number must be 1 to 65535"};
  }
  a.host = host;
  a.port = service;
  return {std::move(a), {}};
}

}  // namespace com1vask::host
