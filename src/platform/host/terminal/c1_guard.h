// The last step before the terminal: no C1 control (0x80..0x9F as a control) ever reaches
// it, whatever the program printed or the device sent, since an 8-bit CSI (9B) or DCS (90)
// would make a terminal act or answer as the 7-bit ESC forms do.
//
// The bytes are those the console decoded for the terminal's own character set:
//   utf8: U+0080..U+009F (C2 80..C2 9F) is dropped, and so is a byte 80..9F that is not
//         the continuation of a character (a terminal may take it as a control);
//   shift_jis: a terminal that shows code page 932 itself: 80..9F passes as the first byte
//         of a double-byte character whose second byte follows at once (a lead waits for
//         the next call), or as such a second byte; anywhere else it becomes "?";
//   eight_bit: any other character set, in which 80..9F are the C1 controls: "?".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
  Charset charset() const { return charset_; }

 private:
  Charset charset_;
  int continuation_ = 0;   // utf8: continuation bytes still due
  bool after_c2_ = false;  // utf8: the byte before was C2, held back
  std::uint8_t lead_ = 0;  // shift_jis: a lead byte held back
  std::string scratch_;    // reused between calls
};

// The guard for a console that writes UTF-8 (`utf8`), or else code page 932 bytes as they
// are, by the character set of the locale (LC_CTYPE from the environment): Shift-JIS
// pairs pass where the terminal is Shift-JIS or UTF-8 (which takes no 8-bit controls);
// any other character set is 8-bit, with C1 controls.
C1Guard::Charset console_guard_charset(bool utf8);

}  // namespace com1vask::host
