/*
 * Finds a character's length from its first byte, then checks the bytes present against it;
 * nothing beyond the first character is looked at.
 */
#include "platform/host/text/utf8.h"

#include <cstddef>
#include <cstdint>

namespace com1vask::host {
namespace {

std::uint8_t at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

}  // namespace

int utf8_length(std::string_view s) {
  if (s.empty()) return 0;
  const std::uint8_t b0 = at(s, 0);
  if (b0 < 0x80) return 1;
  int n = 0;
  // Narrowed for four start bytes only, and applied only at i == 1; later bytes take the full
  // 0x80..0xBF.
  std::uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) low = 0xA0;   // overlong below U+0800
    if (b0 == 0xED) high = 0x9F;  // the surrogates U+D800..U+DFFF
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) low = 0x90;   // overlong below U+10000
    if (b0 == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return -1;
  }
  for (int i = 1; i < n; ++i) {
    // Bytes are judged in order, so a bad one wins over a missing one: E0 80 gives -1 at once,
    // while E3 81 gives 0.
    if (static_cast<std::size_t>(i) >= s.size()) return 0;
    const std::uint8_t b = at(s, static_cast<std::size_t>(i));
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return -1;
  }
  return n;
}

}  // namespace com1vask::host
