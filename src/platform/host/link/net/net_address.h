// The --port values of network serial ports: "rfc2217://HOST:PORT" and "tcp://HOST:PORT".
// HOST is an IPv4 address, a host name, or an IPv6 address in brackets ("[::1]:2217");
// PORT is a number from 1 to 65535 (or a service name). A trailing "/" is allowed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace com1vask::host {

enum class NetScheme { rfc2217, tcp };

struct NetAddress {
  NetScheme scheme = NetScheme::tcp;
  std::string host;  // without the brackets of an IPv6 address
  std::string port;
  friend bool operator==(const NetAddress&, const NetAddress&) = default;
};

// Whether `port` names a network port at all (it starts with one of the schemes).
bool is_net_port(std::string_view port);

struct ParsedNetAddress {
  std::optional<NetAddress> address;
  std::string error;  // why it is not one, e.g. "needs HOST:PORT"
};

ParsedNetAddress parse_net_address(std::string_view port);

}  // namespace com1vask::host
