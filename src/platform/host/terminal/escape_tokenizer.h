// What the bytes written to the console are, as a terminal would read them: text, control
// bytes, and escape sequences recognised whole (CSI with its parameters, other ESC
// sequences, the strings OSC, DCS, APC, PM and SOS), however they are split across calls.
// It says what a sequence is and nothing about whether it may pass: that is the escape
// filter's (ansi_filter.h).
//
// As on a terminal: a control byte inside a sequence acts at once and the sequence goes on;
// CAN and SUB cancel a sequence; DEL inside one is ignored; any other byte that cannot
// belong to it ends it and is text. A string ends at ST, at BEL for OSC, at CAN or SUB, at
// ESC (which starts a sequence of its own), and at a line end, which then acts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace com1vask::host {

struct EscapeToken {
  enum class Kind : std::uint8_t {
    none,     // the byte was taken into a sequence not yet complete, or cancelled one
    text,     // `byte` is shown
    control,  // `byte` is a C0 control that acts
    csi,      // a CSI sequence ended with `byte`
    escape,   // another ESC sequence ended with `byte`
    string,   // a control string ended
  };
  Kind kind = Kind::none;
  std::uint8_t byte = 0;
  // csi: the private marker byte at the start ('<', '=', '>' or '?'), or 0.
  char marker = 0;
  // csi: the parameters after the marker (valid until the next byte is read).
  std::string_view params;
  // csi: the parameters hold digits and ';' only (no intermediate bytes, sub-parameters or
  // late markers), and no more than kMaxParams bytes came in.
  bool plain = false;
};

class EscapeTokenizer {
 public:
  // Parameter bytes of one CSI sequence kept at most; a longer one is not plain.
  static constexpr std::size_t kMaxParams = 64;

  // The token byte `b` completes, if any.
  EscapeToken next(std::uint8_t b);
  // Outside any sequence: a byte read now is text or a control unless it is ESC.
  bool in_ground() const { return state_ == State::ground; }

 private:
  enum class State : std::uint8_t { ground, escape, escape_intermediate, csi, string, string_escape };

  EscapeToken ground(std::uint8_t b);
  EscapeToken escape(std::uint8_t b);
  EscapeToken escape_intermediate(std::uint8_t b);
  EscapeToken csi(std::uint8_t b);
  EscapeToken string(std::uint8_t b);
  EscapeToken inside_sequence(std::uint8_t b);
  EscapeToken csi_token(std::uint8_t final_byte) const;

  State state_ = State::ground;
  std::string params_;  // parameter and intermediate bytes of the CSI so far
  bool params_overflow_ = false;
  bool string_bel_ends_ = false;  // OSC: BEL ends it
};

}  // namespace com1vask::host
