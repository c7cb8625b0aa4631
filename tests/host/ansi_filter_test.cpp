/*
 * Checks which bytes AnsiFilter lets through to a terminal, which it rewrites and which it drops.
 * One table of inputs and expected outputs is run whole, a byte at a time and cut at each inner
 * position, so whatever the filter has half read must survive between calls. A second group holds
 * filter() to the output and state of filter_each(), the byte-by-byte reference. The remaining
 * tests cover endless strings, random noise, the state read through at_exit() and current_sgr(),
 * output without colour, and the choice of colour itself. A filter carries its state from write to
 * write, so each input starts with a fresh one.
 */
#include "platform/host/terminal/ansi_filter.h"

#include <gtest/gtest.h>

#include "support/bytes.h"

#include <string>
#include <vector>

namespace com1vask::host {
namespace {

using com1vask::testing::hex_bytes;

// One row of the shared table. Input and expected are std::string because a row may hold a NUL
// byte or be built at run time; the name is printed when the row fails.
struct FilterCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Built once on the first call and shared by the three tests that follow. Literals such as "\x1B"
// "7" are split because a hex escape takes in every hex digit after it, so "\x1B7" would be read
// as one oversized escape. The text row gives its length, 9, because it contains a NUL that would
// otherwise end it.
const std::vector<FilterCase>& cases() {
  static const std::vector<FilterCase> c{
      // The program's own sequences.
      {"clear also homes", "\x1B[2J", "\x1B[2J\x1B[H"},
      {"position", "\x1B[22;1H", "\x1B[22;1H"},
      {"HVP sent as CUP", "\x1B[5;7f", "\x1B[5;7H"},
      {"colours", "\x1B[0;40;33;1mX\x1B[m", "\x1B[0;40;33;1mX\x1B[m"},
      {"save", "\x1B[s", "\x1B" "7"},
      {"restore re-applies the colour in force",
       "\x1B[0;40;37m\x1B[s\x1B[22;1H\x1B[0;40;33;1mmsg\x1B[0;40;37m\x1B[u",
       "\x1B[0;40;37m\x1B" "7\x1B[22;1H\x1B[0;40;33;1mmsg\x1B[0;40;37m\x1B" "8\x1B[0;37;40m"},
      {"restore after a plain reset", "\x1B[m\x1B[u", "\x1B[m\x1B" "8\x1B[0m"},
      {"restore keeps bright green", "\x1B[0;40;32;1m\x1B[u", "\x1B[0;40;32;1m\x1B" "8\x1B[0;1;32;40m"},
      {"moves and erase pass", "\x1B[3A\x1B[B\x1B[10C\x1B[D\x1B[K\x1B[0J",
       "\x1B[3A\x1B[B\x1B[10C\x1B[D\x1B[K\x1B[0J"},
      {"text and controls", std::string("ab\r\n\t\x08\x07\x00" "c", 9), std::string("ab\r\n\t\x08\x07\x00" "c", 9)},
      {"wrap off and on", "\x1B[=7l\x1B[?7h\x1B[7l", "\x1B[?7l\x1B[?7h\x1B[?7l"},
      // What a device must never reach.
      {"OSC title, BEL", "a\x1B]0;pwned\x07" "b", "ab"},
      {"OSC 52 clipboard, ST", "a\x1B]52;c;ZWNobyBoaQ==\x1B\\b", "ab"},
      {"OSC 8 hyperlink", "\x1B]8;;http://x\x1B\\link\x1B]8;;\x1B\\", "link"},
      {"DCS", "a\x1BPq#0;2;0;0;0\x1B\\b", "ab"},
      {"DCS ends only at ST, not BEL", "\x1BP1$r\x07m\x1B\\z", "z"},
      {"APC", "\x1B_Gf=100;AAAA\x1B\\x", "x"},
      {"PM", "\x1B^secret\x1B\\x", "x"},
      {"SOS", "\x1BXsos\x1B\\x", "x"},
      {"a string cut by CAN", "\x1B]0;t\x18" "after", "after"},
      {"a string cut by SUB", "\x1BPq#0\x1A" "after", "after"},
      // A line end ends an unterminated string and acts: the next line shows.
      {"an OSC cut off at CR LF", "\x1B]0;title\r\nnext line", "\r\nnext line"},
      {"a DCS cut off at LF", "a\x1BP1$r\nb", "a\nb"},
      {"an APC cut off at CR", "\x1B_Gf=100\rb", "\rb"},
      {"ESC inside a string starts a sequence", "\x1B]0;t\x1B[1mX", "\x1B[1mX"},
      {"device status report", "\x1B[6n\x1B[5n", ""},
      {"device attributes", "\x1B[c\x1B[0c\x1B[>c\x1B[=c", ""},
      {"DECID", "\x1BZ", ""},
      {"private status report", "\x1B[?6n", ""},
      {"window report", "\x1B[18t\x1B[21t", ""},
      {"DECRQM", "\x1B[?2004$p", ""},
      {"DECRQSS in DCS", "\x1BP$qm\x1B\\", ""},
      {"mouse and focus reporting", "\x1B[?1000h\x1B[?1006h\x1B[?1004h", ""},
      {"bracketed paste", "\x1B[?2004h", ""},
      {"alternate screen and cursor hiding", "\x1B[?1049h\x1B[?25l", ""},
      {"keypad mode", "\x1B=\x1B>", ""},
      {"full reset", "\x1B" "c", ""},
      {"DECSC from a device", "\x1B" "7\x1B" "8", ""},
      {"charset selection", "\x1B(0q\x1B(B", "q"},
      {"scroll region", "\x1B[1;10r", ""},
      {"cursor style", "\x1B[2 q", ""},
      {"SGR with sub-parameters", "\x1B[4:3m", ""},
      {"ENQ answerback, SO, SI", "a\x05\x0E\x0F" "b", "ab"},
      {"control inside a sequence acts", "\x1B[1\r;2H", "\r\x1B[1;2H"},
      {"CAN cancels a sequence", "\x1B[12\x18" "x", "x"},
      {"DEL inside a sequence is ignored", "\x1B[1\x7F" "A", "\x1B[1A"},
      {"overlong parameters dropped", "\x1B[" + std::string(100, '1') + "mX", "X"},
      {"non-ASCII ends a sequence", "\x1B[1\x82\xA0", "\x82\xA0"},
      {"lone ESC then text", "\x1B\x1B[1m", "\x1B[1m"},
      {"kanji trail bytes are text", "\x81\x5B\x95\x5C", "\x81\x5B\x95\x5C"},
      // Of the J family only the screen is erased, never the scrollback.
      {"erase below, above, whole", "\x1B[J\x1B[1J\x1B[02J", "\x1B[J\x1B[1J\x1B[02J\x1B[H"},
      {"erase scrollback dropped", "a\x1B[3Jb", "ab"},
      {"erase with two parameters dropped", "a\x1B[2;3Jb\x1B[9J", "ab"},
  };
  return c;
}

TEST(AnsiFilter, WholeWrites) {
  for (const FilterCase& c : cases()) {
    AnsiFilter f;
    std::string out;
    f.filter(c.input, out);
    EXPECT_EQ(hex_bytes(out), hex_bytes(c.expected)) << c.name;
  }
}

// All pieces go into the same string, so filter() has to append to it and not replace it. Each
// view points at the loop variable, which changes with the next byte, so the filter must keep its
// own copy of a sequence it has not finished.
TEST(AnsiFilter, ByteAtATimeWritesGiveTheSame) {
  for (const FilterCase& c : cases()) {
    AnsiFilter f;
    std::string out;
    for (char b : c.input) f.filter(std::string_view(&b, 1), out);
    EXPECT_EQ(hex_bytes(out), hex_bytes(c.expected)) << c.name;
  }
}

// Split runs from 1 to size - 1, so neither piece is empty. A three-byte input such as ESC [ s is
// cut after ESC and after the bracket.
TEST(AnsiFilter, EverySplitPositionGivesTheSame) {
  for (const FilterCase& c : cases()) {
    for (std::size_t split = 1; split < c.input.size(); ++split) {
      AnsiFilter f;
      std::string out;
      f.filter(std::string_view(c.input).substr(0, split), out);
      f.filter(std::string_view(c.input).substr(split), out);
      EXPECT_EQ(hex_bytes(out), hex_bytes(c.expected)) << c.name << " split at " << split;
    }
  }
}

// The short way for text, cursor moves and colours against every byte through the
// tokenizer: the same output (and colours in force) on the views' own output, on sequences
// cut or bent at each place the short way looks, and on random mixes of both, written in
// pieces of every size.
TEST(AnsiFilter, TheShortWayGivesWhatTheTokenizerGives) {
  // The long parameter runs lie on both sides of 64 bytes: 64 and 65 digits, and 63 digits plus a
  // semicolon, which makes 64 again. The row that begins with NUL gives its length, since the
  // plain constructor would stop at the first byte.
  const std::vector<std::string> table = {
      "\x1B[25;1H41 \x1B[25;55HA \x1B[25;4H0D \x1B[25;56H \r\n",
      "\x1B[H\x1B[;H\x1B[1;2;3H\x1B[5;7f\x1B[3A\x1B[B\x1B[10C\x1B[D\x1B[K\x1B[2K",
      "\x1B[" + std::string(64, '1') + "H|\x1B[" + std::string(65, '1') + "H|\x1B[" + std::string(63, '2') + ";H",
      "\x1B[12", "\x1B[", "\x1B", "\x1B[1;2", "\x1B[1;2\x1B[3H", "\x1B[1\r;2H", "\x1B[1\x7F" "A",
      "\x1B[?25H\x1B[>1A\x1B[1:2H\x1B[1 H\x1B[1$A", "\x1B[1J\x1B[2J\x1B[1;31mX\x1B[s\x1B[u\x1B[6n",
      "a\x05b\x0E\x0F" "c\x1B]0;t\x07" "d\x1BPq\x1B\\e\x1B[1\x18" "f\x1B[1\x82" "g",
      std::string("\0\x01\x7F\x80\x9B\xFF\x1B\x1B[1A", 12),
      "\x1B[0;40;32;1mA\r\n\x1B[m\x1B[38;5;208;48;2;1;2;3mB\x1B[;m\x1B[0;41;30m\x1B[s\x1B[u\x1B[7;27;49m",
      "\x1B[" + std::string(64, '1') + "m|\x1B[" + std::string(65, '1') + "m|\x1B[1;31\x1B[32m\x1B[1:2m\x1B[?1m",
  };
  std::vector<std::string> inputs = table;
  std::uint32_t x = 2027;
  // The seed is fixed, so a failing mix comes back on every run. The multiplication wraps at 32
  // bits, and the upper 16 bits are returned because the low bits of such a generator repeat after
  // short cycles. The first call gives 52527, and 52527 % 40 is 7, so the first mix has 8 parts.
  auto next = [&x] {
    x = x * 1103515245 + 12345;
    return x >> 16;
  };
  // Fragments that mean little alone but join into sequences: "\x1B[", "25", ";", "1" and "H" in a
  // row make a cursor move, and a control byte drawn in between bends it.
  static const std::string pieces[] = {"\x1B[", "\x1B", "[", ";", "H", "f", "A", "K", "J", "m", "?", "1", "25", "\r\n",
                                       "A ", "\x05", "\x18", "\x7F", "\x9B", "\xE3\x81", "]", "\x07", "\\",
                                       "\x1B[0;40;32;1m", "\x1B[41m", "38;5;", "\x1B[u"};
  for (int n = 0; n < 300; ++n) {
    std::string mix;
    const int parts = 1 + static_cast<int>(next() % 40);
    for (int k = 0; k < parts; ++k) mix += pieces[next() % std::size(pieces)];
    inputs.push_back(mix);
  }
  for (const std::string& input : inputs) {
    for (const bool colour : {true, false}) {
      AnsiFilter reference(AnsiFilter::Options{colour});
      std::string expected;
      reference.filter_each(input, expected);
      // The last size is one more than the input, so the loop makes a single call with everything.
      // For the others substr() shortens the final piece to what is left.
      for (std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, input.size() + 1}) {
        AnsiFilter fast(AnsiFilter::Options{colour});
        std::string out;
        for (std::size_t at = 0; at < input.size(); at += size) fast.filter(std::string_view(input).substr(at, size), out);
        // Stops the test at the first difference, since a single fault could otherwise be reported
        // for hundreds of mixes, each in ten runs.
        ASSERT_EQ(hex_bytes(out), hex_bytes(expected)) << hex_bytes(input) << " in pieces of " << size;
        // Equal output does not prove equal state: a wrong colour or wrap state would show only at
        // a later restore or at the exit.
        EXPECT_EQ(fast.at_exit(), reference.at_exit());
        EXPECT_EQ(fast.current_sgr(), reference.current_sgr());
      }
    }
  }
}

// The body is 1 MiB. A filter that gave up on a string after some limit would print the rest of it
// as text, and the output would no longer be just "end". The failure message leaves out the first
// byte of the start, so no raw ESC is printed.
TEST(AnsiFilter, ALongWellFormedStringIsSwallowedWholeHoweverLong) {
  for (const std::string& start : {std::string("\x1B]52;c;"), std::string("\x1BPq"), std::string("\x1B_G")}) {
    AnsiFilter f;
    std::string out;
    f.filter(start + std::string(1 << 20, 'x') + "\x1B\\" "end", out);
    EXPECT_EQ(out, "end") << start.substr(1);
  }
}

TEST(AnsiFilter, NothingThatPassesIsAQueryOrAString) {
  // Whatever bytes arrive, the output holds no ESC other than those of the passing forms.
  std::string noise;
  std::uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1103515245 + 12345;
    static const char alphabet[] = "\x1B[]P_^X0123456789;?=>$ nchlmsuJKHfABCDtrq\x07\\\x18\x05";
    // The size is taken less one to leave out the literal's terminating NUL.
    noise.push_back(alphabet[(x >> 16) % (sizeof alphabet - 1)]);
  }
  AnsiFilter f;
  std::string out;
  f.filter(noise, out);
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == 0x05) FAIL() << "ENQ passed";
    if (out[i] != 0x1B) continue;
    // The noise may stop inside a sequence. The filter must hold such a beginning back, so an ESC
    // as the last byte of the output is an error, and so is a sequence without its final byte
    // further down.
    ASSERT_LT(i + 1, out.size());
    char next = out[i + 1];
    if (next == '7' || next == '8') continue;  // our own save/restore
    ASSERT_EQ(next, '[') << hex_bytes(out.substr(i, 12));
    // Walks one sequence from its marker over the parameters to the final byte. For ESC [ ? 7 l, j
    // starts at the question mark, steps over it and the 7, and stops at the l.
    std::size_t j = i + 2;
    bool private_marker = j < out.size() && out[j] == '?';
    if (private_marker) ++j;
    while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) ++j;
    ASSERT_LT(j, out.size());
    // With the question mark only h and l may follow, the wrap switch. The letters f, s and u are
    // missing from the other set because those forms leave the filter rewritten as H, ESC 7 and
    // ESC 8.
    std::string_view allowed = private_marker ? "hl" : "ABCDHJKm";
    EXPECT_NE(allowed.find(out[j]), std::string_view::npos) << hex_bytes(out.substr(i, j - i + 1));
  }
}

