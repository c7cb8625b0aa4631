/*
 * Collects one UTF-8 character in partial_, with its length in expected_ taken from the start
 * byte, and converts it when the last byte arrives. Each failed character gives a single "?",
 * whichever step finds it.
 */
#include "platform/host/text/cp932_encoder.h"

namespace com1vask::host {

Cp932Encoder::Cp932Encoder() : cd_(iconv_open("CP932", "UTF-8")) {}

Cp932Encoder::~Cp932Encoder() {
  if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
}

void Cp932Encoder::push(std::uint8_t b, std::string& out) {
  if (b >= 0x80 && b <= 0xBF) {
    if (partial_.empty()) {
      out.push_back('?');  // a continuation byte with no start
      return;
    }
    partial_.push_back(static_cast<char>(b));
    // For E3 81 82, E3 sets expected_ to 3 and 82 completes it, giving the bytes 82 A0.
    if (partial_.size() == expected_) convert(out);
    return;
  }
  // Anything but a continuation byte ends the character in progress, so its "?" comes out ahead of
  // what follows: after E3 81, a C3 gives "?" and starts anew.
  cut(out);
  // C0, C1 and F5..FF start no valid character. Second-byte limits are not checked here; iconv
  // judges the whole character.
  if (b >= 0xC2 && b <= 0xDF) expected_ = 2;
  else if (b >= 0xE0 && b <= 0xEF) expected_ = 3;
  else if (b >= 0xF0 && b <= 0xF4) expected_ = 4;
  else {
    out.push_back('?');
    return;
  }
  partial_.push_back(static_cast<char>(b));
}

void Cp932Encoder::cut(std::string& out) {
  if (partial_.empty()) return;
  partial_.clear();
  out.push_back('?');
}

void Cp932Encoder::convert(std::string& out) {
  char buffer[8];
  char* src = partial_.data();
  std::size_t src_left = partial_.size();
  char* dst = buffer;
  std::size_t dst_left = sizeof buffer;
  bool ok = cd_ != reinterpret_cast<iconv_t>(-1) &&
            iconv(cd_, &src, &src_left, &dst, &dst_left) != static_cast<std::size_t>(-1) &&
            src_left == 0;
  // Resets the descriptor after success or failure, ready for the next character.
  if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  if (ok) {
    out.append(buffer, sizeof buffer - dst_left);
  } else {
    out.push_back('?');
  }
  partial_.clear();
}

}  // namespace com1vask::host
