#include "platform/host/terminal/key_decoder.h"

#include <array>
#include <vector>

namespace com1vask::host {
namespace {

constexpr char ESC = 0x1B;

// Extended keys and their PC scan codes: plain, with Shift, with Ctrl, with Alt (0: the
// PC has no own code for the combination, the plain one is used).
enum class Key : std::uint8_t {
  f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, f11, f12,
  home, up, page_up, left, right, end, down, page_down, insert, del, center, back_tab,
};

struct ScanCodes {
  std::uint8_t plain, shift, ctrl, alt;
};

constexpr std::array<ScanCodes, 24> kScanCodes{{
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A},
    {0x3E, 0x57, 0x61, 0x6B}, {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D},
    {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F}, {0x43, 0x5C, 0x66, 0x70},
    {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},
    {0x47, 0x47, 0x77, 0x97},  // Home
    {0x48, 0x48, 0x8D, 0x98},  // Up
    {0x49, 0x49, 0x84, 0x99},  // PgUp
    {0x4B, 0x4B, 0x73, 0x9B},  // Left
    {0x4D, 0x4D, 0x74, 0x9D},  // Right
    {0x4F, 0x4F, 0x75, 0x9F},  // End
    {0x50, 0x50, 0x91, 0xA0},  // Down
    {0x51, 0x51, 0x76, 0xA1},  // PgDn
    {0x52, 0x52, 0x92, 0xA2},  // Ins
    {0x53, 0x53, 0x93, 0xA3},  // Del
    {0x4C, 0x4C, 0x8F, 0x00},  // keypad 5
    {0x0F, 0x0F, 0x00, 0x00},  // Shift-Tab
}};

// The xterm modifier parameter: 1 + (Shift 1, Alt 2, Ctrl 4, Meta 8).
struct Mods {
  bool shift = false, alt = false, ctrl = false;
};

Mods mods_from(int parameter) {
  Mods m;
  if (parameter < 2) return m;
  int bits = parameter - 1;
  m.shift = (bits & 1) != 0;
  m.alt = (bits & 2) != 0 || (bits & 8) != 0;
  m.ctrl = (bits & 4) != 0;
  return m;
}

void extended(std::string& out, std::uint8_t scan) {
  out.push_back('\0');
  out.push_back(static_cast<char>(scan));
}

void unknown(std::string& out) { extended(out, 0x00); }

void key(std::string& out, Key k, Mods m) {
  const ScanCodes& c = kScanCodes[static_cast<std::size_t>(k)];
  std::uint8_t scan = m.alt ? c.alt : m.ctrl ? c.ctrl : m.shift ? c.shift : c.plain;
  extended(out, scan != 0 ? scan : c.plain);
}

// Alt + an ordinary key: its scan code, 0 when the PC has none.
std::uint8_t alt_scan(unsigned char c) {
  static constexpr std::string_view kRows[] = {"qwertyuiop[]", "asdfghjkl;'`", "zxcvbnm,./"};
  static constexpr std::uint8_t kRowStart[] = {0x10, 0x1E, 0x2C};
  if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
  for (std::size_t r = 0; r < 3; ++r) {
    std::size_t pos = kRows[r].find(static_cast<char>(c));
    if (pos != std::string_view::npos) return static_cast<std::uint8_t>(kRowStart[r] + pos);
  }
  if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(0x78 + (c - '1'));
  switch (c) {
    case '0': return 0x81;
    case '-': return 0x82;
    case '=': return 0x83;
    case '\\': return 0x2B;
    case 0x0D: return 0x1C;  // Enter
    case 0x7F:
    case 0x08: return 0x0E;  // Backspace
    case 0x09: return 0xA5;  // Tab
    case 0x1B: return 0x01;  // Esc
    default: return 0;
  }
}

void alt_key(std::string& out, unsigned char c) {
  if (c == ' ') {
    out.push_back(' ');  // the PC gives Alt-Space as a plain space
    return;
  }
  std::uint8_t scan = alt_scan(c);
  if (scan == 0) {
    unknown(out);
  } else {
    extended(out, scan);
  }
}

void single_byte(std::string& out, unsigned char b) {
  switch (b) {
    case 0x7F: out.push_back(0x08); break;  // Backspace
    case 0x00: extended(out, 0x03); break;  // Ctrl-@
    default: out.push_back(static_cast<char>(b)); break;
  }
}

// What a key gives: a byte of its own, or 0 and a scan code.
struct KeyBytes {
  bool is_extended;
  std::uint8_t value;
};
constexpr KeyBytes key_byte(std::uint8_t b) { return {false, b}; }
constexpr KeyBytes scan_code(std::uint8_t s) { return {true, s}; }

void give(std::string& out, KeyBytes k) {
  if (k.is_extended) {
    extended(out, k.value);
  } else {
    out.push_back(static_cast<char>(k.value));
  }
}

// The control keys a terminal reports by their code with modifiers, and what each gives
// with Alt, with Ctrl, with Shift and plain (the first modifier held, in that order).
struct ControlKey {
  int code;
  KeyBytes alt, ctrl, shift, plain;
};
constexpr std::array<ControlKey, 5> kControlKeys{{
    {0x1B, scan_code(0x01), key_byte(0x1B), key_byte(0x1B), key_byte(0x1B)},  // Esc
    {0x09, scan_code(0xA5), scan_code(0x94), scan_code(0x0F), key_byte(0x09)},  // Tab
    // Ctrl-Backspace gives 7F, as on a PC.
    {0x7F, scan_code(0x0E), key_byte(0x7F), key_byte(0x08), key_byte(0x08)},  // Backspace
    {0x08, scan_code(0x0E), key_byte(0x7F), key_byte(0x08), key_byte(0x08)},  // Backspace sent as 08
    {0x0D, scan_code(0x1C), key_byte(0x0A), key_byte(0x0D), key_byte(0x0D)},  // Enter
}};

const ControlKey* control_key(int code) {
  for (const ControlKey& k : kControlKeys) {
    if (k.code == code) return &k;
  }
  return nullptr;
}

KeyBytes with_mods(const ControlKey& k, Mods m) {
  if (m.alt) return k.alt;
  if (m.ctrl) return k.ctrl;
  return m.shift ? k.shift : k.plain;
}

// Ctrl + a printable ASCII key.
void ctrl_key(std::string& out, unsigned char c) {
  if (c == '@' || c == ' ' || c == '2' || c == '`') {
    // Ctrl-@ is the NUL byte, which a PC gives as 00 03: a lone 00 would make the
    // program take the next key's byte as a scan code.
    extended(out, 0x03);
  } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= '_')) {
    out.push_back(static_cast<char>(c & 0x1F));
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// An ordinary key reported with modifiers (CSI u, CSI 27;m;c~).
void modified_char(std::string& out, int code, Mods m) {
  if (const ControlKey* k = control_key(code)) {
    give(out, with_mods(*k, m));
    return;
  }
  if (code <= 0 || code >= 0x7F) {
    unknown(out);
    return;
  }
  auto c = static_cast<unsigned char>(code);
  if (m.alt) {
    alt_key(out, c);
  } else if (m.ctrl) {
    ctrl_key(out, c);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

std::vector<int> numbers(std::string_view params) {
  std::vector<int> out;
  int n = 0;
  bool any = false;
  for (char ch : params) {
    if (ch >= '0' && ch <= '9') {
      n = std::min(n * 10 + (ch - '0'), 1 << 20);
      any = true;
    } else if (ch == ';' || ch == ':') {
      out.push_back(any ? n : -1);
      n = 0;
      any = false;
    } else {
      return {};  // a marker or other byte: not a key
    }
  }
  out.push_back(any ? n : -1);
  return out;
}

int at(const std::vector<int>& v, std::size_t i, int fallback) {
  return i < v.size() && v[i] >= 0 ? v[i] : fallback;
}

bool tilde_key(int code, Key& k, bool& shifted) {
  shifted = false;
  switch (code) {
    case 1: case 7: k = Key::home; return true;
    case 2: k = Key::insert; return true;
    case 3: k = Key::del; return true;
    case 4: case 8: k = Key::end; return true;
    case 5: k = Key::page_up; return true;
    case 6: k = Key::page_down; return true;
    case 11: case 12: case 13: case 14: case 15:
      k = static_cast<Key>(code - 11);
      return true;
    case 17: case 18: case 19: case 20: case 21:
      k = static_cast<Key>(static_cast<int>(Key::f6) + code - 17);
      return true;
    case 23: k = Key::f11; return true;
    case 24: k = Key::f12; return true;
    default: break;
  }
  // The Linux console's Shift-F1..F8.
  static constexpr int kShifted[] = {25, 26, 28, 29, 31, 32, 33, 34};
  for (int i = 0; i < 8; ++i) {
    if (kShifted[i] == code) {
      k = static_cast<Key>(i);
      shifted = true;
      return true;
    }
  }
  return false;
}

bool letter_key(char final_byte, Key& k) {
  switch (final_byte) {
    case 'A': k = Key::up; return true;
    case 'B': k = Key::down; return true;
    case 'C': k = Key::right; return true;
    case 'D': k = Key::left; return true;
    case 'H': k = Key::home; return true;
    case 'F': k = Key::end; return true;
    case 'E': case 'G': k = Key::center; return true;
    case 'P': k = Key::f1; return true;
    case 'Q': k = Key::f2; return true;
    case 'R': k = Key::f3; return true;
    case 'S': k = Key::f4; return true;
    case 'Z': k = Key::back_tab; return true;
    default: return false;
  }
}

// rxvt's lower-case cursor finals: Shift after CSI, Ctrl after SS3.
bool rxvt_arrow(char final_byte, Key& k) {
  switch (final_byte) {
    case 'a': k = Key::up; return true;
    case 'b': k = Key::down; return true;
    case 'c': k = Key::right; return true;
    case 'd': k = Key::left; return true;
    default: return false;
  }
}

void csi_key(std::string& out, std::string_view params, char final_byte, bool alt) {
  std::vector<int> n = numbers(params);
  if (n.empty()) {
    unknown(out);
    return;
  }
  Key k{};
  if (final_byte == '~' || final_byte == '$' || final_byte == '^' || final_byte == '@') {
    int code = at(n, 0, -1);
    Mods m = mods_from(at(n, 1, 1));
    if (final_byte == '~' && code == 27 && n.size() >= 3) {
      m.alt = m.alt || alt;
      modified_char(out, at(n, 2, 0), m);
      return;
    }
    bool shifted = false;
    if (!tilde_key(code, k, shifted)) {
      unknown(out);
      return;
    }
    m.shift = m.shift || shifted || final_byte == '$' || final_byte == '@';
    m.ctrl = m.ctrl || final_byte == '^' || final_byte == '@';
    m.alt = m.alt || alt;
    key(out, k, m);
    return;
  }
  if (final_byte == 'u') {
    Mods m = mods_from(at(n, 1, 1));
    m.alt = m.alt || alt;
    modified_char(out, at(n, 0, 0), m);
    return;
  }
  if (rxvt_arrow(final_byte, k) && params.empty()) {
    Mods m;
    m.shift = true;
    m.alt = alt;
    key(out, k, m);
    return;
  }
  if (letter_key(final_byte, k)) {
    // CSI 1;m X carries the modifier second; a lone parameter carries nothing.
    Mods m = n.size() >= 2 ? mods_from(at(n, 1, 1)) : Mods{};
    m.alt = m.alt || alt;
    key(out, k, m);
    return;
  }
  unknown(out);
}

void ss3_key(std::string& out, std::string_view params, char final_byte, bool alt) {
  std::vector<int> n = numbers(params);
  Mods m = n.empty() ? Mods{} : mods_from(n.back());
  m.alt = m.alt || alt;
  Key k{};
  if (final_byte != 'Z' && letter_key(final_byte, k)) {
    key(out, k, m);
    return;
  }
  if (rxvt_arrow(final_byte, k)) {
    m.ctrl = true;
    key(out, k, m);
    return;
  }
  // The application keypad.
  static constexpr std::string_view kKeypad = "*+,-./0123456789";  // SS3 j .. y
  if (final_byte >= 'j' && final_byte <= 'y') {
    out.push_back(kKeypad[static_cast<std::size_t>(final_byte - 'j')]);
  } else if (final_byte == 'M') {
    out.push_back(0x0D);
  } else if (final_byte == 'X') {
    out.push_back('=');
  } else {
    unknown(out);
  }
}

constexpr std::size_t kMaxSequence = 32;

bool is_param(char c) { return c >= 0x30 && c <= 0x3F; }
bool is_intermediate(char c) { return c >= 0x20 && c <= 0x2F; }
bool is_final(char c) { return c >= 0x40 && c <= 0x7E; }

enum class Step { incomplete, done };

// The Linux console's F1..F5, CSI [ A .. CSI [ E; `i` is at the second '['.
Step linux_function_key(std::string_view s, std::size_t i, bool alt, bool final_call,
                        std::string& out, std::size_t& consumed) {
  if (i + 1 == s.size()) {
    if (!final_call) return Step::incomplete;
    unknown(out);
    consumed = i + 1;
    return Step::done;
  }
  const char f = s[i + 1];
  consumed = i + 2;
  if (f >= 'A' && f <= 'E') {
    Mods m;
    m.alt = alt;
    key(out, static_cast<Key>(f - 'A'), m);
    return Step::done;
  }
  if (!is_final(f)) consumed = i + 1;  // not part of it: read again on its own
  unknown(out);
  return Step::done;
}

// Where the parameter and intermediate bytes from `i` on end.
std::size_t parameters_end(std::string_view s, std::size_t i, bool csi) {
  while (i < s.size() && is_param(s[i])) ++i;
  // rxvt ends modified keys with $; other intermediates are collected.
  while (i < s.size() && is_intermediate(s[i]) && !(csi && s[i] == '$')) ++i;
  return i;
}

// A sequence `s[o]..` without its final byte yet: it waits for more, unless no more comes
// or it is already too long for a key.
Step unfinished(std::string_view s, std::size_t o, bool final_call, std::string& out,
                std::size_t& consumed, bool& overlong) {
  if (!final_call && s.size() - o <= kMaxSequence) return Step::incomplete;
  unknown(out);
  consumed = s.size();
  overlong = !final_call;
  return Step::done;
}

// The key of a whole sequence: its parameter and intermediate bytes, its final byte.
void sequence_key(std::string& out, std::string_view params, char final_byte, bool csi,
                  bool alt) {
  if (!params.empty() && is_intermediate(params.back())) {
    unknown(out);
  } else if (csi) {
    csi_key(out, params, final_byte, alt);
  } else {
    ss3_key(out, params, final_byte, alt);
  }
}

// Parses the CSI or SS3 sequence at `s[o]` (ESC, then '[' or 'O').
// `overlong` is set when the sequence was cut off for its length; its rest is then skipped.
Step parse_sequence(std::string_view s, std::size_t o, bool alt, bool final_call,
                    std::string& out, std::size_t& consumed, bool& overlong) {
  const bool csi = s[o + 1] == '[';
  const std::size_t i = o + 2;
  if (i == s.size()) {
    if (!final_call) return Step::incomplete;
    // ESC [ or ESC O on their own: Alt-[ or Alt-O.
    alt_key(out, static_cast<unsigned char>(s[o + 1]));
    consumed = i;
    return Step::done;
  }
  if (csi && s[i] == '[') return linux_function_key(s, i, alt, final_call, out, consumed);
  const std::size_t j = parameters_end(s, i, csi);
  if (j == s.size()) return unfinished(s, o, final_call, out, consumed, overlong);
  const char f = s[j];
  if (!(is_final(f) || (csi && f == '$'))) {
    // Broken off by a byte that belongs to no sequence: what came so far is consumed.
    unknown(out);
    consumed = j;
    return Step::done;
  }
  consumed = j + 1;
  sequence_key(out, s.substr(i, j - i), f, csi, alt);
  return Step::done;
}

// --vt-keys: the PC scan codes of the cursor and editing keys (plain, with Ctrl, with
// Alt) and the VT sequence each stands for, as xterm sends it: a letter key is CSI X, or
// CSI 1 ; m X with the modifier m; a tilde key CSI n ~, or CSI n ; m ~.
struct VtKey {
  std::uint8_t plain, ctrl, alt;
  const char* code;  // "A": a letter key; "3~": a tilde key
};
constexpr std::array<VtKey, 10> kVtKeys{{
    {0x48, 0x8D, 0x98, "A"},   // Up
    {0x50, 0x91, 0xA0, "B"},   // Down
    {0x4D, 0x74, 0x9D, "C"},   // Right
    {0x4B, 0x73, 0x9B, "D"},   // Left
    {0x47, 0x77, 0x97, "H"},   // Home
    {0x4F, 0x75, 0x9F, "F"},   // End
    {0x52, 0x92, 0xA2, "2~"},  // Insert
    {0x53, 0x93, 0xA3, "3~"},  // Delete
    {0x49, 0x84, 0x99, "5~"},  // Page Up
    {0x51, 0x76, 0xA1, "6~"},  // Page Down
}};
constexpr std::uint8_t kShiftF1 = 0x54;  // sends a lone ESC

// The VT sequence of an extended key's scan code, or empty when it is no cursor or editing
// key.
std::string vt_sequence(std::uint8_t scan) {
  if (scan == kShiftF1) return std::string(1, ESC);
  for (const VtKey& k : kVtKeys) {
    const int modifier = scan == k.plain ? 1 : scan == k.ctrl ? 5 : scan == k.alt ? 3 : 0;
    if (modifier == 0) continue;
    // Built by appending only: GCC 12 at -O3 misreports "text" + string as an overlapping
    // copy (-Wrestrict).
    const std::string_view code = k.code;
    const bool letter = code.size() == 1;
    std::string out = "\x1b[";
    if (letter) {
      if (modifier != 1) out.append("1;").append(std::to_string(modifier));
      out.append(code);
    } else {
      out.append(code.substr(0, 1));
      if (modifier != 1) out.append(";").append(std::to_string(modifier));
      out.append("~");
    }
    return out;
  }
  return {};
}

}  // namespace

KeyDecoder::KeyDecoder(bool cp932_keys, DeviceKeys device) : device_(std::move(device)) {
  if (cp932_keys) encoder_ = std::make_unique<Cp932Encoder>();
}

void KeyDecoder::divert(std::string& out, std::size_t from) {
  if (!device_) return;
  std::size_t kept = from;
  for (std::size_t i = from; i < out.size(); ++i) {
    // A 0 always comes with its scan code: an extended key is two bytes of `out`.
    if (out[i] == '\0' && i + 1 < out.size()) {
      const std::string vt = vt_sequence(static_cast<std::uint8_t>(out[i + 1]));
      if (!vt.empty()) {
        device_(vt, given_ + (kept - from));
        ++i;
        continue;
      }
      out[kept++] = out[i++];
    }
    out[kept++] = out[i];
  }
  out.resize(kept);
  given_ += kept - from;
}

void KeyDecoder::single(unsigned char b, std::string& out) {
  if (encoder_) {
    if (b >= 0x80) {
      encoder_->push(b, out);
      return;
    }
    encoder_->cut(out);
  }
  single_byte(out, b);
}

KeyDecoder::Parse KeyDecoder::parse(std::string& out, std::size_t& consumed, bool final_call) {
  std::string_view s = pending_;
  if (s.size() == 1) {
    if (!final_call) return Parse::incomplete;
    out.push_back(ESC);
    consumed = 1;
    return Parse::done;
  }
  char c = s[1];
  if (c == '[' || c == 'O') {
    return parse_sequence(s, 0, false, final_call, out, consumed, skipping_) == Step::incomplete
               ? Parse::incomplete
               : Parse::done;
  }
  if (c == ESC) {
    if (s.size() == 2) {
      if (!final_call) return Parse::incomplete;
      out.push_back(ESC);  // Escape pressed twice
      consumed = 1;
      return Parse::done;
    }
    if (s[2] == '[' || s[2] == 'O') {
      // ESC + sequence: the key with Alt (rxvt).
      return parse_sequence(s, 1, true, final_call, out, consumed, skipping_) == Step::incomplete
                 ? Parse::incomplete
                 : Parse::done;
    }
    out.push_back(ESC);
    consumed = 1;
    return Parse::done;
  }
  auto u = static_cast<unsigned char>(c);
  if (u >= 0x80) {
    unknown(out);  // Alt with a non-ASCII key: the byte is read again on its own
    consumed = 1;
    return Parse::done;
  }
  alt_key(out, u);
  consumed = 2;
  return Parse::done;
}

void KeyDecoder::settle(std::string& out) {
  while (!pending_.empty()) {
    std::size_t consumed = 0;
    parse(out, consumed, true);
    std::string rest = pending_.substr(consumed);
    pending_.clear();
    // What follows the settled part is input of its own, arrived at the same time.
    // It may begin a sequence of its own, which then settles too: it came as early.
    if (!rest.empty()) decode(rest, started_, out);
  }
}

void KeyDecoder::feed(std::string_view bytes, platform::Nanos now, std::string& out) {
  const std::size_t from = out.size();
  decode(bytes, now, out);
  divert(out, from);
}

void KeyDecoder::expire(platform::Nanos now, std::string& out) {
  const std::size_t from = out.size();
  settle_expired(now, out);
  divert(out, from);
}

void KeyDecoder::decode(std::string_view bytes, platform::Nanos now, std::string& out) {
  settle_expired(now, out);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char b = bytes[i];
    if (skipping_) {
      // The rest of an overlong sequence, up to its final byte.
      if (b >= 0x20 && b <= 0x3F) continue;
      skipping_ = false;
      if (b >= 0x40 && b <= 0x7E) continue;
    }
    if (pending_.empty()) {
      if (b == ESC) {
        if (encoder_) encoder_->cut(out);
        pending_.push_back(ESC);
        started_ = now;
      } else {
        single(static_cast<unsigned char>(b), out);
      }
      continue;
    }
    pending_.push_back(b);
    started_ = now;  // the timeout runs from the latest byte of an unfinished sequence
    std::size_t consumed = 0;
    if (parse(out, consumed, false) == Parse::incomplete) continue;
    std::string rest = pending_.substr(consumed);
    pending_.clear();
    decode(rest, now, out);
  }
}

void KeyDecoder::settle_expired(platform::Nanos now, std::string& out) {
  if (!pending_.empty() && now - started_ >= kEscapeTimeout) settle(out);
}

std::optional<platform::Nanos> KeyDecoder::deadline() const {
  if (pending_.empty()) return std::nullopt;
  return started_ + kEscapeTimeout;
}

}  // namespace com1vask::host
