// The tokenizer alone: what each sequence is, however the bytes are split, before the
// filter decides what passes of it.
#include "platform/host/terminal/escape_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bytes.h"

namespace com1vask::host {
namespace {

using com1vask::testing::hex_bytes;
using Kind = EscapeToken::Kind;

// The tokens of `bytes`, fed `step` bytes at a time, one word each: "t:a" text, "c:0A"
// control (hex), "csi:?7h" (marker, parameters, final byte; "!" after it when not plain),
// "esc:c", "str".
std::vector<std::string> tokens(const std::string& bytes, std::size_t step) {
  // One tokenizer serves the whole input, so a sequence cut at the end of one chunk is finished by
  // the bytes of the next. Made anew for each chunk, it would forget the open sequence.
  EscapeTokenizer tokenizer;
  std::vector<std::string> out;
  // substr stops at the end of the input, so the last chunk may be shorter than the step. The step
  // must not be zero, or the loop would not move on.
  for (std::size_t at = 0; at < bytes.size(); at += step) {
    for (char c : bytes.substr(at, step)) {
      const EscapeToken t = tokenizer.next(static_cast<std::uint8_t>(c));
      const char b = static_cast<char>(t.byte);
      switch (t.kind) {
        // Bytes that complete nothing add no word, so the list holds finished tokens only.
        case Kind::none: break;
        case Kind::text: out.push_back(std::string("t:") + b); break;
        case Kind::control: out.push_back("c:" + hex_bytes(std::string(1, b))); break;
        case Kind::csi:
          // A zero marker means none and adds no character. ESC [ ? 7 l has marker '?', parameters
          // "7" and final byte 'l', which gives "csi:?7l".
          out.push_back("csi:" + std::string(t.marker ? 1 : 0, t.marker) + std::string(t.params) + b +
                        (t.plain ? "" : "!"));
          break;
        case Kind::escape: out.push_back(std::string("esc:") + b); break;
        case Kind::string: out.push_back("str"); break;
      }
    }
  }
  return out;
}

TEST(EscapeTokenizer, SaysWhatEachSequenceIsWhereverTheBytesAreSplit) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> expected;
  };
  // One parameter byte more than is kept: the expected word has 64 ones and a "!", and the final
  // byte still ends the sequence.
  const std::string overlong = "\x1B[" + std::string(65, '1') + "m";
  // Some literals are split because a hex escape takes in every hex digit after it: "\x18"
  // followed directly by "a" would be read as one number.
  const std::vector<Case> cases{
      {"text, a control, a CSI", "a\r\x1B[1;2H", {"t:a", "c:0D", "csi:1;2H"}},
      {"a private marker is set apart", "\x1B[?7l\x1B[=7h", {"csi:?7l", "csi:=7h"}},
      {"intermediates and sub-parameters are not plain", "\x1B[1 q\x1B[38:5:1m", {"csi:1 q!", "csi:38:5:1m!"}},
      {"64 parameter bytes are plain, 65 are not", "\x1B[" + std::string(64, '1') + "m" + overlong,
       {"csi:" + std::string(64, '1') + "m", "csi:" + std::string(64, '1') + "m!"}},
      {"two-byte and intermediate escapes", "\x1B" "c\x1B(B\x1B#8", {"esc:c", "esc:B", "esc:8"}},
      {"OSC ends at BEL, DCS only at ST", "\x1B]0;x\x07\x1BPq\x07\x1B\\z", {"str", "str", "t:z"}},
      {"a control inside a sequence acts and the sequence goes on", "\x1B[1\n2A", {"c:0A", "csi:12A"}},
      {"CAN cancels, DEL is ignored inside", "\x1B[1\x18" "a\x1B[\x7F" "2B", {"t:a", "csi:2B"}},
      {"a byte that cannot belong ends the sequence and is text", "\x1B[1\xC3", {"t:\xC3"}},
      {"a line end ends a string and acts", "\x1B]0;cut\nb", {"c:0A", "t:b"}},
      {"ESC in a string starts a sequence of its own", "\x1B_x\x1B[2J", {"csi:2J"}},
      {"ESC ESC is still one escape", "\x1B\x1B[m", {"csi:m"}},
  };
  for (const Case& c : cases) {
    for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{3}, c.input.size()}) {
      EXPECT_EQ(tokens(c.input, step), c.expected) << c.name << ", fed " << step << " at a time";
    }
  }
}

}  // namespace
}  // namespace com1vask::host
