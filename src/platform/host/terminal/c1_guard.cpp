#include "platform/host/terminal/c1_guard.h"

#include <utility>

#include "platform/host/terminal/ascii_run.h"
#include "platform/host/terminal/terminal_charset.h"
#include "platform/host/text/cp932_decoder.h"

namespace com1vask::host {
namespace {

bool is_c1(std::uint8_t b) { return b >= 0x80 && b <= 0x9F; }

// A byte that stands alone: a C1 control becomes "?".
char alone(std::uint8_t b) { return is_c1(b) ? '?' : static_cast<char>(b); }

// The continuation bytes a UTF-8 lead byte announces; 0 for any other byte.
int continuations_after(std::uint8_t b) {
  if (b >= 0xC2 && b <= 0xDF) return 1;
  if (b >= 0xE0 && b <= 0xEF) return 2;
  if (b >= 0xF0 && b <= 0xF4) return 3;
  return 0;
}

bool all_ascii(std::string_view s) { return ascii_prefix(s) == s.size(); }

}  // namespace

void C1Guard::apply(std::string& text, std::size_t from) {
  const std::string_view in = std::string_view(text).substr(from);
  // Most output is ASCII: nothing to look at unless a byte 80..FF is there or held.
  if (!after_c2_ && lead_ == 0 && all_ascii(in)) {
    continuation_ = 0;
    return;
  }
  std::string& out = scratch_;
  out.clear();
  switch (charset_) {
    case Charset::utf8: apply_utf8(in, out); break;
    case Charset::shift_jis: apply_shift_jis(in, out); break;
    case Charset::eight_bit:
      for (char c : in) out.push_back(alone(static_cast<std::uint8_t>(c)));
      break;
  }
  text.resize(from);
  text += out;
}

void C1Guard::apply_utf8(std::string_view in, std::string& out) {
  for (char c : in) {
    const auto b = static_cast<std::uint8_t>(c);
    if (std::exchange(after_c2_, false)) {
      if (is_c1(b)) {
        continuation_ = 0;  // U+0080..U+009F: dropped whole
        continue;
      }
      out.push_back('\xC2');
      continuation_ = 1;
    }
    if (b >= 0x80 && b <= 0xBF) {
      utf8_continuation(b, out);
      continue;
    }
    continuation_ = continuations_after(b);
    if (b == 0xC2) after_c2_ = true;  // held until the next byte tells what it starts
    else out.push_back(c);
  }
}

void C1Guard::utf8_continuation(std::uint8_t b, std::string& out) {
  if (continuation_ > 0) {
    --continuation_;
    out.push_back(static_cast<char>(b));
  } else if (!is_c1(b)) {
    out.push_back(static_cast<char>(b));  // stray, but no control
  }
}

void C1Guard::apply_shift_jis(std::string_view in, std::string& out) {
  for (char c : in) {
    const auto b = static_cast<std::uint8_t>(c);
    if (lead_ != 0) {
      const std::uint8_t lead = std::exchange(lead_, 0);
      if (is_cp932_trail(b)) {
        out.push_back(static_cast<char>(lead));
        out.push_back(c);
        continue;
      }
      out.push_back(alone(lead));
    }
    if (is_cp932_lead(b)) lead_ = b;
    else out.push_back(alone(b));
  }
}

void C1Guard::finish(std::string& text) {
  if (after_c2_) {
    text.push_back('\xC2');
    after_c2_ = false;
  }
  if (lead_ != 0) {
    text.push_back(alone(lead_));
    lead_ = 0;
  }
  continuation_ = 0;
}

C1Guard::Charset console_guard_charset(bool utf8) {
  if (utf8) return C1Guard::Charset::utf8;
  const std::string codeset = locale_codeset();
  // What a locale that is not installed, or C and POSIX, report: no 8-bit set of their own.
  const bool ascii = codeset.empty() || codeset == "ANSI_X3.4-1968" || codeset == "ASCII";
  const bool eight_bit = !ascii && !names_shift_jis(codeset) && codeset != "UTF-8" && codeset != "utf8";
  return eight_bit ? C1Guard::Charset::eight_bit : C1Guard::Charset::shift_jis;
}

}  // namespace com1vask::host
