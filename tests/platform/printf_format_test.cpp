// The platform's printf formatting: the same text and length as the C library's, with
// "\n" stored as CR LF where asked.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/printf_format.h"

namespace com1vask::platform {
namespace {

struct Formatted {
  std::string text;
  int length;
};

Formatted ours(bool crlf, const char* fmt, ...) {
  Formatted f;
  va_list ap;
  va_start(ap, fmt);
  f.length = format_into(f.text, crlf, fmt, ap);
  va_end(ap);
  return f;
}

Formatted libc(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return {std::string(buf, static_cast<std::size_t>(n)), n};
}

#define SAME_AS_LIBC(...)                        \
  do {                                           \
    const Formatted a = ours(false, __VA_ARGS__); \
    const Formatted b = libc(__VA_ARGS__);       \
    EXPECT_EQ(a.text, b.text) << #__VA_ARGS__;   \
    EXPECT_EQ(a.length, b.length) << #__VA_ARGS__; \
  } while (0)

TEST(PrintfFormat, MatchesTheCLibraryOnWhatTheProgramWrites) {
  SAME_AS_LIBC("plain text");
  SAME_AS_LIBC("%c", 'A');
  SAME_AS_LIBC("%c ", 0xFE);
  SAME_AS_LIBC("%02X ", 0x0A);
  SAME_AS_LIBC("%02X ", 0xFF);
  SAME_AS_LIBC("\x1b[%d;%dH", 25, 56);
  SAME_AS_LIBC("%s|%5s|%-5s|", "ab", "cd", "ef");  // '-' goes through the C library
  SAME_AS_LIBC("%d %i %u %x %5d %05d %-3d|", -42, 7, 4000000000u, 0xBEEFu, -12, -12, 3);
  SAME_AS_LIBC("100%% %3c|", 'z');
  SAME_AS_LIBC("%.3f %ld %lu", 3.14159, -5L, 6UL);  // precision, length: the C library
  SAME_AS_LIBC("%s", "");
}

TEST(PrintfFormat, TextModeAndEmbeddedNul) {
  const Formatted lines = ours(true, "a\n%s%c", "b\nc", '\n');
  EXPECT_EQ(lines.text, "a\r\nb\r\nc\r\n");
  EXPECT_EQ(lines.length, 6) << "the length before CR LF, as printf returns";
  const Formatted fallback = ours(true, "%-2s\n", "x");
  EXPECT_EQ(fallback.text, "x \r\n");
  const Formatted nul = ours(false, "%c", 0);
  EXPECT_EQ(nul.text, std::string(1, '\0'));
  EXPECT_EQ(nul.length, 1);
  EXPECT_EQ(ours(false, "%c%c", 'x', 'y').text, "xy");
  const Formatted lone = ours(true, "%c", '\n');  // the key loop's and the log's own form
  EXPECT_EQ(lone.text, "\r\n");
  EXPECT_EQ(lone.length, 1);
}

}  // namespace
}  // namespace com1vask::platform