// at_exit() returns what is needed to undo the state left behind, and an empty string when wrap is
// on. It goes by the last wrap sequence, so turning wrap on again cancels the need.
TEST(AnsiFilter, WrapLeftOffIsTurnedBackOnAtExit) {
  AnsiFilter f;
  std::string out;
  EXPECT_EQ(f.at_exit(), "");
  f.filter("\x1B[?7l", out);
  EXPECT_EQ(f.at_exit(), "\x1B[?7h");
  f.filter("\x1B[?7h", out);
  EXPECT_EQ(f.at_exit(), "");
}

// current_sgr() gives one sequence that starts with 0, so it sets the colour whatever was in force
// before; attributes come next, then foreground, then background. In the row with 7;95;104, the
// later 27 takes the reverse video away and leaves 0;95;104. An empty parameter counts as 0, a
// reset.
TEST(AnsiFilter, CurrentColourFollowsEveryForm) {
  struct {
    std::string input, sgr;
  } table[] = {
      {"\x1B[1;31m", "\x1B[0;1;31m"},
      {"\x1B[1;31m\x1B[22;39m", "\x1B[0m"},
      {"\x1B[41m\x1B[0m\x1B[4m", "\x1B[0;4m"},
      {"\x1B[38;5;208;48;2;1;2;3m", "\x1B[0;38;5;208;48;2;1;2;3m"},
      {"\x1B[7;95;104m\x1B[27m", "\x1B[0;95;104m"},
      {"\x1B[;1m", "\x1B[0;1m"},
  };
  for (const auto& row : table) {
    AnsiFilter f;
    std::string out;
    f.filter(row.input, out);
    EXPECT_EQ(hex_bytes(f.current_sgr()), hex_bytes(row.sgr)) << hex_bytes(row.input);
  }
}

