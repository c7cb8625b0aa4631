/*
 * Walks the text once, copying printable characters whole and turning any other byte into an
 * escape, one byte at a time.
 */
#include "platform/host/text/safe_text.h"

#include <cstdint>

#include "platform/host/text/utf8.h"

namespace com1vask::host {
namespace {

// The length of the whole UTF-8 character at `s[i]` that is no control (U+00A0 and up), or 0.
std::size_t printable_utf8(std::string_view s, std::size_t i) {
  // Below 2 covers both a malformed start and a character cut off by the end of the text: a final
  // E3 81 is shown as \xE3\x81.
  const int n = utf8_length(s.substr(i));
  if (n < 2) return 0;
  // Reading s[i + 1] is in bounds, since n is at least 2. For C2 9B this returns 0, and both bytes
  // end up escaped separately.
  if (static_cast<std::uint8_t>(s[i]) == 0xC2 && static_cast<std::uint8_t>(s[i + 1]) < 0xA0) return 0;  // C1
  return static_cast<std::size_t>(n);
}

}  // namespace

std::string safe_text(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b >= 0x20 && b < 0x7F) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    if (std::size_t n = b >= 0x80 ? printable_utf8(text, i) : 0; n > 0) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    switch (b) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0x1B: out += "\\e"; break;
      default:
        out += "\\x";
        // The high half first: 0x7F gives "7" and then "F".
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
        break;
    }
    ++i;
  }
  return out;
}

}  // namespace com1vask::host
