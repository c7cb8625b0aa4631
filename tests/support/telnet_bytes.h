// Telnet byte strings for protocol tests: bytes({...}) and a COM-PORT-OPTION subnegotiation.
#pragma once

#include <initializer_list>
#include <string>

#include "platform/host/link/net/telnet_codec.h"

namespace com1vask::testing {

inline std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// IAC SB COM-PORT-OPTION payload IAC SE.
inline std::string sb(std::initializer_list<int> payload) {
  using namespace host::telnet;
  std::string s = bytes({kIac, kSb, kComPort});
  s += bytes(payload);
  s += bytes({kIac, kSe});
  return s;
}

}  // namespace com1vask::testing
