// Typed UTF-8 text to code page 932, so a UTF-8 terminal's keys send what a Japanese PC's
// keyboard sent (glibc iconv "CP932"). A character split across reads waits for its rest.
// A malformed UTF-8 byte, or a character code page 932 does not have, becomes "?".
#pragma once

#include <iconv.h>

#include <cstdint>
#include <string>

namespace com1vask::host {

class Cp932Encoder {
 public:
  Cp932Encoder();
  ~Cp932Encoder();
  Cp932Encoder(const Cp932Encoder&) = delete;
  Cp932Encoder& operator=(const Cp932Encoder&) = delete;

  // One byte 0x80..0xFF of UTF-8 input; appends what is complete to `out`.
  void push(std::uint8_t b, std::string& out);
  // An unfinished character (the next input byte is no continuation): "?".
  void cut(std::string& out);
  bool pending() const { return !partial_.empty(); }

 private:
  void convert(std::string& out);

  iconv_t cd_;
  std::string partial_;
  std::size_t expected_ = 0;
};

}  // namespace com1vask::host
