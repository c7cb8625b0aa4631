#include "platform/host/text/utf8.h"

#include <cstddef>
#include <cstdint>

namespace com1vask::host {
namespace {

std::uint8_t at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

// What a lead byte says: the length of its sequence and the range its second byte must be
// in (later ones are 80..BF); length 0: no lead byte.
struct Lead {
  int length = 0;
  std::uint8_t low = 0x80, high = 0xBF;
};

Lead lead(std::uint8_t b0) {
  if (b0 >= 0xC2 && b0 <= 0xDF) return {2, 0x80, 0xBF};
  // E0: overlong below U+0800; ED: the surrogates U+D800..U+DFFF.
  if (b0 >= 0xE0 && b0 <= 0xEF) return {3, std::uint8_t(b0 == 0xE0 ? 0xA0 : 0x80), std::uint8_t(b0 == 0xED ? 0x9F : 0xBF)};
  // F0: overlong below U+10000; F4: above U+10FFFF.
  if (b0 >= 0xF0 && b0 <= 0xF4) return {4, std::uint8_t(b0 == 0xF0 ? 0x90 : 0x80), std::uint8_t(b0 == 0xF4 ? 0x8F : 0xBF)};
  return {};
}

}  // namespace

int utf8_length(std::string_view s) {
  if (s.empty()) return 0;
  if (at(s, 0) < 0x80) return 1;
  const Lead l = lead(at(s, 0));
  if (l.length == 0) return -1;
  for (int i = 1; i < l.length; ++i) {
    if (static_cast<std::size_t>(i) >= s.size()) return 0;
    const std::uint8_t b = at(s, static_cast<std::size_t>(i));
    if (b < (i == 1 ? l.low : 0x80) || b > (i == 1 ? l.high : 0xBF)) return -1;
  }
  return l.length;
}

}  // namespace com1vask::host
