#include "platform/host/terminal/ansi_filter.h"

#include <algorithm>
#include <vector>

namespace com1vask::host {
namespace {

constexpr std::uint8_t ESC = 0x1B;
constexpr std::uint8_t BEL = 0x07;
constexpr std::uint8_t CAN = 0x18;
constexpr std::uint8_t SUB = 0x1A;
constexpr std::uint8_t DEL = 0x7F;
constexpr std::size_t kMaxParams = 64;

bool is_c0(std::uint8_t b) { return b < 0x20; }

std::vector<std::string_view> split_params(std::string_view params) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t semi = params.find(';', start);
    out.push_back(params.substr(start, semi == std::string_view::npos ? semi : semi - start));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return out;
}

int number(std::string_view digits) {
  int n = 0;
  for (char c : digits) {
    n = n * 10 + (c - '0');
    if (n > 100000) return 100000;
  }
  return n;
}

// A background that marks text out (the program's black-on-red notices): any but black (40)
// and the default (49).
bool marking_background(int n) { return (n >= 41 && n <= 48) || (n >= 100 && n <= 107); }

// An SGR parameter list without its colour parameters (30-39, 40-49, 90-97, 100-107, and
// the arguments of 38 and 48). A marking background becomes reverse video (7), so text set
// apart by colour stays apart, and black or the default background after it ends that
// (27); `marked` says whether the reverse in force came from a background.
std::string without_colours(std::string_view params, bool& marked) {
  std::vector<std::string_view> list = split_params(params);
  std::vector<std::string_view> kept;
  auto keep = [&kept](std::string_view p) {
    if (std::find(kept.begin(), kept.end(), p) == kept.end()) kept.push_back(p);
  };
  for (std::size_t k = 0; k < list.size(); ++k) {
    const int n = number(list[k]);
    if (n == 0) marked = false;
    if (marking_background(n)) {
      marked = true;
      keep("7");
    } else if ((n == 40 || n == 49) && marked) {
      marked = false;
      keep("27");
    }
    if (n == 38 || n == 48) {
      if (k + 1 < list.size()) {
        const int kind = number(list[k + 1]);
        k += kind == 5 ? 2 : kind == 2 ? 4 : 1;
      }
      continue;
    }
    if ((n >= 30 && n <= 49) || (n >= 90 && n <= 97) || (n >= 100 && n <= 107)) continue;
    keep(list[k]);
  }
  std::string out;
  for (std::string_view p : kept) {
    if (!out.empty()) out.push_back(';');
    out.append(p);
  }
  return out;
}

}  // namespace

bool colour_wanted(const char* no_color, const char* term) {
  if (no_color != nullptr && *no_color != '\0') return false;
  return !(term != nullptr && std::string_view(term) == "dumb");
}

void AnsiFilter::filter(std::string_view bytes, std::string& out) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto b = static_cast<std::uint8_t>(bytes[i]);
    switch (state_) {
      case State::ground:
        ground(b, out);
        break;

      case State::escape:
        if (b == '[') {
          state_ = State::csi;
          params_.clear();
          params_overflow_ = false;
        } else if (b == ']' || b == 'P' || b == '_' || b == '^' || b == 'X') {
          state_ = State::string;
          string_bel_ends_ = b == ']';
        } else if (b >= 0x20 && b <= 0x2F) {
          state_ = State::escape_intermediate;
        } else if (b >= 0x30 && b <= 0x7E) {
          state_ = State::ground;  // a two-byte escape sequence: dropped
        } else if (b == ESC) {
          // Still an escape: the first one had nothing after it.
        } else {
          inside_sequence(b, out);
        }
        break;

      case State::escape_intermediate:
        if (b >= 0x20 && b <= 0x2F) {
        } else if (b >= 0x30 && b <= 0x7E) {
          state_ = State::ground;
        } else if (b == ESC) {
          state_ = State::escape;
        } else {
          inside_sequence(b, out);
        }
        break;

      case State::csi:
        if (b >= 0x20 && b <= 0x3F) {
          if (params_.size() < kMaxParams) {
            params_.push_back(static_cast<char>(b));
          } else {
            params_overflow_ = true;
          }
        } else if (b >= 0x40 && b <= 0x7E) {
          state_ = State::ground;
          if (!params_overflow_) dispatch_csi(b, out);
        } else if (b == ESC) {
          state_ = State::escape;
        } else {
          inside_sequence(b, out);
        }
        break;

      case State::string:
        if (b == ESC) {
          state_ = State::string_escape;
        } else if (b == CAN || b == SUB || (b == BEL && string_bel_ends_)) {
          state_ = State::ground;
        } else if (b == '\r' || b == '\n') {
          // No string a terminal is sent holds a line end: one that does was cut off, and
          // ends here, so it hides no more than the rest of its line.
          state_ = State::ground;
          ground(b, out);
        }
        break;

      case State::string_escape:
        if (b == '\\') {
          state_ = State::ground;  // ST
        } else {
          // An escape ends the string and starts a sequence of its own.
          state_ = State::escape;
          --i;
        }
        break;
    }
  }
}

// A byte that is no part of the escape or control sequence under way: CAN and SUB cancel it,
// a control acts at once (as on a terminal), DEL is ignored, and anything else ends the
// sequence and is shown.
void AnsiFilter::inside_sequence(std::uint8_t b, std::string& out) {
  if (b == CAN || b == SUB) {
    state_ = State::ground;
  } else if (is_c0(b)) {
    control(b, out);
  } else if (b != DEL) {
    state_ = State::ground;
    ground(b, out);
  }
}

