// Bytes written out for failure messages and comparisons: "41 0D 0A".
#pragma once

#include <string>
#include <string_view>

namespace com1vask::testing {

inline std::string hex_bytes(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace com1vask::testing
