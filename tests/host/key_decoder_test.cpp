/*
 * Checks how KeyDecoder turns a terminal's input bytes into the bytes a PC program reads from its
 * keyboard, where a key with no character is a 0 followed by a scan code. Time is passed in by
 * hand: feed() takes the bytes of one read with the time they came, expire() settles what is still
 * held back, and both append to the caller's string, so no test sleeps. One table of keys is run
 * through three tests that differ in how the input is cut into reads. The later tests cover the
 * timeout, broken or overlong sequences, the conversion to code page 932 and the sink that takes
 * cursor and editing keys away from the program.
 */
#include "platform/host/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include "support/bytes.h"

#include <string>
#include <vector>

namespace com1vask::host {
namespace {

using platform::Nanos;
// One millisecond in the nanoseconds that feed() and expire() take, so 60 * kMs is 60 ms.
constexpr Nanos kMs = 1'000'000;

using com1vask::testing::hex_bytes;

// Everything `input` gives when it arrives in one read and the keyboard then stays quiet.
std::string decode_whole(std::string_view input) {
  // Built with the defaults: the cases expect UTF-8 to pass unconverted and cursor keys to reach
  // the program, so neither the code page conversion nor a device sink may be on.
  KeyDecoder d;
  std::string out;
  d.feed(input, 0, out);
  // A full second later, far past the escape timeout: a lone ESC or an unfinished sequence gives
  // its bytes only here, and without this call such cases would come out empty.
  d.expire(1000 * kMs, out);
  return out;
}

// The two bytes of an extended key: ext(0x3B) is 00 3B. The brace form keeps the leading NUL,
// where a string literal would end at it and give an empty string. The cast is needed because an
// int does not convert to char inside braces without one.
std::string ext(int scan) { return std::string{'\0', static_cast<char>(scan)}; }

// Bytes followed by a key. Appends rather than writing "text" + ext(...): that operator
// inserts at the front, which GCC 12 at -O3 misreports as an overlapping copy (-Wrestrict).
std::string then(std::string_view bytes, const std::string& key) {
  return std::string(bytes).append(key);
}

// One row of the key table. Both byte fields are std::string because keys hold NULs, but a plain
// literal assigned to them still stops at its first NUL; an input or result containing one needs
// ext() or a counted constructor, as the Ctrl-@ row has.
struct KeyCase {
  const char* name;
  std::string input;
  std::string expected;
};

const std::vector<KeyCase>& key_cases() {
  // Built once and shared by three tests, so a new row must give the same result whole, split in
  // two and byte by byte. Literals such as "\x1B" "a" are in two pieces because a hex escape takes
  // in each hex digit that follows: "\x1Ba" would be read as one number too large for a char.
  static const std::vector<KeyCase> cases{
      // Function keys, the xterm, rxvt and Linux console forms.
      {"xterm F1", "\x1BOP", ext(0x3B)},
      {"xterm F4", "\x1BOS", ext(0x3E)},
      {"xterm F5", "\x1B[15~", ext(0x3F)},
      {"xterm F6", "\x1B[17~", ext(0x40)},
      {"xterm F10", "\x1B[21~", ext(0x44)},
      {"xterm F11", "\x1B[23~", ext(0x85)},
      {"xterm F12", "\x1B[24~", ext(0x86)},
      {"xterm Shift-F1", "\x1B[1;2P", ext(0x54)},
      {"xterm Shift-F9", "\x1B[20;2~", ext(0x5C)},
      {"xterm Shift-F10", "\x1B[21;2~", ext(0x5D)},
      {"xterm Shift-F11", "\x1B[23;2~", ext(0x87)},
      {"xterm Shift-F12", "\x1B[24;2~", ext(0x88)},
      {"xterm Ctrl-F1", "\x1B[1;5P", ext(0x5E)},
      {"xterm Ctrl-F12", "\x1B[24;5~", ext(0x8A)},
      {"xterm Alt-F4", "\x1B[1;3S", ext(0x6B)},
      {"xterm Alt-F11", "\x1B[23;3~", ext(0x8B)},
      {"xterm Ctrl-Shift-F5 takes Ctrl", "\x1B[15;6~", ext(0x62)},
      {"SS3 with a modifier digit", "\x1BO2Q", ext(0x55)},
      {"rxvt F1", "\x1B[11~", ext(0x3B)},
      {"rxvt Shift-F12", "\x1B[24$", ext(0x88)},
      {"rxvt Ctrl-F2", "\x1B[12^", ext(0x5F)},
      {"rxvt Ctrl-Shift-F3", "\x1B[13@", ext(0x60)},
      {"Linux F1", "\x1B[[A", ext(0x3B)},
      {"Linux F5", "\x1B[[E", ext(0x3F)},
      {"Linux Shift-F1", "\x1B[25~", ext(0x54)},
      {"Linux Shift-F8", "\x1B[34~", ext(0x5B)},
      // Cursor and editing keys.
      {"Up", "\x1B[A", ext(0x48)},
      {"Down app mode", "\x1BOB", ext(0x50)},
      {"Right", "\x1B[C", ext(0x4D)},
      {"Left", "\x1B[D", ext(0x4B)},
      {"Home", "\x1B[H", ext(0x47)},
      {"End app mode", "\x1BOF", ext(0x4F)},
      {"Home vt220", "\x1B[1~", ext(0x47)},
      {"End vt220", "\x1B[4~", ext(0x4F)},
      {"Home rxvt", "\x1B[7~", ext(0x47)},
      {"End rxvt", "\x1B[8~", ext(0x4F)},
      {"Ins", "\x1B[2~", ext(0x52)},
      {"Del", "\x1B[3~", ext(0x53)},
      {"PgUp", "\x1B[5~", ext(0x49)},
      {"PgDn", "\x1B[6~", ext(0x51)},
      {"Ctrl-Left", "\x1B[1;5D", ext(0x73)},
      {"Ctrl-Right", "\x1B[1;5C", ext(0x74)},
      {"Ctrl-Up", "\x1B[1;5A", ext(0x8D)},
      {"Ctrl-Home", "\x1B[1;5H", ext(0x77)},
      {"Ctrl-PgUp", "\x1B[5;5~", ext(0x84)},
      {"Ctrl-Del", "\x1B[3;5~", ext(0x93)},
      {"Alt-Up", "\x1B[1;3A", ext(0x98)},
      {"Alt-Del", "\x1B[3;3~", ext(0xA3)},
      {"Meta counts as Alt", "\x1B[1;9B", ext(0xA0)},
      {"Shift-Up is Up", "\x1B[1;2A", ext(0x48)},
      {"rxvt Shift-Up", "\x1B[a", ext(0x48)},
      {"rxvt Ctrl-Left", "\x1BOd", ext(0x73)},
      {"rxvt Alt-Right", "\x1B\x1B[C", ext(0x9D)},
      {"keypad 5", "\x1B[E", ext(0x4C)},
      {"Shift-Tab", "\x1B[Z", ext(0x0F)},
      // The application keypad gives its characters.
      {"keypad 7", "\x1BOw", "7"},
      {"keypad +", "\x1BOk", "+"},
      {"keypad Enter", "\x1BOM", "\r"},
      // Alt + an ordinary key.
      {"Alt-a", "\x1B" "a", ext(0x1E)},
      {"Alt-Q upper case", "\x1BQ", ext(0x10)},
      {"Alt-m", "\x1Bm", ext(0x32)},
      {"Alt-1", "\x1B" "1", ext(0x78)},
      {"Alt-0", "\x1B" "0", ext(0x81)},
      {"Alt-=", "\x1B=", ext(0x83)},
      {"Alt-Backspace", "\x1B\x7F", ext(0x0E)},
      {"Alt-Enter", "\x1B\r", ext(0x1C)},
      {"Alt-! has no PC code", "\x1B!", ext(0x00)},
      // Modified ordinary keys.
      {"CSI u Ctrl-a", "\x1B[97;5u", "\x01"},
      {"CSI u Alt-x", "\x1B[120;3u", ext(0x2D)},
      {"CSI u Escape", "\x1B[27u", "\x1B"},
      {"modifyOtherKeys Ctrl-Backspace", "\x1B[27;5;127~", "\x7F"},
      // Ctrl-@ in every form is NUL, which the PC gives as 00 03, never a lone 00.
      {"CSI u Ctrl-@", "\x1B[64;5u", ext(0x03)},
      {"modifyOtherKeys Ctrl-@", "\x1B[27;5;64~", ext(0x03)},
      {"CSI u Ctrl-Space", "\x1B[32;5u", ext(0x03)},
      {"CSI u Ctrl-backquote", "\x1B[96;5u", ext(0x03)},
      {"CSI u Ctrl-Shift-@", "\x1B[64;6u", ext(0x03)},
      // Sequences not understood: consumed whole, the code 0 complete in itself.
      {"unknown tilde code", "\x1B[99~", ext(0x00)},
      {"unknown final", "\x1B[5y", ext(0x00)},
      {"intermediate byte", "\x1B[1 q", ext(0x00)},
      {"private marker", "\x1B[?1;2c", ext(0x00)},
      {"bracketed paste start", "\x1B[200~", ext(0x00)},
      {"unknown SS3", "\x1BO~", ext(0x00)},
      // Single bytes.
      {"Enter", "\r", "\r"},
      {"Ctrl-J", "\n", "\n"},
      {"Backspace DEL", "\x7F", "\x08"},
      {"Backspace ^H", "\x08", "\x08"},
      {"Ctrl-C", "\x03", "\x03"},
      {"Ctrl-Z", "\x1A", "\x1A"},
      {"Ctrl-backslash", "\x1C", "\x1C"},
      {"Ctrl-@", std::string(1, '\0'), ext(0x03)},
      {"printable", "aZ~", "aZ~"},
      {"UTF-8 passes", "\xC3\xA9", "\xC3\xA9"},
      // Several keys in one read.
      {"two keys", "\x1B[A\x1BOP", ext(0x48) + ext(0x3B)},
      {"key then text", "\x1B[15~ab", ext(0x3F) + "ab"},
      {"unknown then text keeps text", "\x1B[99~x", ext(0x00) + "x"},
      {"broken-off CSI", "\x1B[1\x03", ext(0x00) + "\x03"},
      {"Escape twice", "\x1B\x1B", "\x1B\x1B"},
      {"Escape then Alt-x", "\x1B\x1Bx", then("\x1B", ext(0x2D))},
      {"lone ESC [ is Alt-[", "\x1B[", ext(0x1A)},
      {"lone ESC O is Alt-O", "\x1BO", ext(0x18)},
  };
  return cases;
}

TEST(KeyDecoder, WholeSequencesGiveTheirKeyBytes) {
  for (const KeyCase& c : key_cases()) {
    // Compared as hex so that a failure shows NULs and control bytes readably.
    EXPECT_EQ(hex_bytes(decode_whole(c.input)), hex_bytes(c.expected)) << c.name;
  }
}

TEST(KeyDecoder, EverySplitPositionGivesTheSameKeys) {
  for (const KeyCase& c : key_cases()) {
    // Both pieces hold at least one byte: the five bytes of F5, ESC [ 1 5 ~, are cut after 1, 2, 3
    // and 4. One-byte inputs have no such cut and are skipped.
    for (std::size_t split = 1; split < c.input.size(); ++split) {
      KeyDecoder d;
      std::string out;
      d.feed(std::string_view(c.input).substr(0, split), 0, out);
      // The 10 ms gap is shorter than the escape timeout, so an ESC that ended the first read must
      // still be waiting and join the second.
      d.feed(std::string_view(c.input).substr(split), 10 * kMs, out);
      d.expire(1000 * kMs, out);
      EXPECT_EQ(hex_bytes(out), hex_bytes(c.expected)) << c.name << ", split after " << split;
    }
  }
}

TEST(KeyDecoder, EveryByteInItsOwnReadGivesTheSameKeys) {
  for (const KeyCase& c : key_cases()) {
    KeyDecoder d;
    std::string out;
    Nanos t = 0;
    for (char b : c.input) {
      // The length is given because the Ctrl-@ case is a NUL byte, which a view made from a bare
      // pointer would take as the end of the text.
      d.feed(std::string_view(&b, 1), t, out);
      // The longest input in the table has 11 bytes, so its last one comes at 50 ms. A much longer
      // row, or a larger step, would run into the timeout and split the key.
      t += 5 * kMs;  // typed out within the timeout taken together
    }
    d.expire(t + 1000 * kMs, out);
    EXPECT_EQ(hex_bytes(out), hex_bytes(c.expected)) << c.name;
  }
}

TEST(KeyDecoder, LoneEscapeSettlesOnlyAfterTheTimeout) {
  KeyDecoder d;
  std::string out;
  // Fed at 100 ms rather than 0, so a deadline that forgot to add the arrival time would be
  // caught.
  d.feed("\x1B", 100 * kMs, out);
  ASSERT_TRUE(d.deadline());
  EXPECT_EQ(*d.deadline(), 100 * kMs + KeyDecoder::kEscapeTimeout);
  // One nanosecond early gives nothing; the next call, at the deadline itself, settles the key, so
  // the limit is inclusive.
  d.expire(100 * kMs + KeyDecoder::kEscapeTimeout - 1, out);
  EXPECT_EQ(out, "");
  d.expire(100 * kMs + KeyDecoder::kEscapeTimeout, out);
  EXPECT_EQ(out, "\x1B");
  // With the key given out nothing is pending, and a caller that sleeps until the deadline has
  // none to wake for.
  EXPECT_FALSE(d.deadline());
}

TEST(KeyDecoder, BytesAfterTheTimeoutStartANewKey) {
  // ESC, then "[A" typed 60 ms later: the Escape key, then '[' and 'A'.
  KeyDecoder d;
  std::string out;
  d.feed("\x1B", 0, out);
  // No expire() ran in between, so feed() itself must see from its time argument that the ESC is
  // overdue. Joined up, the three bytes would be the Up key, 00 48.
  d.feed("[A", 60 * kMs, out);
  d.expire(2000 * kMs, out);
  EXPECT_EQ(hex_bytes(out), hex_bytes("\x1B[A"));
}

TEST(KeyDecoder, AnUnfinishedSequenceSettlesAsUnknownNeverAsEscape) {
  // Each partial has gone beyond its two-byte opening. ESC [ or ESC O alone is different: the key
  // table has them settle as Alt-[ and Alt-O.
  for (std::string partial : {"\x1B[1;5", "\x1B[15", "\x1B[[", "\x1BO2"}) {
    KeyDecoder d;
    std::string out;
    d.feed(partial, 0, out);
    EXPECT_EQ(out, "") << hex_bytes(partial);
    // An ESC here would act as the quit key, so a sequence cut short by a slow line gives 00 00
    // instead.
    d.expire(KeyDecoder::kEscapeTimeout, out);
    EXPECT_EQ(hex_bytes(out), hex_bytes(ext(0x00))) << hex_bytes(partial);
  }
}

TEST(KeyDecoder, AnOverlongSequenceIsConsumedWithoutWaiting) {
  std::string input = "\x1B[" + std::string(40, '1');
  KeyDecoder d;
  std::string out;
  d.feed(input, 0, out);
  // Checked before any expire(): the 42 bytes have no final byte, so it is the length alone that
  // ends the wait.
  EXPECT_EQ(hex_bytes(out), hex_bytes(ext(0x00)));
  d.feed("~z", 1 * kMs, out);
  d.expire(1000 * kMs, out);
  // The rest up to its final byte is skipped; what follows is a key of its own.
  EXPECT_EQ(hex_bytes(out), hex_bytes(ext(0x00) + "z"));
}

TEST(KeyDecoder, TypedBytesPassAsTheyAreUnlessCodePage932IsAsked) {
  // utf8 and raw: each byte an ordinary key, UTF-8 and Shift-JIS alike, split anywhere.
  const std::string typed = "\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC \x93\xFA\x81\x40";
  // The bounds include 0 and the full size, so an empty read before or after the text must change
  // nothing.
  for (std::size_t split = 0; split <= typed.size(); ++split) {
    KeyDecoder d(false);
    std::string out;
    d.feed(std::string_view(typed).substr(0, split), 0, out);
    d.feed(std::string_view(typed).substr(split) , 1 * kMs, out);
    // F1 follows the text to show that bytes of 0x80 and above leave no state behind that would
    // spoil the next escape sequence.
    d.feed("\x1BOP", 2 * kMs, out);
    d.expire(1000 * kMs, out);
    EXPECT_EQ(hex_bytes(out), hex_bytes(then(typed, ext(0x3B)))) << "split after " << split;
  }
}

TEST(KeyDecoder, UtfEightTypingGivesCodePage932) {
  struct {
    const char* name;
    std::string input;
    std::string expected;
  } table[] = {
      {"hiragana a", "\xE3\x81\x82", "\x82\xA0"},
      {"half-width katakana", "\xEF\xBD\xB1", "\xB1"},
      {"ASCII around it", "a\xE3\x80\x80" "b", "a\x81\x40" "b"},
      {"no such character in code page 932", "\xF0\x9F\x98\x80", "?"},
      {"a cut character", "\xE3\x81" "a", "?a"},
      {"a stray continuation byte", "\x81", "?"},
      {"a key after it", "\xE3\x81\x82\x1BOP", then("\x82\xA0", ext(0x3B))},
  };
  for (const auto& row : table) {
    for (std::size_t split = 0; split < row.input.size(); ++split) {
      // With true, typed UTF-8 is converted: E3 81 82 comes out as 82 A0, so bytes must be held
      // until their character is complete. One that cannot be converted gives a single "?", not
      // one per byte, and the byte that breaks off a cut character is kept: E3 81 "a" gives "?a".
      KeyDecoder d(true);
      std::string out;
      d.feed(std::string_view(row.input).substr(0, split), 0, out);
      d.feed(std::string_view(row.input).substr(split), 1 * kMs, out);
      d.expire(1000 * kMs, out);
      EXPECT_EQ(hex_bytes(out), hex_bytes(row.expected)) << row.name << ", split after " << split;
    }
  }
}

TEST(KeyDecoder, WithADeviceSinkTheCursorAndEditingKeysGoThereInTheirPlace) {
  // The device column shows that the sink gets one fixed form per key, whatever the terminal sent:
  // ESC O A arrives as ESC [ A, and ESC [ 1 ~ as ESC [ H.
  struct {
    const char* name;
    std::string input;
    std::string keys;    // what the program gets
    std::string device;  // what the sink gets, "|" between keys
    std::vector<std::uint64_t> before;  // each device key's place among the program's bytes
  } table[] = {
      {"arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", "", "\x1b[A|\x1b[B|\x1b[C|\x1b[D|", {0, 0, 0, 0}},
      {"SS3 and Linux console forms", "\x1bOA\x1b[1~\x1b[4~", "", "\x1b[A|\x1b[H|\x1b[F|", {0, 0, 0}},
      {"editing keys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", "", "\x1b[2~|\x1b[3~|\x1b[5~|\x1b[6~|", {0, 0, 0, 0}},
      {"with Ctrl and Alt", "\x1b[1;5D\x1b[1;3A\x1b[3;5~", "", "\x1b[1;5D|\x1b[1;3A|\x1b[3;5~|", {0, 0, 0}},
      {"Shift-F1 is a lone ESC", "\x1b[1;2P", "", "\x1b|", {0}},
      {"among the program's keys", "ab\x1b[Dc\x1bOP\x1b[B", then("abc", ext(0x3B)), "\x1b[D|\x1b[B|", {2, 5}},
      // ESC, the function keys and keys the PC has no cursor key for stay the program's.
      {"ESC and F-keys", "\x1b[1;5P\x1b[24~", then(ext(0x5E), ext(0x86)), "", {}},
      {"keypad 5 and Shift-Tab", "\x1b[E\x1b[Z", then(ext(0x4C), ext(0x0F)), "", {}},
  };
  for (const auto& row : table) {
    for (std::size_t split = 0; split <= row.input.size(); ++split) {
      std::string device;
      std::vector<std::uint64_t> before;
      // The second argument counts the program's bytes, not its keys, and runs on across reads. In
      // "among the program's keys", Left follows "ab" and reports 2; Down follows "abc" and the
      // two bytes of F1 and reports 5.
      KeyDecoder d(false, [&](std::string_view bytes, std::uint64_t keys_before) {
        // The bar marks where each call ends, so two keys merged into one call, or one key cut
        // over two, would fail the comparison.
        device.append(bytes).append("|");
        before.push_back(keys_before);
      });
      std::string out;
      d.feed(std::string_view(row.input).substr(0, split), 0, out);
      d.feed(std::string_view(row.input).substr(split), 1 * kMs, out);
      d.expire(1000 * kMs, out);
      EXPECT_EQ(hex_bytes(out), hex_bytes(row.keys)) << row.name << ", split after " << split;
      EXPECT_EQ(hex_bytes(device), hex_bytes(row.device)) << row.name << ", split after " << split;
      EXPECT_EQ(before, row.before) << row.name << ", split after " << split;
    }
  }
  // A lone ESC typed stays the program's (it quits).
  std::string device;
  KeyDecoder d(false, [&](std::string_view bytes, std::uint64_t) { device.append(bytes); });
  std::string out;
  d.feed("\x1b", 0, out);
  d.expire(1000 * kMs, out);
  EXPECT_EQ(out, "\x1b");
  EXPECT_EQ(device, "");
}

}  // namespace
}  // namespace com1vask::host
