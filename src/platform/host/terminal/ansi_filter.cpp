#include "platform/host/terminal/ansi_filter.h"

#include <algorithm>
#include <vector>

namespace com1vask::host {
namespace {

// The parameters of `params` into `out` (cleared first; its room is kept).
void split_params(std::string_view params, std::vector<std::string_view>& out) {
  out.clear();
  std::size_t start = 0;
  for (;;) {
    std::size_t semi = params.find(';', start);
    out.push_back(params.substr(start, semi == std::string_view::npos ? semi : semi - start));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
}

int number(std::string_view digits) {
  int n = 0;
  for (char c : digits) {
    n = n * 10 + (c - '0');
    if (n > 100000) return 100000;
  }
  return n;
}

bool is_colour(int n) { return (n >= 30 && n <= 49) || (n >= 90 && n <= 97) || (n >= 100 && n <= 107); }

// A background that marks text out (the program's black-on-red notices): any but black (40)
// and the default (49).
bool marking_background(int n) { return (n >= 41 && n <= 48) || (n >= 100 && n <= 107); }

// How many of the parameters after list[k], a 38 or 48, its colour takes: 5;n or 2;r;g;b,
// else the one (as terminals read it); none at the end of the list.
std::size_t colour_arguments(const std::vector<std::string_view>& list, std::size_t k) {
  if (k + 1 >= list.size()) return 0;
  const int kind = number(list[k + 1]);
  return kind == 5 ? 2 : kind == 2 ? 4 : 1;
}

// The parameters kept of an SGR list, each once, in their order.
class KeptParams {
 public:
  void keep(std::string_view p) {
    if (std::find(kept_.begin(), kept_.end(), p) == kept_.end()) kept_.push_back(p);
  }
  std::string joined() const {
    std::string out;
    for (std::string_view p : kept_) {
      if (!out.empty()) out.push_back(';');
      out.append(p);
    }
    return out;
  }

 private:
  std::vector<std::string_view> kept_;
};

// Without colour, a marking background becomes reverse video (7), so text set apart by
// colour stays apart, and black or the default background after it ends that (27); `marked`
// says whether the reverse in force came from a background, and a reset (0) ends it too.
void mark_by_reverse(int n, bool& marked, KeptParams& kept) {
  if (n == 0) marked = false;
  if (marking_background(n)) {
    marked = true;
    kept.keep("7");
  } else if ((n == 40 || n == 49) && marked) {
    marked = false;
    kept.keep("27");
  }
}

// An SGR parameter list without its colour parameters (30-39, 40-49, 90-97, 100-107, and
// the arguments of 38 and 48), a marking background shown by reverse video.
std::string without_colours(std::string_view params, bool& marked) {
  std::vector<std::string_view> list;
  split_params(params, list);
  KeptParams kept;
  for (std::size_t k = 0; k < list.size(); ++k) {
    const int n = number(list[k]);
    mark_by_reverse(n, marked, kept);
    if (n == 38 || n == 48) {
      k += colour_arguments(list, k);
    } else if (!is_colour(n)) {
      kept.keep(list[k]);
    }
  }
  return kept.joined();
}

}  // namespace

bool colour_wanted(const char* no_color, const char* term) {
  if (no_color != nullptr && *no_color != '\0') return false;
  return !(term != nullptr && std::string_view(term) == "dumb");
}

void AnsiFilter::filter(std::string_view bytes, std::string& out) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (tokenizer_.in_ground()) {
      // What a view writes most, text and controls that pass, cursor moves and (with
      // colour) colours sent as they came, goes on in one piece...
      std::size_t end = i;
      for (;;) {
        end += plain_run(bytes.substr(end));
        const std::size_t move = cursor_move(bytes.substr(end));
        if (move == 0) break;
        const char final_byte = bytes[end + move - 1];
        if (final_byte == 'f' || (final_byte == 'm' && !colour_)) break;
        if (final_byte == 'm') track_sgr(bytes.substr(end + 2, move - 3));
        end += move;
      }
      out.append(bytes.data() + i, end - i);
      i = end;
      if (i == bytes.size()) break;
      // ...and one that is sent as H.
      if (const std::size_t move = cursor_move(bytes.substr(i)); move != 0 && bytes[i + move - 1] == 'f') {
        out.append(bytes.substr(i, move - 1)).push_back('H');
        i += move;
        continue;
      }
    }
    token(tokenizer_.next(static_cast<std::uint8_t>(bytes[i++])), out);
  }
}

void AnsiFilter::filter_each(std::string_view bytes, std::string& out) {
  for (char c : bytes) token(tokenizer_.next(static_cast<std::uint8_t>(c)), out);
}

// Outside a sequence every byte but ESC stands for itself, and passes but for the three
// controls control() drops.
std::size_t AnsiFilter::plain_run(std::string_view bytes) {
  std::size_t n = 0;
  while (n < bytes.size()) {
    const auto b = static_cast<std::uint8_t>(bytes[n]);
    if (b < 0x20 && (b == 0x1B || b == 0x05 || b == 0x0E || b == 0x0F)) break;
    ++n;
  }
  return n;
}

