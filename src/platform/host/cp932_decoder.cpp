/*
 * Turns code page 932 bytes into console text, carrying at most one lead byte from call to call.
 * decode() splits the input into ASCII runs, pairs and single bytes; in utf8 mode pairs and
 * singles go through iconv, in raw mode they are copied or replaced. The caller ends the output
 * with finish(), or a lead byte still waiting is never shown.
 */
#include "platform/host/cp932_decoder.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

namespace com1vask::host {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool is_lead(std::uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
// Trail bytes overlap ASCII (0x40 to 0x7E), so decode() must look at a waiting lead before it
// tests for ASCII.
bool is_trail(std::uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

}  // namespace

Cp932Decoder::Cp932Decoder(Mode mode) : mode_(mode) {
  if (mode_ == Mode::utf8) {
    cd_ = iconv_open("UTF-8", "CP932");
    // Without the converter (a C library lacking it) the text passes unchanged.
    if (cd_ == reinterpret_cast<iconv_t>(-1)) mode_ = Mode::raw;
  }
}

Cp932Decoder::~Cp932Decoder() {
  if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
}

void Cp932Decoder::decode(std::string_view bytes, std::string& out) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<std::uint8_t>(bytes[i]);
    if (lead_ != 0) {
      std::uint8_t lead = lead_;
      lead_ = 0;
      // The pair can fail on its range or in iconv. Either way `i` stays put and lead_ is already
      // 0, so 0x81 0x0A gives the lead's replacement and then an ordinary line feed.
      if (is_trail(b) && pair(lead, b, out)) {
        ++i;
        continue;
      }
      invalid(lead, out);
      continue;  // the byte is read again on its own
    }
    if (b < 0x80) {
      // Runs of ASCII go out in one piece.
      std::size_t end = i + 1;
      while (end < bytes.size() && static_cast<std::uint8_t>(bytes[end]) < 0x80) ++end;
      out.append(bytes.substr(i, end - i));
      i = end;
      continue;
    }
    if (is_lead(b)) {
      lead_ = b;
    } else {
      single(b, out);
    }
    ++i;
  }
}

void Cp932Decoder::finish(std::string& out) {
  if (lead_ == 0) return;
  invalid(lead_, out);
  lead_ = 0;
}

void Cp932Decoder::single(std::uint8_t b, std::string& out) {
  if (mode_ == Mode::raw) {
    if (b >= 0x80 && b <= 0x9F) {
      out.push_back('?');
    } else {
      out.push_back(static_cast<char>(b));
    }
    return;
  }
  char in = static_cast<char>(b);
  if (!convert(&in, 1, out)) invalid(b, out);
}

bool Cp932Decoder::pair(std::uint8_t lead, std::uint8_t trail, std::string& out) {
  if (mode_ == Mode::raw) {
    out.push_back(static_cast<char>(lead));
    out.push_back(static_cast<char>(trail));
    return true;
  }
  char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
  return convert(in, 2, out);
}

bool Cp932Decoder::convert(const char* in, std::size_t length, std::string& out) {
  char buffer[16];
  char* src = const_cast<char*>(in);
  std::size_t src_left = length;
  char* dst = buffer;
  std::size_t dst_left = sizeof buffer;
  // Puts the converter back in its initial state, so an earlier failed conversion cannot affect
  // this one.
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1) ||
      src_left != 0)
    return false;
  // Reached only on full success, so a failed conversion leaves `out` untouched and the caller can
  // add a replacement.
  out.append(buffer, sizeof buffer - dst_left);
  return true;
}

void Cp932Decoder::invalid(std::uint8_t b, std::string& out) {
  // Raw mode filters by value: a stray 0x81 becomes "?", while a stray 0xE0 passes. single() calls
  // back here only in utf8 mode, so the two do not recurse.
  if (mode_ == Mode::raw) {
    single(b, out);
  } else {
    out.append(kReplacement);
  }
}

bool locale_is_utf8() {
  // The program's own behaviour never depends on the locale; only the console reads it.
  const char* previous = std::setlocale(LC_CTYPE, nullptr);
  // Copied because a later setlocale call may overwrite the string it returned.
  std::string saved = previous != nullptr ? previous : "C";
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

}  // namespace com1vask::host
