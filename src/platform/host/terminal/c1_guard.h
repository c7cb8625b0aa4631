// The last step before the terminal: no C1 control (0x80..0x9F as a control) ever reaches
// it, whatever the program printed or the device sent, since an 8-bit CSI (9B) or DCS (90)
// would make a terminal act or answer as the 7-bit ESC forms do.
//
// The bytes are those the console decoded for the terminal's own character set:
//   utf8: U+0080..U+009F (C2 80..C2 9F) is dropped, and so is a byte 80..9F that is not
//         the continuation of a character (a terminal may take it as a control);
//   shift_jis: a terminal that shows code page 932 itself: a valid double-byte character
//         always passes whole (a lead waits for the next call), whatever its bytes; any
//         other byte 80..9F becomes "?";
//   eight_bit: a terminal of another 8-bit character set, in which 80..9F are the C1
//         controls: "?".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace com1vask::host {

class C1Guard {
 public:
  enum class Charset { utf8, shift_jis, eight_bit };
  explicit C1Guard(Charset charset) : charset_(charset) {}

  // Rewrites `text` from `from` on in place. A double-byte lead at the very end is held back
  // (removed from `text`) until the next call or finish().
  void apply(std::string& text, std::size_t from);
  // The end of the output: a lead byte still held back is settled on its own.
  void finish(std::string& text);
  // Whether ASCII appended now would pass apply() unchanged: nothing is held back.
  bool passes_ascii() const { return !after_c2_ && lead_ == 0; }
  // ASCII went on past apply(), as passes_ascii() allowed: a character it cut short is over.
  void ascii_passed() { continuation_ = 0; }
  Charset charset() const { return charset_; }

 private:
  // One rule per character set, over the bytes from `from` on, into `out`.
  void apply_utf8(std::string_view in, std::string& out);
  void apply_shift_jis(std::string_view in, std::string& out);
  // utf8: a byte 80..BF, kept as a character's continuation or where it is no control.
  void utf8_continuation(std::uint8_t b, std::string& out);

  Charset charset_;
  int continuation_ = 0;   // utf8: continuation bytes still due
  bool after_c2_ = false;  // utf8: the byte before was C2, held back
  std::uint8_t lead_ = 0;  // shift_jis: a lead byte held back
  std::string scratch_;    // reused between calls
};

// The guard for a console that writes UTF-8 (`utf8`), or else code page 932 bytes as they
// are (raw): Shift-JIS pairs pass whole, unless the locale is installed with an 8-bit
// character set other than ASCII and Shift-JIS (ISO-8859-1, KOI8-R, EUC-JP...), whose
// terminal takes 80..9F as controls: eight_bit then. An ASCII locale (C, POSIX), one not
// installed, and a UTF-8 one (which takes no 8-bit controls) keep the pairs whole.
C1Guard::Charset console_guard_charset(bool utf8);

}  // namespace com1vask::host
