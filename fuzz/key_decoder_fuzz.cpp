// The key decoder: the same keys whatever the reads were split into, never a lone 00 (the
// program would take the next key's byte as a scan code), no ESC that was not typed, and
// nothing left waiting once the timeout has passed.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/host/terminal/key_decoder.h"

using com1vask::host::KeyDecoder;

namespace {

void check_key_bytes(const std::string& out) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] != '\0') continue;
    FUZZ_CHECK(i + 1 < out.size(), "a 00 is followed by its scan code");
    ++i;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool utf8 = (data[0] & 1) != 0;
  const unsigned step = 1 + (data[0] >> 1) % 7;  // the read size of the split feed
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  KeyDecoder whole(utf8);
  std::string a;
  whole.feed(input, 0, a);
  whole.expire(KeyDecoder::kEscapeTimeout, a);
  FUZZ_CHECK(!whole.deadline(), "nothing waits after the timeout");

  KeyDecoder split(utf8);
  std::string b;
  for (std::size_t at = 0; at < input.size(); at += step) {
    const std::size_t from = b.size();
    split.feed(input.substr(at, step), 0, b);
    // Each read's keys are whole: a 00 never ends one read waiting for the next.
    check_key_bytes(b.substr(from));
  }
  split.expire(KeyDecoder::kEscapeTimeout, b);

  FUZZ_CHECK(a == b, "the same keys whatever the split");
  check_key_bytes(a);
  if (input.find('\x1B') == std::string_view::npos)
    FUZZ_CHECK(a.find('\x1B') == std::string::npos, "no ESC that was not typed");
  return 0;
}
