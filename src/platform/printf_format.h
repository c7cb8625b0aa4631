// printf-style formatting for the program's console and stream output, without vsnprintf
// for what the program writes byte by byte ("%c", "%02X ", "\e[%d;%dH", plain text).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace com1vask::platform {

// Appends `fmt` formatted with `ap` to `out`, each "\n" of the result as CR LF when
// `crlf`. Returns what printf returns: the length before that conversion (a "%c" of 0
// counts and is kept), negative on a format error (nothing appended then). Flags other
// than '0', precisions, length modifiers and widths over 64 go through vsnprintf; the
// rest is formatted here, with the same result.
int format_into(std::string& out, bool crlf, const char* fmt, va_list ap);

// The HEX view's writes, the four a received byte ("\x1b[%d;%dH", "%02X ", and "%c " or
// " " where the byte has no character to show) and its line end ("\n"), put at `buf`
// (kShortText bytes) as format_into puts them: the bytes put and what printf returns.
// Count -1, and nothing taken from `ap`, for any other format. A caller may hand the bytes
// on from there, without a string between.
constexpr std::size_t kShortText = 32;
struct ShortText {
  std::size_t size;
  int count;
  // The bytes are printable ASCII, CR, LF and cursor positions of digits: what
  // Console::write_plain_at takes.
  bool plain = false;
};
ShortText format_short(char* buf, bool crlf, const char* fmt, va_list ap);

}  // namespace com1vask::platform
