#include "platform/host/text_decoder.h"

namespace com1vask::host {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

std::uint8_t at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

bool is_c1(std::uint8_t b) { return b >= 0x80 && b <= 0x9F; }

}  // namespace

int utf8_length(std::string_view s) {
  if (s.empty()) return 0;
  const std::uint8_t b0 = at(s, 0);
  if (b0 < 0x80) return 1;
  int n = 0;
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
    if (static_cast<std::size_t>(i) >= s.size()) return 0;
    const std::uint8_t b = at(s, static_cast<std::size_t>(i));
    if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) return -1;
  }
  return n;
}

void TextDecoder::decode(std::string_view bytes, std::string& out) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (held_.empty() && at(bytes, i) < 0x80) {
      // Runs of ASCII go out in one piece.
      std::size_t end = i + 1;
      while (end < bytes.size() && at(bytes, end) < 0x80) ++end;
      out.append(bytes.substr(i, end - i));
      i = end;
      continue;
    }
    held_.push_back(bytes[i++]);
    drain(false, out);
  }
}

void TextDecoder::drain(bool at_end, std::string& out) {
  while (!held_.empty()) {
    const std::uint8_t b0 = at(held_, 0);
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0));
      held_.erase(0, 1);
      continue;
    }
    if (mode_ == Mode::mixed) {
      const int n = utf8_length(held_);
      if (n == 0 && !at_end) return;  // wait for the rest of the character
      if (n > 0) {
        if (b0 == 0xC2 && is_c1(at(held_, 1))) {
          out.append(kReplacement);
        } else {
          out.append(held_, 0, static_cast<std::size_t>(n));
        }
        held_.erase(0, static_cast<std::size_t>(n));
        continue;
      }
    }
    // Not UTF-8: one character of code page 932.
    if (is_cp932_lead(b0)) {
      if (held_.size() < 2 && !at_end) return;  // wait for the trail byte
      if (held_.size() >= 2 && is_cp932_trail(at(held_, 1)) && character(std::string_view(held_).substr(0, 2), out)) {
        held_.erase(0, 2);
        continue;
      }
      invalid(b0, out);  // the next byte is read again on its own
    } else if (!character(std::string_view(held_).substr(0, 1), out)) {
      invalid(b0, out);
    }
    held_.erase(0, 1);
  }
}

bool TextDecoder::character(std::string_view bytes, std::string& out) {
  if (mode_ != Mode::raw) return converter_.to_utf8(bytes, out);
  if (bytes.size() == 1 && is_c1(at(bytes, 0))) return false;
  out.append(bytes);
  return true;
}

void TextDecoder::invalid(std::uint8_t b, std::string& out) {
  if (mode_ != Mode::raw) {
    out.append(kReplacement);
  } else {
    out.push_back(is_c1(b) ? '?' : static_cast<char>(b));
  }
}

}  // namespace com1vask::host
