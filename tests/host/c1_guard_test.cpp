#include "platform/host/terminal/c1_guard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace com1vask::host {
namespace {

std::string guarded(C1Guard::Charset charset, const std::string& text) {
  C1Guard g(charset);
  std::string out = text;
  g.apply(out, 0);
  g.finish(out);
  return out;
}

// True when some byte 80..9F could act as a C1 control on a terminal of `charset`.
bool has_c1(C1Guard::Charset charset, std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if (charset == C1Guard::Charset::utf8) {
      if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
          static_cast<unsigned char>(s[i + 1]) <= 0x9F)
        return true;
    } else if (charset == C1Guard::Charset::eight_bit && b >= 0x80 && b <= 0x9F) {
      return true;
    }
  }
  return false;
}

TEST(C1Guard, ControlsNeverPassAndTextDoes) {
  using C = C1Guard::Charset;
  struct {
    const char* name;
    C charset;
    std::string input, expected;
  } table[] = {
      {"UTF-8 CSI dropped whole", C::utf8, "a\xC2\x9B" "6nb", "a6nb"},
      {"UTF-8 NEL and DCS dropped", C::utf8, "\xC2\x85\xC2\x90x", "x"},
      {"UTF-8 text kept", C::utf8, "h\xC3\xA9llo \xE2\x94\x80 \xE6\x97\xA5\xC2\xA0", "h\xC3\xA9llo \xE2\x94\x80 \xE6\x97\xA5\xC2\xA0"},
      {"UTF-8 stray 9B dropped", C::utf8, "a\x9B" "c", "ac"},
      {"UTF-8 continuation 9B kept", C::utf8, "\xE6\x9B\xB8", "\xE6\x9B\xB8"},
      {"8-bit CSI becomes ?", C::eight_bit, "\x9B" "c\x90q\x9C", "?c?q?"},
      {"8-bit Latin-1 text kept", C::eight_bit, "caf\xE9 \xA0", "caf\xE9 \xA0"},
      {"Shift-JIS kanji with C1 lead kept", C::shift_jis, "\x93\xFA\x96\x7B", "\x93\xFA\x96\x7B"},
      {"Shift-JIS C1 trail kept", C::shift_jis, "\x82\x9F", "\x82\x9F"},
      {"Shift-JIS lead without trail", C::shift_jis, "\x9B\x1B", "?\x1B"},
      {"Shift-JIS 80 is never a lead", C::shift_jis, "\x80" "a", "?a"},
      {"Shift-JIS lead at the very end", C::shift_jis, "a\x9B", "a?"},
      // Every valid pair passes whole, whatever its bytes: the lead 81..9F and E0..FC,
      // the trail 40..7E and 80..FC, C1 bytes and ESC-like trails included.
      {"Shift-JIS pair of two C1 bytes", C::shift_jis, "\x81\x80\x9F\x9F", "\x81\x80\x9F\x9F"},
      {"Shift-JIS pairs at the edges", C::shift_jis, "\x81\x40\xFC\xFC\xE0\x7E", "\x81\x40\xFC\xFC\xE0\x7E"},
      {"Shift-JIS pair after a stray C1 byte", C::shift_jis, "\x80\x93\xFA", "?\x93\xFA"},
      {"Shift-JIS a lead taken as a trail", C::shift_jis, "\x81\x81\x40", "\x81\x81" "@"},
  };
  for (const auto& row : table) {
    EXPECT_EQ(guarded(row.charset, row.input), row.expected) << row.name;
  }
}

TEST(C1Guard, APairSplitAcrossWritesIsJudgedWhole) {
  C1Guard utf8(C1Guard::Charset::utf8);
  std::string out = "a\xC2";
  utf8.apply(out, 0);
  out += "\x9B" "b\xC2";
  utf8.apply(out, 1);
  out += "\xA9";
  utf8.apply(out, 2);
  EXPECT_EQ(out, "ab\xC2\xA9");

  C1Guard sjis(C1Guard::Charset::shift_jis);
  std::string text = "x\x93";
  sjis.apply(text, 0);
  EXPECT_EQ(text, "x");  // the lead waits for its trail
  text += "\xFA";
  sjis.apply(text, 1);
  EXPECT_EQ(text, "x\x93\xFA");
}

TEST(C1Guard, NoByteSequenceLetsAControlThrough) {
  for (C1Guard::Charset charset : {C1Guard::Charset::utf8, C1Guard::Charset::eight_bit}) {
    std::uint32_t x = 99;
    for (int round = 0; round < 2000; ++round) {
      C1Guard g(charset);
      std::string out;
      for (int piece = 0; piece < 8; ++piece) {
        const std::size_t from = out.size();
        for (int i = 0; i < 5; ++i) {
          x = x * 1103515245 + 12345;
          static const unsigned char bytes[] = {0xC2, 0x9B, 0x85, 0xA0, 0xE6, 0x41, 0x80, 0x9F, 0xBF};
          out.push_back(static_cast<char>(bytes[(x >> 16) % sizeof bytes]));
        }
        g.apply(out, from);
      }
      g.finish(out);
      ASSERT_FALSE(has_c1(charset, out)) << round;
    }
  }
}

TEST(C1Guard, ShiftJisNeverSplitsAPairWhereverTheWritesEnd) {
  // The program's texts a byte at a time, as they reach the console, and in two pieces cut
  // everywhere: the bytes come out as they went in.
  const std::string text = "\x83\x60\x83\x83\x83\x43\x83\x8B\x83\x68\x81\x40\x96\x7B\x9F\x9F";
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    C1Guard g(C1Guard::Charset::shift_jis);
    std::string out = text.substr(0, cut);
    g.apply(out, 0);
    const std::size_t from = out.size();
    out += text.substr(cut);
    g.apply(out, from);
    g.finish(out);
    EXPECT_EQ(out, text) << "cut at " << cut;
  }
}

TEST(C1Guard, ARawConsoleKeepsPairsUnlessTheLocaleIsAnotherEightBitSet) {
  // This machine's locales: C and POSIX are ASCII, a name that is not installed reads as
  // ASCII too, C.UTF-8 takes no 8-bit controls: code page 932 pairs pass on each.
  for (const char* lang : {"C", "POSIX", "ja_JP.SJIS", "C.UTF-8"}) {
    const char* old = std::getenv("LC_ALL");
    const std::string saved = old != nullptr ? old : "";
    ::setenv("LC_ALL", lang, 1);
    EXPECT_EQ(console_guard_charset(false), C1Guard::Charset::shift_jis) << lang;
    EXPECT_EQ(console_guard_charset(true), C1Guard::Charset::utf8) << lang;
    if (old != nullptr) ::setenv("LC_ALL", saved.c_str(), 1);
    else ::unsetenv("LC_ALL");
  }
}

}  // namespace
}  // namespace com1vask::host
