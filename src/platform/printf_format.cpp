#include "platform/printf_format.h"

#include <cstddef>
#include <cstdio>
#include <cstring>


namespace com1vask::platform {
namespace {

// Widths up to this go the fast path; a wider one (never the program's) the C library's.
constexpr int kMaxWidth = 64;

// A conversion's optional '0' flag and width; `p` (just after the '%') is moved past them.
struct FieldWidth {
  char pad = ' ';
  int width = 0;
};

FieldWidth read_field_width(const char*& p) {
  FieldWidth field;
  if (*p == '0') {
    field.pad = '0';
    ++p;
  }
  while (*p >= '0' && *p <= '9' && field.width <= kMaxWidth) field.width = field.width * 10 + (*p++ - '0');
  return field;
}

// How a format is formatted: `literal`, text with no conversion and nothing text mode
// changes, is appended as it is; `simple`, literal text and %%, %c, %s, %d, %i, %u, %x, %X
// with an optional '0' flag and a width up to kMaxWidth, by the fast path; anything else by
// the C library. Looked at before any argument is taken, so the arguments need no copy for
// a second try.
enum class Shape { literal, simple, general };

Shape shape_of(const char* fmt, bool crlf, std::size_t& length) {
  Shape shape = Shape::literal;
  const char* p = fmt;
  for (; *p != '\0'; ++p) {
    if (*p == '\n' && crlf) shape = Shape::simple;
    if (*p != '%') continue;
    shape = Shape::simple;
    ++p;
    const FieldWidth field = read_field_width(p);
    if (field.width > kMaxWidth) return Shape::general;
    switch (*p) {
      case '%':
      case 'c':
      case 's':
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
        break;
      default:
        return Shape::general;
    }
  }
  length = static_cast<std::size_t>(p - fmt);
  return shape;
}

// One call's characters are gathered in a buffer on the stack and handed to the string in
// one append (a long text in pieces), so a character costs a store, not a string append.
// The helpers below write at `at` and return where they stopped; the write position is a
// local, not a member, so the stores of characters (which may alias anything) do not make
// the compiler reload it after each one.

// Room for any one conversion (kMaxWidth, or 20 digits and a sign) or text character.
constexpr std::size_t kRoom = kMaxWidth + 2;

class Collector {
 public:
  explicit Collector(std::string& out) : out_(out) {}
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;
  char* begin() { return buf_; }
  // Where the next kRoom characters may go: `at`, or the buffer's start once what it
  // holds has been handed on.
  char* room(char* at) {
    if (static_cast<std::size_t>(buf_ + sizeof buf_ - at) >= kRoom) return at;
    done(at);
    return buf_;
  }
  // What [begin(), at) holds, appended to the string.
  void done(char* at) { out_.append(buf_, static_cast<std::size_t>(at - buf_)); }

