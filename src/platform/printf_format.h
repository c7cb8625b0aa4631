// printf-style formatting for the program's console and stream output, without vsnprintf
// for what the program writes byte by byte ("%c", "%02X ", "\e[%d;%dH", plain text).
#pragma once

#include <cstdarg>
#include <string>

namespace com1vask::platform {

// Appends `fmt` formatted with `ap` to `out`, each "\n" of the result as CR LF when
// `crlf`. Returns what printf returns: the length before that conversion (a "%c" of 0
// counts and is kept), negative on a format error (nothing appended then). Flags other
// than '0', precisions, length modifiers and widths over 64 go through vsnprintf; the
// rest is formatted here, with the same result.
int format_into(std::string& out, bool crlf, const char* fmt, va_list ap);

}  // namespace com1vask::platform
