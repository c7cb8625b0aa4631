#include "platform/printf_format.h"

#include <cstdio>

#include "platform/dos_stream.h"

namespace com1vask::platform {
namespace {

// Text mode where `crlf` asks for it: "\n" as CR LF.
void put(std::string& out, bool crlf, const char& c) {
  if (crlf) {
    out += text_mode(c);
  } else {
    out += c;
  }
}

// An unsigned value in base 10 or 16, at least `width` wide, padded with `pad`. Returns
// the characters appended: a number holds no "\n".
int put_number(std::string& out, unsigned long value, unsigned base, bool upper, bool negative, int width,
               char pad) {
  char digits[24];
  int n = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[n++] = set[value % base];
    value /= base;
  } while (value != 0);
  const int length = n + (negative ? 1 : 0);
  if (negative && pad == '0') out += '-';
  for (int i = length; i < width; ++i) out += pad;
  if (negative && pad != '0') out += '-';
  while (n > 0) out += digits[--n];
  return length < width ? width : length;
}

// A signed "%d" or "%i", as put_number puts it.
int put_signed(std::string& out, int v, int width, char pad) {
  const unsigned long magnitude = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
  return put_number(out, magnitude, 10, false, v < 0, width, pad);
}

// "%c" right-aligned in `width` with spaces. Counts as one character however it was stored.
int put_char(std::string& out, bool crlf, char c, int width) {
  for (int i = 1; i < width; ++i) out += ' ';
  put(out, crlf, c);
  return width > 1 ? width : 1;
}

// "%s" right-aligned in `width` with spaces, "(null)" for a null pointer. Counts the
// text's characters (or the width) however they were stored.
int put_text(std::string& out, bool crlf, const char* text, int width) {
  if (text == nullptr) text = "(null)";
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  for (int i = static_cast<int>(n); i < width; ++i) out += ' ';
  for (std::size_t i = 0; i < n; ++i) put(out, crlf, text[i]);
  return static_cast<int>(n) < width ? width : static_cast<int>(n);
}

// A conversion's optional '0' flag and width; `p` (just after the '%') is moved past them.
struct Spec {
  char pad = ' ';
  int width = 0;
};

Spec read_spec(const char*& p) {
  Spec spec;
  if (*p == '0') {
    spec.pad = '0';
    ++p;
  }
  while (*p >= '0' && *p <= '9') spec.width = spec.width * 10 + (*p++ - '0');
  return spec;
}

// The fast path: literal text and %%, %c, %s, %d, %i, %u, %x, %X with an optional '0'
// flag and width. False (with `out` as it was) for anything else. The arguments are
// taken here, each conversion put by its own step.
bool format_simple(std::string& out, bool crlf, const char* fmt, va_list ap, int& length) {
  const std::size_t start = out.size();
  int count = 0;
  for (const char* p = fmt; *p != '\0'; ++p) {
    if (*p != '%') {
      put(out, crlf, *p);
      ++count;
      continue;
    }
    ++p;
    const Spec spec = read_spec(p);
    switch (*p) {
      case '%':
        out += '%';
        count += 1;
        break;
      case 'c':
        count += put_char(out, crlf, static_cast<char>(va_arg(ap, int)), spec.width);
        break;
      case 's':
        count += put_text(out, crlf, va_arg(ap, const char*), spec.width);
        break;
      case 'd':
      case 'i':
        count += put_signed(out, va_arg(ap, int), spec.width, spec.pad);
        break;
      case 'u':
        count += put_number(out, va_arg(ap, unsigned), 10, false, false, spec.width, spec.pad);
        break;
      case 'x':
      case 'X':
        count += put_number(out, va_arg(ap, unsigned), 16, *p == 'X', false, spec.width, spec.pad);
        break;
      default:
        out.resize(start);
        return false;
    }
  }
  length = count;
  return true;
}

}  // namespace

int format_into(std::string& out, bool crlf, const char* fmt, va_list ap) {
  // "%c" alone, the received byte of the key loop and the log: no copy of the arguments.
  if (fmt[0] == '%' && fmt[1] == 'c' && fmt[2] == '\0') {
    const char c = static_cast<char>(va_arg(ap, int));
    put(out, crlf, c);
    return 1;
  }
  va_list again;
  va_copy(again, ap);
  int length = 0;
  if (format_simple(out, crlf, fmt, ap, length)) {
    va_end(again);
    return length;
  }
  char small[512];
  va_list twice;
  va_copy(twice, again);
  const int n = std::vsnprintf(small, sizeof small, fmt, again);
  va_end(again);
  if (n < 0) {
    va_end(twice);
    return n;
  }
  std::string text;
  if (static_cast<std::size_t>(n) < sizeof small) {
    text.assign(small, static_cast<std::size_t>(n));
  } else {
    text.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), fmt, twice);
    text.resize(static_cast<std::size_t>(n));
  }
  va_end(twice);
  for (char c : text) put(out, crlf, c);
  return n;
}

}  // namespace com1vask::platform