void AnsiFilter::ground(std::uint8_t b, std::string& out) {
  if (b == ESC) {
    state_ = State::escape;
  } else if (is_c0(b)) {
    control(b, out);
  } else {
    out.push_back(static_cast<char>(b));
  }
}

void AnsiFilter::control(std::uint8_t b, std::string& out) {
  // ENQ makes a terminal send its answerback; SO and SI switch character sets.
  if (b == 0x05 || b == 0x0E || b == 0x0F) return;
  out.push_back(static_cast<char>(b));
}

void AnsiFilter::dispatch_csi(std::uint8_t final_byte, std::string& out) {
  std::string_view p = params_;
  char marker = 0;
  if (!p.empty() && p.front() >= 0x3C && p.front() <= 0x3F) {
    marker = p.front();
    p.remove_prefix(1);
  }
  for (char c : p) {
    // Intermediate bytes, sub-parameters and late markers: nothing the DOS console knew.
    if (!((c >= '0' && c <= '9') || c == ';')) return;
  }
  if (final_byte == 'h' || final_byte == 'l') {
    if ((marker == 0 || marker == '=' || marker == '?') && p == "7") {
      wrap_off_ = final_byte == 'l';
      out.append("\x1B[?7");
      out.push_back(static_cast<char>(final_byte));
    }
    return;
  }
  if (marker != 0) return;
  switch (final_byte) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'K':
      out.append("\x1B[").append(p).push_back(static_cast<char>(final_byte));
      break;
    case 'H':
    case 'f':
      out.append("\x1B[").append(p).push_back('H');
      break;
    case 'J': {
      if (p.find(';') != std::string_view::npos) break;
      const int n = number(p);
      if (n > 2) break;  // 3 J erases the scrollback; nothing beyond the screen is cleared
      out.append("\x1B[").append(p).push_back('J');
      if (n == 2) out.append("\x1B[H");
      break;
    }
    case 'm': {
      if (colour_) {
        out.append("\x1B[").append(p).push_back('m');
        track_sgr(p);
        break;
      }
      std::string kept = without_colours(p, marked_);
      if (kept.empty() && !p.empty()) break;  // colours only
      out.append("\x1B[").append(kept).push_back('m');
      track_sgr(kept);
      break;
    }
    case 's':
      if (p.empty()) out.append("\x1B" "7");
      break;
    case 'u':
      if (p.empty()) out.append("\x1B" "8").append(current_sgr());
      break;
    default:
      break;
  }
}

void AnsiFilter::track_sgr(std::string_view params) {
  std::vector<std::string_view> list = split_params(params);
  for (std::size_t k = 0; k < list.size(); ++k) {
    int n = number(list[k]);
    switch (n) {
      case 0:
        intensity_ = 0;
        italic_ = underline_ = blink_ = reverse_ = conceal_ = strike_ = false;
        fg_.clear();
        bg_.clear();
        break;
      case 1: intensity_ = 1; break;
      case 2: intensity_ = 2; break;
      case 22: intensity_ = 0; break;
      case 3: italic_ = true; break;
      case 23: italic_ = false; break;
      case 4: underline_ = true; break;
      case 24: underline_ = false; break;
      case 5:
      case 6: blink_ = true; break;
      case 25: blink_ = false; break;
      case 7: reverse_ = true; break;
      case 27: reverse_ = false; break;
      case 8: conceal_ = true; break;
      case 28: conceal_ = false; break;
      case 9: strike_ = true; break;
      case 29: strike_ = false; break;
      case 39: fg_.clear(); break;
      case 49: bg_.clear(); break;
      case 38:
      case 48: {
        // 38;5;n or 38;2;r;g;b: the colour takes the following parameters with it.
        std::size_t take = 0;
        if (k + 1 < list.size()) {
          int kind = number(list[k + 1]);
          take = kind == 5 ? 2 : kind == 2 ? 4 : 1;
        }
        take = std::min(take, list.size() - 1 - k);
        std::string colour(list[k]);
        for (std::size_t j = 1; j <= take; ++j) colour.append(";").append(list[k + j]);
        (n == 38 ? fg_ : bg_) = colour;
        k += take;
        break;
      }
      default:
        if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) {
          fg_ = std::string(list[k]);
        } else if ((n >= 40 && n <= 47) || (n >= 100 && n <= 107)) {
          bg_ = std::string(list[k]);
        }
        break;
    }
  }
}

std::string AnsiFilter::current_sgr() const {
  std::string s = "\x1B[0";
  if (intensity_ != 0) s.append(intensity_ == 1 ? ";1" : ";2");
  if (italic_) s.append(";3");
  if (underline_) s.append(";4");
  if (blink_) s.append(";5");
  if (reverse_) s.append(";7");
  if (conceal_) s.append(";8");
  if (strike_) s.append(";9");
  if (!fg_.empty()) s.append(";").append(fg_);
  if (!bg_.empty()) s.append(";").append(bg_);
  s.push_back('m');
  return s;
}

std::string AnsiFilter::at_exit() const { return wrap_off_ ? "\x1B[?7h" : ""; }

}  // namespace com1vask::host
