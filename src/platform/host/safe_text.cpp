/*
 * Makes text fit to show on one line: printable ASCII and valid UTF-8 characters pass unchanged,
 * while control bytes and malformed sequences become visible escapes.
 */
#include "platform/host/safe_text.h"

#include <cstdint>

namespace com1vask::host {
namespace {

// The length of the valid UTF-8 character at `s[i]` that is no control (U+00A0 and up),
// or 0.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto b = static_cast<std::uint8_t>(s[i]);
  std::size_t n = 0;
  std::uint32_t code = 0;
  // C0 and C1 could only begin overlong forms, and F5 and up would exceed U+10FFFF, so none of
  // them counts as a lead byte.
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
    code = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    code = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    code = b & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto c = static_cast<std::uint8_t>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    code = (code << 6) | (c & 0x3F);
  }
  const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms and surrogates: E0 80 8A decodes to 0A, below the 800 a three-byte form
  // needs, so a disguised newline is not passed through.
  if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  if (code < 0xA0) return 0;  // C1 controls
  return n;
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
    if (std::size_t n = b >= 0x80 ? utf8_length(text, i) : 0; n > 0) {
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
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
        break;
    }
    // Only one byte is consumed after an escape, so the next is judged afresh: C3 41 gives \xC3
    // and then a plain A.
    ++i;
  }
  return out;
}

}  // namespace com1vask::host