// The length of ESC [, digits and ';' (no more than the tokenizer keeps) and A, B, C, D, K,
// H, f or m at the start of `bytes`, whole: what dispatch_csi passes as it came (f as H, m
// where there is colour); 0 for anything else (left to the tokenizer, which then ends where
// it began: outside a sequence).
std::size_t AnsiFilter::cursor_move(std::string_view bytes) {
  if (bytes.size() < 3 || bytes[0] != '\x1B' || bytes[1] != '[') return 0;
  std::size_t k = 2;
  const std::size_t last = std::min(bytes.size(), 2 + EscapeTokenizer::kMaxParams);
  while (k < last && ((bytes[k] >= '0' && bytes[k] <= '9') || bytes[k] == ';')) ++k;
  if (k == bytes.size()) return 0;
  switch (bytes[k]) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'K':
    case 'H':
    case 'f':
    case 'm':
      return k + 1;
    default:
      return 0;
  }
}

// What passes of one token: text and controls (but for three), the CSI sequences the DOS
// console knew; no other escape sequence and no string.
void AnsiFilter::token(const EscapeToken& t, std::string& out) {
  switch (t.kind) {
    case EscapeToken::Kind::text:
      out.push_back(static_cast<char>(t.byte));
      break;
    case EscapeToken::Kind::control:
      control(t.byte, out);
      break;
    case EscapeToken::Kind::csi:
      // Intermediate bytes, sub-parameters, late markers, overlong: nothing the DOS console knew.
      if (t.plain) dispatch_csi(t, out);
      break;
    case EscapeToken::Kind::none:
    case EscapeToken::Kind::escape:
    case EscapeToken::Kind::string:
      break;
  }
}

void AnsiFilter::control(std::uint8_t b, std::string& out) {
  // ENQ makes a terminal send its answerback; SO and SI switch character sets.
  if (b == 0x05 || b == 0x0E || b == 0x0F) return;
  out.push_back(static_cast<char>(b));
}

void AnsiFilter::dispatch_csi(const EscapeToken& t, std::string& out) {
  const std::string_view p = t.params;
  if (t.byte == 'h' || t.byte == 'l') return line_wrap(t, out);
  if (t.marker != 0) return;
  switch (t.byte) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'K':
      out.append("\x1B[").append(p).push_back(static_cast<char>(t.byte));
      break;
    case 'H':
    case 'f':
      out.append("\x1B[").append(p).push_back('H');
      break;
    case 'J':
      erase_screen(p, out);
      break;
    case 'm':
      sgr(p, out);
      break;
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

// CSI = 7 h/l, CSI ? 7 h/l, CSI 7 h/l: line wrap, sent as CSI ? 7 h/l; no other mode.
void AnsiFilter::line_wrap(const EscapeToken& t, std::string& out) {
  if ((t.marker == 0 || t.marker == '=' || t.marker == '?') && t.params == "7") {
    wrap_off_ = t.byte == 'l';
    out.append("\x1B[?7");
    out.push_back(static_cast<char>(t.byte));
  }
}

// 0, 1 and 2 J; 2 J homes the cursor as the DOS console did. 3 J erases the scrollback:
// nothing beyond the screen is cleared.
void AnsiFilter::erase_screen(std::string_view params, std::string& out) {
  if (params.find(';') != std::string_view::npos) return;
  const int n = number(params);
  if (n > 2) return;
  out.append("\x1B[").append(params).push_back('J');
  if (n == 2) out.append("\x1B[H");
}

void AnsiFilter::sgr(std::string_view params, std::string& out) {
  if (colour_) {
    out.append("\x1B[").append(params).push_back('m');
    track_sgr(params);
    return;
  }
  const std::string kept = without_colours(params, marked_);
  if (kept.empty() && !params.empty()) return;  // colours only
  out.append("\x1B[").append(kept).push_back('m');
  track_sgr(kept);
}

void AnsiFilter::track_sgr(std::string_view params) {
  std::vector<std::string_view>& list = sgr_params_;
  split_params(params, list);
  for (std::size_t k = 0; k < list.size(); ++k) {
    const int n = number(list[k]);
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
        const std::size_t take = std::min(colour_arguments(list, k), list.size() - 1 - k);
        std::string& colour = n == 38 ? fg_ : bg_;
        colour.assign(list[k]);
        for (std::size_t j = 1; j <= take; ++j) colour.append(";").append(list[k + j]);
        k += take;
        break;
      }
      default:
        if ((n >= 30 && n <= 37) || (n >= 90 && n <= 97)) fg_.assign(list[k]);
        if ((n >= 40 && n <= 47) || (n >= 100 && n <= 107)) bg_.assign(list[k]);
        break;
    }
  }
  list.clear();  // no views left into a sequence that is gone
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
