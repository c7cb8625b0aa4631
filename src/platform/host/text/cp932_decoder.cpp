/*
 * Converts single code page 932 characters to UTF-8 through iconv, and reads the character set of
 * the environment's locale. The converter owns one iconv descriptor: the first to_utf8() opens it,
 * later calls reuse it and the destructor closes it.
 */
#include "platform/host/text/cp932_decoder.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

namespace com1vask::host {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

}  // namespace

Cp932Converter::Cp932Converter() : cd_(kNoConverter) {}

Cp932Converter::~Cp932Converter() {
  if (cd_ != kNoConverter) iconv_close(cd_);
}

bool Cp932Converter::to_utf8(std::string_view character, std::string& out) {
  if (!opened_) {
    // Set before the attempt, so a failed open is not tried again.
    opened_ = true;
    cd_ = iconv_open("UTF-8", "CP932");
  }
  if (cd_ == kNoConverter || character.empty() || character.size() > 2) return false;
  char in[2];
  std::memcpy(in, character.data(), character.size());
  char buffer[16];
  char* src = in;
  std::size_t src_left = character.size();
  char* dst = buffer;
  std::size_t dst_left = sizeof buffer;
  // Back to the initial shift state, so an earlier failed call cannot affect this character.
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd_, &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1) || src_left != 0)
    return false;
  const std::size_t n = sizeof buffer - dst_left;
  if (n == 0) return false;
  const auto u0 = static_cast<unsigned char>(buffer[0]);
  const auto u1 = n > 1 ? static_cast<unsigned char>(buffer[1]) : 0;
  // U+0085, for example, would be C2 85.
  if (u0 == 0xC2 && u1 >= 0x80 && u1 <= 0x9F) return false;  // a C1 control
  out.append(buffer, n);
  return true;
}

std::string locale_codeset() {
  // The program's own behaviour never depends on the locale; only the console reads it.
  const char* previous = std::setlocale(LC_CTYPE, nullptr);
  // A copy, since the next setlocale() may overwrite the string it returned.
  std::string saved = previous != nullptr ? previous : "C";
  std::string codeset;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    if (const char* c = nl_langinfo(CODESET); c != nullptr) codeset = c;
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return codeset;
}

}  // namespace com1vask::host
