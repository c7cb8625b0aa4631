// Code page 932 (Shift-JIS with the Windows extensions) as the console shows it.
//
// utf8: every character decoded to UTF-8 with glibc's iconv "CP932". A lead byte at the
//   end of one call waits for the next, so text written a byte at a time decodes as a
//   whole. A byte that starts no valid character becomes one U+FFFD and only that byte is
//   skipped (a bad trail byte is then read again on its own).
// raw: the bytes pass unchanged for a terminal that shows code page 932 itself, except a
//   byte 0x80..0x9F that is not the lead of a complete double-byte character, which
//   becomes "?" so that no 8-bit C1 control reaches the terminal.
// ASCII (and every control byte) always passes unchanged.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace com1vask::host {

class Cp932Decoder {
 public:
  enum class Mode { utf8, raw };
  explicit Cp932Decoder(Mode mode);
  ~Cp932Decoder();
  Cp932Decoder(const Cp932Decoder&) = delete;
  Cp932Decoder& operator=(const Cp932Decoder&) = delete;

  // Appends the decoded form of `bytes` to `out`.
  void decode(std::string_view bytes, std::string& out);
  // A lead byte still waiting is decoded as invalid (the end of the output).
  void finish(std::string& out);
  bool pending() const { return lead_ != 0; }
  Mode mode() const { return mode_; }

 private:
  void single(std::uint8_t b, std::string& out);
  bool pair(std::uint8_t lead, std::uint8_t trail, std::string& out);
  bool convert(const char* in, std::size_t length, std::string& out);
  void invalid(std::uint8_t b, std::string& out);

  Mode mode_;
  iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
  std::uint8_t lead_ = 0;  // a lead byte waiting for its trail byte, 0 when none
};

// True when the locale's character set (LC_CTYPE from the environment) is UTF-8.
bool locale_is_utf8();

}  // namespace com1vask::host
