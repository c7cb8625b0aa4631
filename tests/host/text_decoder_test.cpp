/*
 * Runs byte strings through TextDecoder and compares what a console would get: in mixed mode UTF-8
 * where the bytes form it and code page 932 elsewhere, in cp932 mode code page 932 throughout, in
 * raw mode the bytes themselves with '?' for a stray one in 0x80..0x9F. The helper decode_all
 * gives one decoder a list of writes and then finishes it, so the same input can be tried whole
 * and cut at each byte. Tests that look at the state between writes drive a decoder directly: the
 * converter's late loading, the held-back character and a repeated finish.
 */
#include "platform/host/terminal/text_decoder.h"

#include <gtest/gtest.h>

#include <fstream>

#include <string>
#include <vector>

#include "printer/messages.h"

namespace com1vask::host {
namespace {

// U+FFFD in UTF-8, expected in mixed and cp932 mode for what gives no character. Raw mode has no
// such sign and uses '?' instead.
const std::string kFFFD = "\xEF\xBF\xBD";

using Mode = TextDecoder::Mode;

// Code page 932 text: mixed and cp932 decode it alike, since none of it is UTF-8.
struct DecodeCase {
  const char* name;
  std::string input;
  std::string utf8;  // what a UTF-8 console gets (mixed and cp932)
  std::string raw;   // what the pass-through console gets
};

const std::vector<DecodeCase>& cases() {
  // Raw mode pairs bytes by their ranges, not by the table of assigned characters: 85 40 is
  // unassigned, so the UTF-8 columns show U+FFFD and '@', yet raw passes both bytes. A lead byte
  // without a trail, as in 82 0D, becomes '?' and the CR survives. In 82 82 A0 the first two bytes
  // pair to U+FF42, which leaves A0 alone: U+FFFD in UTF-8, unchanged in raw since it lies above
  // 0x9F.
  static const std::vector<DecodeCase> c{
      {"ASCII and controls", "AB\r\n\x1B[0m", "AB\r\n\x1B[0m", "AB\r\n\x1B[0m"},
      {"hiragana a", "\x82\xA0", "\xE3\x81\x82", "\x82\xA0"},
      {"full-width space", "\x81\x40", "\xE3\x80\x80", "\x81\x40"},
      {"kanji with a 0x5C trail", "\x95\x5C", "\xE8\xA1\xA8", "\x95\x5C"},
      {"half-width katakana", "\xB1", "\xEF\xBD\xB1", "\xB1"},
      {"NEC row 13 circled one", "\x87\x40", "\xE2\x91\xA0", "\x87\x40"},
      {"IBM extension", "\xFA\x40", "\xE2\x85\xB0", "\xFA\x40"},
      {"backslash and tilde stay ASCII", "\\~", "\\~", "\\~"},
      {"lone 0x80", "\x80" "A", kFFFD + "A", "?A"},
      {"lone 0xA0", "\xA0", kFFFD, "\xA0"},
      {"0xFD 0xFE 0xFF", "\xFD\xFE\xFF", kFFFD + kFFFD + kFFFD, "\xFD\xFE\xFF"},
      {"lead then ASCII control", "\x82\r", kFFFD + "\r", "?\r"},
      {"lead then ESC keeps the sequence", "\x88\x1B[m", kFFFD + "\x1B[m", "?\x1B[m"},
      {"unassigned pair: only the lead is skipped", "\x85\x40", kFFFD + "@", "\x85\x40"},
      {"a lead byte is a trail byte too: pairs form greedily", "\x82\x82\xA0",
       "\xEF\xBD\x82" + kFFFD, "\x82\x82\xA0"},
      {"a text from the program",
       "\x83\x60\x83\x83\x83\x43\x83\x8B\x83\x68",  // "チャイルド"
       "\xE3\x83\x81\xE3\x83\xA3\xE3\x82\xA4\xE3\x83\xAB\xE3\x83\x89",
       "\x83\x60\x83\x83\x83\x43\x83\x8B\x83\x68"},
  };
  return c;
}

// One decoder takes the whole list, so a character begun in one write can end in the next. Without
// the finish a trailing half would stay held back and be absent from the result: {"\x82"} gives
// U+FFFD only because of it.
std::string decode_all(Mode mode, const std::vector<std::string>& writes) {
  TextDecoder d(mode);
  std::string out;
  for (const std::string& w : writes) d.decode(w, out);
  d.finish(out);
  return out;
}

// The hardest cut for the decoder: no multi-byte character arrives whole. An empty input gives no
// writes.
std::vector<std::string> bytes_one_by_one(const std::string& input) {
  std::vector<std::string> writes;
  for (char b : input) writes.emplace_back(1, b);
  return writes;
}

TEST(TextDecoder, Cp932TextInEveryMode) {
  for (const DecodeCase& c : cases()) {
    // How the device's output is cut into writes must not show, so both forms are held to the same
    // expected text.
    for (const auto& writes : {std::vector<std::string>{c.input}, bytes_one_by_one(c.input)}) {
      EXPECT_EQ(decode_all(Mode::mixed, writes), c.utf8) << c.name << " in " << writes.size() << " writes";
      EXPECT_EQ(decode_all(Mode::cp932, writes), c.utf8) << c.name << " in " << writes.size() << " writes";
      EXPECT_EQ(decode_all(Mode::raw, writes), c.raw) << c.name << " in " << writes.size() << " writes";
    }
  }
}

// The code page's converter (glibc's module) is loaded at the first character that needs it:
// ASCII alone, as a start-up screen is, never waits for it.
TEST(TextDecoder, TheConverterIsLoadedAtTheFirstCharacterThatNeedsIt) {
  // Reads the process's mappings afresh at each call, so calls before and after a decode can be
  // compared.
  const auto loaded = [] {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
      if (line.find("/CP932.so") != std::string::npos) return true;
    return false;
  };
  // Mappings belong to the whole process, so the later checks mean something only if nothing run
  // earlier in it has left the module loaded.
  ASSERT_FALSE(loaded()) << "loaded before this test";
  TextDecoder decoder(Mode::mixed);
  std::string out;
  decoder.decode("COM1 Vask ~~~\r\n", out);
  EXPECT_FALSE(loaded());
  decoder.decode("\x82\xa0", out);  // HIRAGANA LETTER A
  EXPECT_EQ(out, "COM1 Vask ~~~\r\n\u3042");
  EXPECT_TRUE(loaded());
}

// Where the modes part: text that is (or looks like) UTF-8.
struct MixedCase {
  const char* name;
  std::string input;
  std::string mixed;
  std::string cp932;
  std::string raw;
};

TEST(TextDecoder, Utf8IsShownAsItIsAndOtherBytesAsCp932) {
  const std::string hello_utf8 = "h\xC3\xA9llo \xE2\x94\x80 \xE6\x97\xA5\xE6\x9C\xAC";  // héllo ─ 日本
  const std::string hello_cp932 = "hello \x84\x9F \x93\xFA\x96\x7B";                   // hello ─ 日本
  // The cp932 column follows from pairing greedily. In F0 9F 98 80 the pair F0 9F is U+E05E; 98 80
  // is unassigned, so 98 gives one U+FFFD and 80 another. Raw passes those four bytes because both
  // pairs fit the ranges. C2 9B is valid UTF-8 for the control U+009B, so mixed replaces it as one
  // character, with a single U+FFFD.
  const MixedCase cases[] = {
      {"UTF-8 text", hello_utf8, hello_utf8,
       "h\uFF83\uFF69llo \u7B0F" + kFFFD + " \u8B4C\uFF65\u8B5B\uFF6C",  // the familiar mojibake
       "h\xC3\xA9llo \xE2\x94? \xE6\x97\xA5\xE6\x9C\xAC"},  // E2 94 is a pair; 80 alone is no character
      {"code page 932 text", hello_cp932, "hello \u2500 \u65E5\u672C", "hello \u2500 \u65E5\u672C", hello_cp932},
      {"both in one line", "\xE6\x97\xA5=\x93\xFA", "\u65E5=\u65E5", "\u8B4C\uFF65=\u65E5",
       "\xE6\x97\xA5=\x93\xFA"},
      {"four-byte character", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", "\uE05E" + kFFFD + kFFFD,
       "\xF0\x9F\x98\x80"},
      {"U+00A0 is no control", "\xC2\xA0", "\xC2\xA0", "\uFF82" + kFFFD, "\xC2\xA0"},
      {"UTF-8 CSI is no control", "\xC2\x9B" "1m", kFFFD + "1m", "\uFF82" + kFFFD + "1m", "\xC2?1m"},
      {"a UTF-8 start cut by ASCII is code page 932", "\xC3x", "\uFF83x", "\uFF83x", "\xC3x"},
      {"an overlong form is no UTF-8", "\xC0\xAF", "\uFF80\uFF6F", "\uFF80\uFF6F", "\xC0\xAF"},
      {"where both fit, UTF-8 wins", "\xC3\xB1", "\u00F1", "\uFF83\uFF71", "\xC3\xB1"},
      {"a lone continuation byte", "\x80\xBF", kFFFD + "\uFF7F", kFFFD + "\uFF7F", "?\xBF"},
  };
  for (const MixedCase& c : cases) {
    for (const auto& writes : {std::vector<std::string>{c.input}, bytes_one_by_one(c.input)}) {
      EXPECT_EQ(decode_all(Mode::mixed, writes), c.mixed) << c.name << " in " << writes.size() << " writes";
      EXPECT_EQ(decode_all(Mode::cp932, writes), c.cp932) << c.name << " in " << writes.size() << " writes";
      EXPECT_EQ(decode_all(Mode::raw, writes), c.raw) << c.name << " in " << writes.size() << " writes";
    }
  }
}

TEST(TextDecoder, EveryJapaneseTextOfTheProgramShowsUnderTheDefault) {
  namespace t = printer_text;
  struct Text {
    const char* name;
    std::string bytes;
    std::string shown;
  };
  // Some literals are split, as in "\x83" "C", because a hex escape takes in every hex digit after
  // it: unsplit, the C would become part of the number.
  const Text texts[] = {
      {"timed out", t::TIMED_OUT, "\x1B[0;40;33;1m\nプリンタがデータを受け付けなくなりました！"},
      {"cancel question", t::CANCEL_QUESTION, "\x1B[0;40;32;1m  印字を中止しますか？\u3000(Y/N)"},
      {"not connected", t::NOT_CONNECTED, "\x1B[0;40;33;1m  プリンタが接続されていません！"},
      {"no paper", t::NO_PAPER,
       "\x1B[0;40;33;1m  紙がありません！\u3000紙を補給してからＲＥＴキーを押して下さい。（中止はＥＳＣ）"},
      {"not ready", t::NOT_READY, "\x1B[0;40;33;1m\nプリンタの準備ができていません！\u3000ＲＥＴキーを押して下さい。"},
      {"cannot use", t::CANNOT_USE, "\x1B[0;40;33;1m\nプリンタが使用できません！\u3000ＲＥＴキーを押して下さい。"},
      // The two notices around the child shell (the terminal's key loop). Like every text of
      // the program they start with their colour, so a device's cut UTF-8 character before
      // one never joins its first byte.
      {"shell start",
       "\x1B[0;40;33;1m\n\x83`\x83\x83\x83" "C\x83\x8B\x83h\x83v\x83\x8D\x83Z\x83X\x82\xC5 command.com "
       "\x82\xF0\x8BN\x93\xAE\x82\xB5\x82\xDC\x82\xB7\x81" "B\x81@exit "
       "\x82\xC5\x96\xDF\x82\xE8\x82\xDC\x82\xB7\x81" "B",
       "\x1B[0;40;33;1m\nチャイルドプロセスで command.com を起動します。\u3000exit で戻ります。"},
      {"shell back",
       "\x1B[0;40;33;1m\r\x83`\x83\x83\x83" "C\x83\x8B\x83h\x83v\x83\x8D\x83Z\x83X\x82\xA9\x82\xE7"
       "\x95\x9C\x8B" "A\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81" "B",
       "\x1B[0;40;33;1m\rチャイルドプロセスから復帰しました。"},
  };
  for (const Text& text : texts) {
    // Whole, a byte at a time, and right after a device's cut UTF-8 character.
    EXPECT_EQ(decode_all(Mode::mixed, {text.bytes}), text.shown) << text.name;
    EXPECT_EQ(decode_all(Mode::mixed, bytes_one_by_one(text.bytes)), text.shown) << text.name;
    // E2 94 could still become a three-byte UTF-8 character, so it is held until ESC rules that
    // out and it is read as the code page 932 pair U+7B0F. Had the text begun with 83 instead, E2
    // 94 83 would have come out as U+2503 and the text lost its first byte.
    EXPECT_EQ(decode_all(Mode::mixed, {"\xE2\x94", text.bytes}), "\u7B0F" + text.shown) << text.name;
    EXPECT_EQ(decode_all(Mode::cp932, {text.bytes}), text.shown) << text.name;
  }
}

// A character cut between writes is held back, shown whole once its last byte comes.
TEST(TextDecoder, ACutCharacterWaitsForTheNextWrite) {
  const struct {
    const char* name;
    std::vector<std::string> writes;  // the last one completes the character
    std::string shown;
  } cases[] = {
      {"UTF-8 in three writes", {"A\xE2", "\x94", "\x80"}, "A\xE2\x94\x80"},
      {"code page 932 lead byte", {"A\x82", "\xA0"}, "A\xE3\x81\x82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextDecoder d(Mode::mixed);
    std::string out;
    // Stops one short of the end, leaving the completing write for after the checks on the waiting
    // state.
    for (std::size_t i = 0; i + 1 < c.writes.size(); ++i) d.decode(c.writes[i], out);
    // E2 94 is also a complete code page 932 pair, but mixed mode must not show it while a third
    // byte could make it UTF-8.
    EXPECT_EQ(out, "A");
    EXPECT_TRUE(d.pending());
    d.decode(c.writes.back(), out);
    EXPECT_EQ(out, c.shown);
    EXPECT_FALSE(d.pending());
  }
}

TEST(TextDecoder, Utf8LengthKnowsValidFormsPrefixesAndNonStarts) {
  const struct {
    std::string bytes;
    // Bytes in the character at the start, 0 for a valid beginning that needs more bytes, -1 where
    // no UTF-8 character can start. The rows sit on the limits: F4 8F BF BF is U+10FFFF and counts
    // 4, F4 90 80 80 lies beyond it; E0 9F BF is overlong and ED A0 80 a surrogate.
    int length;
  } cases[] = {
      {"A", 1},           {"\xC2\x80", 2},       {"\xDF\xBF", 2},        {"\xE0\xA0\x80", 3},
      {"\xEF\xBF\xBF", 3}, {"\xF0\x90\x80\x80", 4}, {"\xF4\x8F\xBF\xBF", 4}, {"\xE2", 0},
      {"\xE2\x94", 0},    {"\xF0\x9F\x98", 0},  {"\x80", -1},          {"\xC1\xBF", -1},
      {"\xE0\x9F\xBF", -1}, {"\xED\xA0\x80", -1}, {"\xF4\x90\x80\x80", -1}, {"\xF5", -1},
      {"\xE2x", -1},       {"\xE2\x94x", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_length(c.bytes), c.length) << testing::PrintToString(c.bytes);
}

TEST(TextDecoder, AHalfCharacterAtTheEndBecomesOneReplacement) {
  TextDecoder d(Mode::mixed);
  std::string out;
  d.decode("\x82", out);
  d.finish(out);
  EXPECT_EQ(out, kFFFD);
  // The first finish must also clear the held byte, or this one would add a second replacement.
  d.finish(out);
  EXPECT_EQ(out, kFFFD);
}

TEST(TextDecoder, NoByteValueEverGivesAC1Control) {
  // No console may receive an 8-bit control (0x80..0x9F outside a character in raw mode,
  // U+0080..U+009F encoded as C2 80..C2 9F in UTF-8), whatever the device sends.
  for (int a = 0x80; a < 0x100; ++a) {
    // -1 stands for no byte, so inputs of one, two and three bytes are covered. The values lie at
    // or near the edges of the trail, control and UTF-8 ranges.
    for (int b : {-1, 0x20, 0x40, 0x5B, 0x7F, 0x80, 0x9B, 0x9F, 0xA0, 0xBF, 0xC2, 0xE2, 0xFC, 0xFF}) {
      for (int c : {-1, 0x80, 0x9B}) {
        std::string in(1, static_cast<char>(a));
        if (b >= 0) in.push_back(static_cast<char>(b));
        if (b >= 0 && c >= 0) in.push_back(static_cast<char>(c));
        for (Mode mode : {Mode::mixed, Mode::cp932}) {
          const std::string utf8 = decode_all(mode, {in});
          // Looking at neighbouring bytes is enough: C2 is no continuation byte, so in UTF-8 it
          // can only start a character.
          for (std::size_t i = 0; i + 1 < utf8.size(); ++i) {
            // Plain char may be signed, and a negative value would never equal 0xC2, so the check
            // would pass unseen.
            auto u0 = static_cast<unsigned char>(utf8[i]);
            auto u1 = static_cast<unsigned char>(utf8[i + 1]);
            EXPECT_FALSE(u0 == 0xC2 && u1 >= 0x80 && u1 <= 0x9F) << testing::PrintToString(in);
          }
        }
        const std::string raw = decode_all(Mode::raw, {in});
        // A C1 byte may only stand inside a whole double-byte character.
        for (std::size_t i = 0; i < raw.size(); ++i) {
          auto r = static_cast<unsigned char>(raw[i]);
          // Walks from the front in the decoder's own pairing order. For 88 9B the extra step
          // skips the trail, so 9B is not taken for a control; a 9B without a lead before it
          // reaches the check below.
          if (is_cp932_lead(r) && i + 1 < raw.size() && is_cp932_trail(static_cast<unsigned char>(raw[i + 1]))) {
            ++i;
            continue;
          }
          EXPECT_FALSE(r >= 0x80 && r <= 0x9F) << testing::PrintToString(in) << " gave " << testing::PrintToString(raw);
        }
      }
    }
  }
}

}  // namespace
}  // namespace com1vask::host