 private:
  std::string& out_;
  char buf_[256];
};

// `c`, "\n" as CR LF where `crlf` asks for it (text mode, as text_mode() stores it).
char* put(char* at, bool crlf, char c) {
  if (crlf && c == '\n') *at++ = '\r';
  *at++ = c;
  return at;
}

char* repeat(char* at, char c, int count) {
  for (int i = 0; i < count; ++i) *at++ = c;
  return at;
}

// How many digits `value` has in base 10 or 16.
int decimal_length(unsigned long value) {
  int n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

int hex_length(unsigned long value) {
  int n = 1;
  while (value >= 16) {
    value >>= 4;
    ++n;
  }
  return n;
}

// The `n` digits of `value` at `at`, written from the last one back, in place: digits
// gathered elsewhere and copied over would be read right after their byte stores (the copy
// becomes a memcpy call whose wide loads stall on them). The bases are constants, so no
// division instruction is spent on them.
char* decimal_digits(char* at, unsigned long value, int n) {
  char* p = at + n;
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return at + n;
}

char* hex_digits(char* at, unsigned long value, bool upper, int n) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char* p = at + n;
  do {
    *--p = set[value & 15];
    value >>= 4;
  } while (value != 0);
  return at + n;
}

// A number of `digits` digits at least `field.width` wide, a '-' ahead of it when
// `negative` (before zero padding, after space padding); `count` grows by the characters
// put (a number holds no "\n"). Returns where its digits go.
char* number_start(char* at, int digits, bool negative, FieldWidth field, int& count) {
  const int length = digits + (negative ? 1 : 0);
  if (negative && field.pad == '0') *at++ = '-';
  at = repeat(at, field.pad, field.width - length);
  if (negative && field.pad != '0') *at++ = '-';
  count += length < field.width ? field.width : length;
  return at;
}

// "%s" right-aligned in `width` with spaces, "(null)" for a null pointer. Counts the
// text's characters (or the width) however they were stored.
char* put_text(Collector& out, char* at, bool crlf, const char* text, int width, int& count) {
  if (text == nullptr) text = "(null)";
  int n = 0;
  while (text[n] != '\0') ++n;
  at = repeat(at, ' ', width - n);
  for (int i = 0; i < n; ++i) at = put(out.room(at), crlf, text[i]);
  count += n < width ? width : n;
  return at;
}

// The fast path over a format of the simple shape: each conversion put by its own step.
int format_simple(std::string& text, const bool crlf, const char* fmt, va_list ap) {
  Collector out(text);
  char* at = out.begin();
  int count = 0;
  for (const char* p = fmt; *p != '\0'; ++p) {
    at = out.room(at);
    if (*p != '%') {
      at = put(at, crlf, *p);
      ++count;
      continue;
    }
    ++p;
    const FieldWidth field = read_field_width(p);
    switch (*p) {
      case '%':
        *at++ = '%';
        ++count;
        break;
      case 'c':  // right-aligned with spaces; one character however it is stored
        at = put(repeat(at, ' ', field.width - 1), crlf, static_cast<char>(va_arg(ap, int)));
        count += field.width > 1 ? field.width : 1;
        break;
      case 's':
        at = put_text(out, at, crlf, va_arg(ap, const char*), field.width, count);
        break;
      case 'd':
      case 'i': {
        const int v = va_arg(ap, int);
        const unsigned long magnitude = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        const int n = decimal_length(magnitude);
        at = decimal_digits(number_start(at, n, v < 0, field, count), magnitude, n);
        break;
      }
      case 'u': {
        const unsigned v = va_arg(ap, unsigned);
        const int n = decimal_length(v);
        at = decimal_digits(number_start(at, n, false, field, count), v, n);
        break;
      }
      default: {  // 'x', 'X'
        const unsigned v = va_arg(ap, unsigned);
        const int n = hex_length(v);
        at = hex_digits(number_start(at, n, false, field, count), v, *p == 'X', n);
        break;
      }
    }
  }
  out.done(at);
  return count;
}

// Anything else: through the C library, then stored as the fast path stores it.
int format_general(std::string& out, bool crlf, const char* fmt, va_list ap) {
  char small[512];
  va_list twice;
  va_copy(twice, ap);
  const int n = std::vsnprintf(small, sizeof small, fmt, ap);
  if (n < 0) {
    va_end(twice);
    return n;
  }
  std::string large;
  const char* text = small;
  if (static_cast<std::size_t>(n) >= sizeof small) {
    large.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(large.data(), large.size(), fmt, twice);
    text = large.data();
  }
  va_end(twice);
  Collector collect(out);
  char* at = collect.begin();
  for (int i = 0; i < n; ++i) at = put(collect.room(at), crlf, text[i]);
  collect.done(at);
  return n;
}

// The HEX view's writes, four a received byte, recognised by their whole format and put
// without reading it: a cursor position, a byte's two digits, the character (or a space
// where the byte has none to show). The format is compared a byte at a time up to its
// end, so nothing past a shorter one is read.
template <std::size_t N>
bool is_format(const char* fmt, const char (&text)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (fmt[i] != text[i]) return false;
  }
  return true;
}

// "%d" at `at`, `count` grown by its length (at most 11 characters).
char* put_decimal_general(char* at, int v, int& count) {
  const unsigned long magnitude = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
  const int n = decimal_length(magnitude);
  return decimal_digits(number_start(at, n, v < 0, FieldWidth{}, count), magnitude, n);
}

// The two digits of every number below 100 in base 10, and of every byte in base 16
// (upper case): a row, a column or a byte's digits are one load, not a division each.
struct DigitPairs {
  char decimal[200];
  char hex[512];
  constexpr DigitPairs() : decimal(), hex() {
    for (int i = 0; i < 100; ++i) {
      decimal[2 * i] = static_cast<char>('0' + i / 10);
      decimal[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    for (int i = 0; i < 256; ++i) {
      hex[2 * i] = "0123456789ABCDEF"[i >> 4];
      hex[2 * i + 1] = "0123456789ABCDEF"[i & 15];
    }
  }
};
constexpr DigitPairs kPairs;

// The same, a row or column (one or two digits) put without the general digit loops.
inline char* put_decimal(char* at, int v, int& count) {
  if (static_cast<unsigned>(v) < 10) {
    *at = static_cast<char>('0' + v);
    count += 1;
    return at + 1;
  }
  if (static_cast<unsigned>(v) < 100) {
    std::memcpy(at, kPairs.decimal + 2 * v, 2);
    count += 2;
    return at + 2;
  }
  return put_decimal_general(at, v, count);
}

}  // namespace

ShortText format_short(char* buf, bool crlf, const char* fmt, va_list ap) {
  char* at = buf;
  int count = 0;
  bool plain = true;
  // Told apart by the first byte, then compared whole.
  switch (fmt[0]) {
    case '\x1b': {
      if (!is_format(fmt, "\x1b[%d;%dH")) return {0, -1};
      const int row = va_arg(ap, int);
      const int column = va_arg(ap, int);
      *at++ = '\x1b';
      *at++ = '[';
      at = put_decimal(at, row, count);
      *at++ = ';';
      at = put_decimal(at, column, count);
      *at++ = 'H';
      count += 4;
      plain = row >= 0 && column >= 0;
      break;
    }
    case '%':
      if (is_format(fmt, "%02X ")) {
        const unsigned v = va_arg(ap, unsigned);
        if (v < 0x100) {  // a byte: its two digits
          std::memcpy(at, kPairs.hex + 2 * v, 2);
          at += 2;
          count = 2;
        } else {
          const int n = hex_length(v);
          at = hex_digits(number_start(at, n, false, FieldWidth{'0', 2}, count), v, true, n);
        }
        *at++ = ' ';
        count += 1;
      } else if (is_format(fmt, "%c ")) {
        const auto c = static_cast<unsigned char>(va_arg(ap, int));
        at = put(at, crlf, static_cast<char>(c));
        *at++ = ' ';
        count = 2;
        plain = (c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n';
      } else {
        return {0, -1};
      }
      break;
    case ' ':  // the character's place for a byte with none to show
      if (fmt[1] != '\0') return {0, -1};
      *at++ = ' ';
      count = 1;
      break;
    case '\n':  // the view's line end, on the bottom row every row
      if (fmt[1] != '\0') return {0, -1};
      at = put(at, crlf, '\n');
      count = 1;
      break;
    default:
      return {0, -1};
  }
  return {static_cast<std::size_t>(at - buf), count, plain};
}

int format_into(std::string& out, bool crlf, const char* fmt, va_list ap) {
  char piece[kShortText];
  if (const ShortText t = format_short(piece, crlf, fmt, ap); t.count >= 0) {
    out.append(piece, t.size);
    return t.count;
  }
  std::size_t length = 0;
  switch (shape_of(fmt, crlf, length)) {
    case Shape::literal:
      out.append(fmt, length);
      return static_cast<int>(length);
    case Shape::simple:
      return format_simple(out, crlf, fmt, ap);
    case Shape::general:
      break;
  }
  return format_general(out, crlf, fmt, ap);
}

}  // namespace com1vask::platform
