// The platform's printf formatting: the same text and length as the C library's, with
// "\n" stored as CR LF where asked.
#include <gtest/gtest.h>

#include <cstdarg>
#include <climits>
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

// Every conversion the fast path takes, with each flag and width form, over edge values:
// the same text and length as the C library's.
TEST(PrintfFormat, TheFastPathMatchesTheCLibraryForEveryConversionWidthAndEdgeValue) {
  const int ints[] = {0, 1, 9, 10, 99, 100, 255, 999, 1000, -1, -9, -10, -255, 123456789, INT_MAX, INT_MIN};
  const unsigned uints[] = {0u, 1u, 9u, 10u, 15u, 16u, 255u, 256u, 0xABCDu, 0xFFFFFFFFu, 4000000000u};
  const char* int_forms[] = {"%d", "%i", "%1d", "%2d", "%02d", "%3d", "%03d", "%05i", "%10d", "%010d", "%64d", "%064d",
                             "\x1b[%d;%dH"};
  const char* uint_forms[] = {"%u", "%x", "%X", "%02X ", "%02x", "%2X", "%04X", "%08x", "%012u", "%64X", "%064x"};
  for (const char* form : int_forms) {
    for (int v : ints) {
      SCOPED_TRACE(std::string(form) + " " + std::to_string(v));
      SAME_AS_LIBC(form, v, v);
    }
  }
  for (const char* form : uint_forms) {
    for (unsigned v : uints) {
      SCOPED_TRACE(std::string(form) + " " + std::to_string(v));
      SAME_AS_LIBC(form, v);
    }
  }
  for (int c : {0x21, 0x41, 0x7E, 0x20, 0x7F, 0x80, 0xA5, 0xFF}) {
    SCOPED_TRACE(c);
    SAME_AS_LIBC("%c ", c);
    SAME_AS_LIBC("%3c|", c);
    SAME_AS_LIBC("[%64c]", c);
  }
  for (const char* text : {"", "a", "ON  ", "a longer text than most widths here"}) {
    SCOPED_TRACE(text);
    SAME_AS_LIBC("%s", text);
    SAME_AS_LIBC("%8s|", text);
    SAME_AS_LIBC("%64s|", text);
  }
  // The HEX view's own writes have a way of their own: formats that only begin or end like
  // them take the general one, and give the C library's text too.
  for (int v : ints) {
    SCOPED_TRACE(v);
    SAME_AS_LIBC("\x1b[%d;%dH", 25, v);
    SAME_AS_LIBC("\x1b[%d;%dHx", v, 3);
    SAME_AS_LIBC("\x1b[%d;%d", v, v);
    SAME_AS_LIBC("\x1b[%d", v);
    SAME_AS_LIBC("%c", v & 0xFF);
    SAME_AS_LIBC("%c  ", v & 0xFF);
  }
  for (unsigned v : uints) {
    SCOPED_TRACE(v);
    SAME_AS_LIBC("%02X", v);
    SAME_AS_LIBC("%02X  ", v);
  }
  SAME_AS_LIBC(" ");
  SAME_AS_LIBC("%%%d%%", 5);
  SAME_AS_LIBC("%5%|");
}

// What goes to the C library instead (widths over the fast path's, flags, precisions,
// length modifiers, a '%' at the end) still comes out as the C library has it.
TEST(PrintfFormat, WhatTheFastPathLeavesMatchesTooAndLongResultsComeWhole) {
  SAME_AS_LIBC("%65d|%0100X|", -7, 0xBEEFu);
  SAME_AS_LIBC("%+d % d %#x %.2d %hhd %lld", 5, 6, 255u, 3, 300, 1LL << 40);
  const std::string wide(300, 'w');
  const Formatted a = ours(false, "<%s>%s<%s>", wide.c_str(), wide.c_str(), wide.c_str());
  EXPECT_EQ(a.text, "<" + wide + ">" + wide + "<" + wide + ">");
  EXPECT_EQ(a.length, 904);
  const Formatted c = ours(true, "%-600s|\n", "y");  // longer than the C library path's small buffer
  EXPECT_EQ(c.text, "y" + std::string(599, ' ') + "|\r\n");
  EXPECT_EQ(c.length, 602);
}

ShortText short_text(char* buf, bool crlf, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const ShortText t = format_short(buf, crlf, fmt, ap);
  va_end(ap);
  return t;
}

