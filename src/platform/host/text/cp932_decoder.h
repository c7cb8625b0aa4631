// Code page 932 (Shift-JIS with the Windows extensions): the bytes that start and continue a
// double-byte character, and one character at a time to UTF-8 with glibc's iconv "CP932"
// (not "SHIFT_JIS": CP932 has the NEC and IBM extensions and keeps 0x5C and 0x7E ASCII).
// The console's decoding of whole streams is text_decoder.h.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace com1vask::host {

inline bool is_cp932_lead(std::uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool is_cp932_trail(std::uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

class Cp932Converter {
 public:
  Cp932Converter();
  ~Cp932Converter();
  Cp932Converter(const Cp932Converter&) = delete;
  Cp932Converter& operator=(const Cp932Converter&) = delete;

  // Appends the UTF-8 form of one character (one byte, or a lead and a trail byte) to `out`.
  // False, with nothing appended, when the bytes are no character of the code page, when
  // the character would be a C1 control (U+0080..U+009F), or when the C library has no
  // CP932 converter. The converter is loaded at the first character asked for: loading
  // glibc's module costs a tenth of a millisecond, and a start-up that shows only ASCII
  // does not wait for it.
  bool to_utf8(std::string_view character, std::string& out);

 private:
  iconv_t cd_;
  bool opened_ = false;
};

// The character set of the locale (LC_CTYPE from the environment), e.g. "UTF-8"; the
// process's own locale is left as it was.
std::string locale_codeset();

}  // namespace com1vask::host
