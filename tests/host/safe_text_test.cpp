#include "platform/host/text/safe_text.h"

#include <gtest/gtest.h>

namespace com1vask::host {
namespace {

TEST(SafeText, ControlsAndBrokenUtf8BecomeEscapesWhilePrintableTextPasses) {
  const struct {
    const char* in;
    const char* out;
  } table[] = {
      {"plain /dev/ttyUSB0", "plain /dev/ttyUSB0"},
      {"h\xC3\xA9llo \xE2\x94\x80 \xE6\x97\xA5", "h\xC3\xA9llo \xE2\x94\x80 \xE6\x97\xA5"},  // UTF-8 passes
      {"a\x1B]0;x\x07\n\r\tz\x7F", "a\\e]0;x\\x07\\n\\r\\tz\\x7F"},
      {"\xC2\x9B" "c", "\\xC2\\x9Bc"},           // C1 CSI in UTF-8
      {"\x9B" "c", "\\x9Bc"},                     // 8-bit CSI
      {"\xC2\xA0", "\xC2\xA0"},                   // the first character past C1
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},        // a surrogate
      {"\xC0\xAF", "\\xC0\\xAF"},                 // overlong
      {"\xE6\x97", "\\xE6\\x97"},                 // cut short
  };
  for (const auto& row : table) EXPECT_EQ(safe_text(row.in), row.out) << row.out;
}

}  // namespace
}  // namespace com1vask::host
