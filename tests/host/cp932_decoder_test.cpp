/*
 * Checks a decoder for Shift-JIS bytes in two output modes, UTF-8 and pass-through, against one
 * shared table of inputs. Each row goes through a fresh decoder that is given the writes in turn
 * and then finished, once as a single write and once byte by byte, so the result must not depend
 * on where the writes are cut. Two further tests drive the decoder by hand to see the lead byte it
 * holds between writes and what finishing does with it. The last one sweeps the high byte values
 * and searches both outputs for 8-bit control codes.
 */
#include "platform/host/cp932_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace com1vask::host {
namespace {

// U+FFFD in UTF-8, expected in place of input that gives no character.
const std::string kFFFD = "\xEF\xBF\xBD";

struct DecodeCase {
  const char* name;
  std::string input;
  std::string utf8;  // what the UTF-8 console gets
  std::string raw;   // what the pass-through console gets
};

// Built at the first call and kept for the whole run, so the returned reference stays valid. In
// the row 82 82 A0 the first two bytes form a full-width b, which leaves A0 alone: a replacement
// in UTF-8, the bare byte in raw mode.
const std::vector<DecodeCase>& cases() {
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

// finish() has to follow the last write, or a lead byte still held there would never reach the
// output.
std::string decode_all(Cp932Decoder::Mode mode, const std::vector<std::string>& writes) {
  Cp932Decoder d(mode);
  std::string out;
  for (const std::string& w : writes) d.decode(w, out);
  d.finish(out);
  return out;
}

TEST(Cp932Decoder, WholeWrites) {
  for (const DecodeCase& c : cases()) {
    EXPECT_EQ(decode_all(Cp932Decoder::Mode::utf8, {c.input}), c.utf8) << c.name;
    EXPECT_EQ(decode_all(Cp932Decoder::Mode::raw, {c.input}), c.raw) << c.name;
  }
}

TEST(Cp932Decoder, ByteAtATimeWritesDecodeAsAWhole) {
  for (const DecodeCase& c : cases()) {
    std::vector<std::string> writes;
    // Builds a string of one byte, so 95 5C comes as two writes and the 5C must join the held 95
    // instead of coming out as a backslash.
    for (char b : c.input) writes.emplace_back(1, b);
    EXPECT_EQ(decode_all(Cp932Decoder::Mode::utf8, writes), c.utf8) << c.name;
    EXPECT_EQ(decode_all(Cp932Decoder::Mode::raw, writes), c.raw) << c.name;
  }
}

TEST(Cp932Decoder, ALeadByteWaitsForTheNextWrite) {
  Cp932Decoder d(Cp932Decoder::Mode::utf8);
  std::string out;
  d.decode("A\x82", out);
  EXPECT_EQ(out, "A");
  EXPECT_TRUE(d.pending());
  d.decode("\xA0", out);
  EXPECT_EQ(out, "A\xE3\x81\x82");
  EXPECT_FALSE(d.pending());
}

TEST(Cp932Decoder, AHalfCharacterAtTheEndBecomesOneReplacement) {
  Cp932Decoder d(Cp932Decoder::Mode::utf8);
  std::string out;
  d.decode("\x82", out);
  d.finish(out);
  EXPECT_EQ(out, kFFFD);
  // Nothing is held any more, so a second finish() must add nothing.
  d.finish(out);
  EXPECT_EQ(out, kFFFD);
}

TEST(Cp932Decoder, NoByteValueEverGivesAC1Control) {
  // Neither console may receive an 8-bit control (0x80..0x9F in raw mode, U+0080..U+009F
  // encoded as C2 80..C2 9F in UTF-8), whatever the device sends.
  for (int a = 0x80; a < 0x100; ++a) {
    // -1 means no second byte, which leaves the first one alone at the end of the input. The
    // others lie in and around the trail ranges 40..7E and 80..FC.
    for (int b : {-1, 0x20, 0x40, 0x5B, 0x7F, 0x80, 0x9B, 0xA0, 0xFC, 0xFF}) {
      std::string in(1, static_cast<char>(a));
      if (b >= 0) in.push_back(static_cast<char>(b));
      std::string utf8 = decode_all(Cp932Decoder::Mode::utf8, {in});
      // Written as i + 1 < size() because size() - 1 would wrap round on an empty string.
      for (std::size_t i = 0; i + 1 < utf8.size(); ++i) {
        auto u0 = static_cast<unsigned char>(utf8[i]);
        auto u1 = static_cast<unsigned char>(utf8[i + 1]);
        EXPECT_FALSE(u0 == 0xC2 && u1 >= 0x80 && u1 <= 0x9F) << std::hex << a << " " << b;
      }
      std::string raw = decode_all(Cp932Decoder::Mode::raw, {in});
      // A C1 byte may only stand inside a complete double-byte character.
      for (std::size_t i = 0; i < raw.size(); ++i) {
        auto r = static_cast<unsigned char>(raw[i]);
        bool lead = (r >= 0x81 && r <= 0x9F) || (r >= 0xE0 && r <= 0xFC);
        // Reads the output as a double-byte console would. The pair 81 9B is stepped over as one
        // character, though 9B alone would be a control; an 81 with no trail byte after it falls
        // through to the check and fails.
        if (lead && i + 1 < raw.size()) {
          auto t = static_cast<unsigned char>(raw[i + 1]);
          if ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC)) {
            ++i;
            continue;
          }
        }
        EXPECT_FALSE(r >= 0x80 && r <= 0x9F) << std::hex << a << " " << b;
      }
    }
  }
}

}  // namespace
}  // namespace com1vask::host
