/*
 * Turns the program's output bytes into text for the terminal, one character at a time. Outside
 * plain ASCII runs, bytes gather in held_; after each one, drain() asks first_character() how many
 * held bytes are settled and erases that many, stopping at 0. At the end of output the same loop
 * runs with at_end set, so no answer is 0 and held_ empties.
 */
#include "platform/host/terminal/text_decoder.h"

#include "platform/host/terminal/ascii_run.h"

namespace com1vask::host {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

std::uint8_t at(std::string_view s, std::size_t i) { return static_cast<std::uint8_t>(s[i]); }

bool is_c1(std::uint8_t b) { return b >= 0x80 && b <= 0x9F; }

}  // namespace

void TextDecoder::decode(std::string_view bytes, std::string& out) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // An ASCII-range byte may be a trail byte, so the short cut needs held_ empty: in 83 5C the 5C
    // belongs to the character.
    if (held_.empty() && at(bytes, i) < 0x80) {
      // Runs of ASCII go out in one piece.
      const std::size_t run = ascii_prefix(bytes.substr(i));
      out.append(bytes.substr(i, run));
      i += run;
      continue;
    }
    held_.push_back(bytes[i++]);
    drain(false, out);
  }
}

void TextDecoder::drain(bool at_end, std::string& out) {
  while (!held_.empty()) {
    const std::size_t taken = first_character(at_end, out);
    if (taken == 0) return;  // wait for the rest of the character
    held_.erase(0, taken);
  }
}

std::size_t TextDecoder::first_character(bool at_end, std::string& out) {
  const std::uint8_t b0 = at(held_, 0);
  if (b0 < 0x80) {
    out.push_back(static_cast<char>(b0));
    return 1;
  }
  if (mode_ == Mode::mixed) {
    const int n = utf8_length(held_);
    if (n == 0 && !at_end) return 0;
    // -1 (not UTF-8), or 0 at the end of output, falls through to code page 932.
    if (n > 0) {
      if (b0 == 0xC2 && is_c1(at(held_, 1))) {
        out.append(kReplacement);
      } else {
        out.append(held_, 0, static_cast<std::size_t>(n));
      }
      return static_cast<std::size_t>(n);
    }
  }
  return first_cp932(at_end, out);
}

// Not UTF-8: one character of code page 932.
std::size_t TextDecoder::first_cp932(bool at_end, std::string& out) {
  const std::uint8_t b0 = at(held_, 0);
  if (!is_cp932_lead(b0)) {
    if (!character(std::string_view(held_).substr(0, 1), out)) invalid(b0, out);
    return 1;
  }
  if (held_.size() < 2 && !at_end) return 0;  // wait for the trail byte
  if (held_.size() >= 2 && is_cp932_trail(at(held_, 1)) && character(std::string_view(held_).substr(0, 2), out))
    return 2;
  // For 81 20, 20 is no trail byte: 81 alone is replaced, and drain() then passes 20 as a space.
  invalid(b0, out);  // the next byte is read again on its own
  return 1;
}

bool TextDecoder::character(std::string_view bytes, std::string& out) {
  if (mode_ != Mode::raw) return converter_.to_utf8(bytes, out);
  // Refused here, the byte reaches invalid() and comes out as '?'.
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
