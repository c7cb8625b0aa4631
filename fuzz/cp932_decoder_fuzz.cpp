// The console's text decoder: the same text whatever the writes were split into; in the
// mixed and cp932 modes always valid UTF-8 without C1 controls (U+0080..U+009F); in raw
// mode a byte 80..9F only as the lead of a double-byte character with its trail byte.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/host/terminal/text_decoder.h"

using com1vask::host::TextDecoder;

namespace {

void check_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    std::size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3
                                 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    FUZZ_CHECK(n > 0, "a valid UTF-8 lead byte");
    FUZZ_CHECK(i + n <= s.size(), "a whole UTF-8 character");
    for (std::size_t k = 1; k < n; ++k)
      FUZZ_CHECK((static_cast<std::uint8_t>(s[i + k]) & 0xC0) == 0x80, "UTF-8 continuation");
    if (b == 0xC2) FUZZ_CHECK(static_cast<std::uint8_t>(s[i + 1]) >= 0xA0, "no U+0080..U+009F");
    i += n;
  }
}

void check_raw(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    const bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    if (lead && i + 1 < s.size()) {
      const auto t = static_cast<std::uint8_t>(s[i + 1]);
      if ((t >= 0x40 && t <= 0x7E) || (t >= 0x80 && t <= 0xFC)) {
        ++i;  // a double-byte character
        continue;
      }
    }
    FUZZ_CHECK(b < 0x80 || b > 0x9F, "no lone byte 80..9F in raw mode");
  }
}

std::string decode(TextDecoder::Mode mode, std::string_view input, std::size_t step) {
  TextDecoder d(mode);
  std::string out;
  for (std::size_t at = 0; at < input.size(); at += step) d.decode(input.substr(at, step), out);
  d.finish(out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const TextDecoder::Mode modes[] = {TextDecoder::Mode::mixed, TextDecoder::Mode::cp932, TextDecoder::Mode::raw};
  const auto mode = modes[data[0] % 3];
  const std::size_t step = 1 + (data[0] / 3) % 5;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string whole = decode(mode, input, input.size() + 1);
  FUZZ_CHECK(whole == decode(mode, input, step), "the same text whatever the split");
  if (mode != TextDecoder::Mode::raw) {
    check_utf8(whole);
  } else {
    check_raw(whole);
  }
  return 0;
}
