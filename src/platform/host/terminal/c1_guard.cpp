#include "platform/host/terminal/c1_guard.h"

#include <strings.h>

#include <string_view>

#include "platform/host/text/cp932_decoder.h"

namespace com1vask::host {
namespace {

bool is_c1(std::uint8_t b) { return b >= 0x80 && b <= 0x9F; }

}  // namespace

void C1Guard::apply(std::string& text, std::size_t from) {
  // Most output is ASCII: nothing to look at unless a byte 80..FF is there or held.
  if (!after_c2_ && lead_ == 0) {
    bool high = false;
    for (std::size_t i = from; i < text.size() && !high; ++i) high = static_cast<std::uint8_t>(text[i]) >= 0x80;
    if (!high) {
      continuation_ = 0;
      return;
    }
  }
  std::string& out = scratch_;
  out.clear();
  for (std::size_t i = from; i < text.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    switch (charset_) {
      case Charset::utf8:
        if (after_c2_) {
          after_c2_ = false;
          if (is_c1(b)) {
            continuation_ = 0;  // U+0080..U+009F: dropped whole
            continue;
          }
          out.push_back('\xC2');
          continuation_ = 1;
        }
        if (b >= 0x80 && b <= 0xBF) {
          if (continuation_ > 0) {
            --continuation_;
            out.push_back(static_cast<char>(b));
          } else if (!is_c1(b)) {
            out.push_back(static_cast<char>(b));  // stray, but no control
          }
          continue;
        }
        if (b >= 0xC2 && b <= 0xDF) continuation_ = 1;
        else if (b >= 0xE0 && b <= 0xEF) continuation_ = 2;
        else if (b >= 0xF0 && b <= 0xF4) continuation_ = 3;
        else continuation_ = 0;
        if (b == 0xC2) {
          after_c2_ = true;
          continue;
        }
        out.push_back(static_cast<char>(b));
        break;

      case Charset::shift_jis:
        if (lead_ != 0) {
          const std::uint8_t lead = lead_;
          lead_ = 0;
          if (is_cp932_trail(b)) {
            out.push_back(static_cast<char>(lead));
            out.push_back(static_cast<char>(b));
            continue;
          }
          out.push_back(is_c1(lead) ? '?' : static_cast<char>(lead));
        }
        if (is_cp932_lead(b)) {
          lead_ = b;
        } else {
          out.push_back(is_c1(b) ? '?' : static_cast<char>(b));
        }
        break;

      case Charset::eight_bit:
        out.push_back(is_c1(b) ? '?' : static_cast<char>(b));
        break;
    }
  }
  text.resize(from);
  text += out;
}

void C1Guard::finish(std::string& text) {
  if (after_c2_) {
    text.push_back('\xC2');
    after_c2_ = false;
  }
  if (lead_ != 0) {
    text.push_back(is_c1(lead_) ? '?' : static_cast<char>(lead_));
    lead_ = 0;
  }
  continuation_ = 0;
}

C1Guard::Charset console_guard_charset(bool utf8) {
  if (utf8) return C1Guard::Charset::utf8;
  const std::string codeset = locale_codeset();
  for (std::string_view sjis : {"SHIFT_JIS", "SHIFT-JIS", "SJIS", "CP932", "WINDOWS-31J", "MS_KANJI", "UTF-8", "UTF8"}) {
    if (codeset.size() == sjis.size() && strncasecmp(codeset.data(), sjis.data(), sjis.size()) == 0)
      return C1Guard::Charset::shift_jis;
  }
  return C1Guard::Charset::eight_bit;
}

}  // namespace com1vask::host
