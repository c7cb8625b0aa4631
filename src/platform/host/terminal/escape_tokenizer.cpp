#include "platform/host/terminal/escape_tokenizer.h"

#include <algorithm>

namespace com1vask::host {
namespace {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t BEL = 0x07;
constexpr std::uint8_t CAN = 0x18;
constexpr std::uint8_t SUB = 0x1A;
constexpr std::uint8_t DEL = 0x7F;

using Kind = EscapeToken::Kind;

bool is_c0(std::uint8_t b) { return b < 0x20; }
bool is_intermediate(std::uint8_t b) { return b >= 0x20 && b <= 0x2F; }
bool is_final(std::uint8_t b) { return b >= 0x30 && b <= 0x7E; }
bool starts_string(std::uint8_t b) { return b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X'; }

EscapeToken token(Kind kind, std::uint8_t b = 0) {
  EscapeToken t;
  t.kind = kind;
  t.byte = b;
  return t;
}

}  // namespace

EscapeToken EscapeTokenizer::next(std::uint8_t b) {
  switch (state_) {
    case State::ground: return ground(b);
    case State::escape: return escape(b);
    case State::escape_intermediate: return escape_intermediate(b);
    case State::csi: return csi(b);
    case State::string: return string(b);
    case State::string_escape:
      if (b == '\\') {  // ST
        state_ = State::ground;
        return token(Kind::string);
      }
      // An escape ends the string and starts a sequence of its own.
      state_ = State::escape;
      return escape(b);
  }
  return {};
}

EscapeToken EscapeTokenizer::ground(std::uint8_t b) {
  if (b == ESC) {
    state_ = State::escape;
    return {};
  }
  return token(is_c0(b) ? Kind::control : Kind::text, b);
}

EscapeToken EscapeTokenizer::escape(std::uint8_t b) {
  if (b == '[') {
    state_ = State::csi;
    params_.clear();
    params_overflow_ = false;
    return {};
  }
  if (starts_string(b)) {
    state_ = State::string;
    string_bel_ends_ = b == ']';
    return {};
  }
  if (is_intermediate(b)) {
    state_ = State::escape_intermediate;
    return {};
  }
  if (is_final(b)) {  // a two-byte escape sequence
    state_ = State::ground;
    return token(Kind::escape, b);
  }
  if (b == ESC) return {};  // still an escape: the first one had nothing after it
  return inside_sequence(b);
}

EscapeToken EscapeTokenizer::escape_intermediate(std::uint8_t b) {
  if (is_intermediate(b)) return {};
  if (is_final(b)) {
    state_ = State::ground;
    return token(Kind::escape, b);
  }
  if (b == ESC) {
    state_ = State::escape;
    return {};
  }
  return inside_sequence(b);
}

EscapeToken EscapeTokenizer::csi(std::uint8_t b) {
  if (b >= 0x20 && b <= 0x3F) {
    if (params_.size() < kMaxParams) {
      params_.push_back(static_cast<char>(b));
    } else {
      params_overflow_ = true;
    }
    return {};
  }
  if (b >= 0x40 && b <= 0x7E) {
    state_ = State::ground;
    return csi_token(b);
  }
  if (b == ESC) {
    state_ = State::escape;
    return {};
  }
  return inside_sequence(b);
}

EscapeToken EscapeTokenizer::csi_token(std::uint8_t final_byte) const {
  EscapeToken t = token(Kind::csi, final_byte);
  t.params = params_;
  if (!t.params.empty() && t.params.front() >= 0x3C && t.params.front() <= 0x3F) {
    t.marker = t.params.front();
    t.params.remove_prefix(1);
  }
  t.plain = !params_overflow_ &&
            std::all_of(t.params.begin(), t.params.end(), [](char c) { return (c >= '0' && c <= '9') || c == ';'; });
  return t;
}

EscapeToken EscapeTokenizer::string(std::uint8_t b) {
  if (b == ESC) {
    state_ = State::string_escape;
    return {};
  }
  if (b == CAN || b == SUB || (b == BEL && string_bel_ends_)) {
    state_ = State::ground;
    return token(Kind::string);
  }
  if (b == '\r' || b == '\n') {
    // No string a terminal is sent holds a line end: one that does was cut off, and ends
    // here, so it hides no more than the rest of its line.
    state_ = State::ground;
    return token(Kind::control, b);
  }
  return {};
}

// A byte that is no part of the escape or control sequence under way: CAN and SUB cancel it,
// a control acts at once (as on a terminal) and the sequence goes on, DEL is ignored, and
// anything else ends the sequence and is shown.
EscapeToken EscapeTokenizer::inside_sequence(std::uint8_t b) {
  if (b == CAN || b == SUB) {
    state_ = State::ground;
    return {};
  }
  if (is_c0(b)) return token(Kind::control, b);
  if (b == DEL) return {};
  state_ = State::ground;
  return ground(b);
}

}  // namespace com1vask::host