// A sequence whose parameters are all removed must vanish completely, because an empty ESC [ m
// would be a reset. That is why the second 40 after a marking background gives nothing: the first
// one has already sent 27. The arguments of 38 and 48 must go along with them; left behind, the 1
// in 48;2;1;2;3 would turn on bold.
TEST(AnsiFilter, WithoutColourOnlyTheAttributesPass) {
  struct {
    const char* name;
    std::string input, expected;
  } table[] = {
      {"program's notice colour", "\x1B[0;40;33;1mX", "\x1B[0;1mX"},
      {"colours alone are dropped", "\x1B[40;30mX\x1B[39;49m", "X"},
      // A background that marks text out (the program's black-on-red notices) stays apart
      // as reverse video, and black or the default background ends it.
      {"a marking background is reverse video", "\x1B[41;30mX\x1B[39;49m", "\x1B[7mX\x1B[27m"},
      {"the program's error notice", "\x1B[0;41;30m NOT Ready \x1B[0;40;37m", "\x1B[0;7m NOT Ready \x1B[0m"},
      {"black after a marking background", "\x1B[44mX\x1B[40mY\x1B[40mZ", "\x1B[7mX\x1B[27mYZ"},
      {"a reset ends the mark too", "\x1B[41mX\x1B[0mY\x1B[49mZ", "\x1B[7mX\x1B[0mYZ"},
      {"reset stays", "\x1B[mX\x1B[0m", "\x1B[mX\x1B[0m"},
      {"256 and true colour with their arguments", "\x1B[4;38;5;208;48;2;1;2;3;7m", "\x1B[4;7m"},
      {"bright colours", "\x1B[1;91;102m", "\x1B[1;7m"},
      {"bright foreground alone", "\x1B[1;91m", "\x1B[1m"},
      {"everything else unchanged", "\x1B[2J\x1B[5;7f\x1B[s\x1B[K", "\x1B[2J\x1B[H\x1B[5;7H\x1B" "7\x1B[K"},
      {"restore brings back no colour", "\x1B[0;40;32;1m\x1B[u", "\x1B[0;1m\x1B" "8\x1B[0;1m"},
  };
  for (const auto& row : table) {
    AnsiFilter f(AnsiFilter::Options{false});
    std::string out;
    f.filter(row.input, out);
    EXPECT_EQ(hex_bytes(out), hex_bytes(row.expected)) << row.name;
  }
}

// The two values come in as arguments, so the test need not touch the environment. A null pointer
// stands for a variable that is not set, and a missing terminal name still gets colour.
TEST(AnsiFilter, ColourIsWantedUnlessNoColorOrADumbTerminal) {
  EXPECT_TRUE(colour_wanted(nullptr, nullptr));
  EXPECT_TRUE(colour_wanted(nullptr, "xterm-256color"));
  EXPECT_TRUE(colour_wanted("", "xterm"));  // set but empty: not asked for
  EXPECT_FALSE(colour_wanted("1", "xterm"));
  EXPECT_FALSE(colour_wanted(nullptr, "dumb"));
}

}  // namespace
}  // namespace com1vask::host