// The HEX view's writes put straight into a caller's buffer: what format_into appends, at
// widest values too; any other format is left alone.
TEST(PrintfFormat, TheHexViewsWritesGoIntoAShortBufferAsIntoAString) {
  char buf[kShortText];
  for (int v : {0, 9, 10, 99, 100, 999, -1, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(v);
    const ShortText t = short_text(buf, true, "\x1b[%d;%dH", v, v);
    const Formatted f = libc("\x1b[%d;%dH", v, v);
    EXPECT_EQ(std::string(buf, t.size), f.text);
    EXPECT_EQ(t.count, f.length);
  }
  for (unsigned v : {0u, 0xAu, 0xFFu, 0x100u, 0xFFFFFFFFu}) {
    const ShortText t = short_text(buf, true, "%02X ", v);
    EXPECT_EQ(std::string(buf, t.size), libc("%02X ", v).text) << v;
    EXPECT_EQ(t.count, libc("%02X ", v).length) << v;
  }
  const ShortText c = short_text(buf, true, "%c ", '\n');
  EXPECT_EQ(std::string(buf, c.size), "\r\n ");
  EXPECT_EQ(c.count, 2);
  const ShortText line_end = short_text(buf, true, "\n");
  EXPECT_EQ(std::string(buf, line_end.size), "\r\n");
  EXPECT_EQ(line_end.count, 1) << "the length before CR LF, as printf returns";
  const ShortText binary = short_text(buf, false, "\n");
  EXPECT_EQ(std::string(buf, binary.size), "\n");
  EXPECT_EQ(binary.count, 1);
  const ShortText none = short_text(buf, true, " ");  // a byte with no character to show
  EXPECT_EQ(std::string(buf, none.size), libc(" ").text);
  EXPECT_EQ(none.count, libc(" ").length);
  for (const char* other : {"%c", "%02X", "\x1b[%d;%dHx", "\x1b[%d", "%d", "  ", " x", ""})
    EXPECT_EQ(short_text(buf, true, other, 1, 2).count, -1) << other;
}

// Every row, column and byte the HEX view can write, and past them, as the C library puts it.
TEST(PrintfFormat, TheHexViewsWritesMatchTheCLibraryAcrossEveryRowColumnAndByte) {
  char buf[kShortText];
  for (int v = -12; v <= 1200; ++v) {
    const ShortText t = short_text(buf, true, "\x1b[%d;%dH", v, 1200 - v);
    ASSERT_EQ(std::string(buf, t.size), libc("\x1b[%d;%dH", v, 1200 - v).text) << v;
    ASSERT_EQ(t.count, libc("\x1b[%d;%dH", v, 1200 - v).length) << v;
  }
  for (unsigned v = 0; v <= 0x1100; ++v) {
    const ShortText t = short_text(buf, true, "%02X ", v);
    ASSERT_EQ(std::string(buf, t.size), libc("%02X ", v).text) << v;
    ASSERT_EQ(t.count, libc("%02X ", v).length) << v;
  }
}

// A write is called plain only when its bytes need no console filtering: printable ASCII,
// CR, LF and cursor positions of digits.
TEST(PrintfFormat, TheHexViewsWritesAreCalledPlainOnlyWhenTheyHoldNoOtherByte) {
  char buf[kShortText];
  struct Case {
    ShortText t;
    bool plain;
  };
  const Case cases[] = {
      {short_text(buf, true, "\x1b[%d;%dH", 25, 56), true},
      {short_text(buf, true, "\x1b[%d;%dH", 0, 0), true},
      {short_text(buf, true, "\x1b[%d;%dH", INT_MAX, 1), true},
      {short_text(buf, true, "\x1b[%d;%dH", -1, 4), false},
      {short_text(buf, true, "\x1b[%d;%dH", 25, INT_MIN), false},
      {short_text(buf, true, "%02X ", 0xFFu), true},
      {short_text(buf, true, "%02X ", 0xFFFFFFFFu), true},
      {short_text(buf, true, "%c ", 'A'), true},
      {short_text(buf, true, "%c ", ' '), true},
      {short_text(buf, true, "%c ", '~'), true},
      {short_text(buf, true, "%c ", '\n'), true},
      {short_text(buf, true, "%c ", '\r'), true},
      {short_text(buf, true, "%c ", 0x7F), false},
      {short_text(buf, true, "%c ", 0x1B), false},
      {short_text(buf, true, "%c ", 0x05), false},
      {short_text(buf, true, "%c ", 0x85), false},
      {short_text(buf, true, "%c ", 0xE3), false},
      {short_text(buf, true, "%c ", 0), false},
      {short_text(buf, true, "\n"), true},
      {short_text(buf, true, " "), true},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].t.plain, cases[i].plain) << "case " << i;
}

int append(std::string& out, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = format_into(out, false, fmt, ap);
  va_end(ap);
  return n;
}

TEST(PrintfFormat, AppendsToWhatTheStringHolds) {
  std::string out = "kept";
  EXPECT_EQ(append(out, "%02X ", 0x5A), 3);
  EXPECT_EQ(append(out, "%.1f", 0.5), 3);
  EXPECT_EQ(append(out, "%c", 'z'), 1);
  EXPECT_EQ(out, "kept5A 0.5z");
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
  const Formatted plain = ours(true, "x\ny");  // text alone, but for its "\n"
  EXPECT_EQ(plain.text, "x\r\ny");
  EXPECT_EQ(plain.length, 3);
  EXPECT_EQ(ours(false, "x\ny").text, "x\ny");
  EXPECT_EQ(ours(true, " ").text, " ");
  const Formatted hex_char = ours(true, "%c ", '\n');  // the HEX view's own form
  EXPECT_EQ(hex_char.text, "\r\n ");
  EXPECT_EQ(hex_char.length, 2);
  EXPECT_EQ(ours(false, "%c ", '\n').text, "\n ");
  const Formatted lone = ours(true, "%c", '\n');  // the key loop's and the log's own form
  EXPECT_EQ(lone.text, "\r\n");
  EXPECT_EQ(lone.length, 1);
}

}  // namespace
}  // namespace com1vask::platform
