// What the console does with the bytes the program writes: its own texts (ASCII, and the
// Japanese notices and prompts in code page 932) and the bytes a device sends, mixed in one
// stream, so the decoding goes by the bytes themselves.
//
// mixed (a UTF-8 terminal): a byte sequence that is valid UTF-8 is shown as it is; any other
//   byte 0x80..0xFF is read as code page 932 (a lead and a trail byte together where they
//   form a character) and shown as its UTF-8 form; a byte that starts no character becomes
//   one U+FFFD and only that byte is skipped. Where both readings fit, UTF-8 wins (CP932
//   half-width katakana pairs such as C3 B1 read as UTF-8); the program's own texts never
//   form UTF-8.
// cp932 (a UTF-8 terminal, a device that speaks Shift-JIS): every byte is read as code page
//   932; nothing is taken for UTF-8.
// raw (a terminal that shows code page 932 itself): bytes pass unchanged, double-byte
//   characters whole; a byte 0x80..0x9F that is not the lead of one becomes '?'.
//
// No C1 control comes out: in mixed, UTF-8's U+0080..U+009F (C2 80..C2 9F) becomes
// U+FFFD, and no code page 932 character decodes to one (the console's C1 guard, c1_guard.h,
// then checks the bytes for the terminal's own character set). ASCII and the C0 controls
// always pass unchanged (the escape filter sits before this). A character cut at the end of
// one write waits for the next, so text written a byte at a time decodes as a whole; at
// most 3 bytes wait.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/text/cp932_decoder.h"
#include "platform/host/text/utf8.h"

namespace com1vask::host {

class TextDecoder {
 public:
  enum class Mode { mixed, cp932, raw };
  explicit TextDecoder(Mode mode) : mode_(mode) {}

  // Appends the decoded form of `bytes` to `out`.
  void decode(std::string_view bytes, std::string& out);
  // The end of the output: bytes still waiting are decoded as they stand.
  void finish(std::string& out) { drain(true, out); }
  bool pending() const { return !held_.empty(); }
  Mode mode() const { return mode_; }

 private:
  void drain(bool at_end, std::string& out);
  // The first character held, written to `out`: the bytes it took, 0 while it waits for more.
  std::size_t first_character(bool at_end, std::string& out);
  std::size_t first_cp932(bool at_end, std::string& out);
  // One code page 932 character; false when it is none.
  bool character(std::string_view bytes, std::string& out);
  void invalid(std::uint8_t b, std::string& out);

  Mode mode_;
  Cp932Converter converter_;
  std::string held_;  // the start of a character cut at the end of a write
};

}  // namespace com1vask::host
