#include "platform/host/terminal/ascii_run.h"

#include <gtest/gtest.h>

#include <string>

namespace com1vask::host {
namespace {

// A byte 80..FF at every place of texts of every length around the eight-byte steps, and
// none at all: the run ends right before it.
TEST(AsciiRun, EndsAtTheFirstByteFromEightyUpWhereverItIs) {
  for (std::size_t length = 0; length <= 27; ++length) {
    const std::string ascii(length, '\x7F');
    EXPECT_EQ(ascii_prefix(ascii), length);
    for (std::size_t at = 0; at < length; ++at) {
      for (char high : {'\x80', '\x9B', '\xFF'}) {
        std::string text = ascii;
        text[at] = high;
        if (at + 1 < length) text[at + 1] = '\x81';
        EXPECT_EQ(ascii_prefix(text), at) << "length " << length << " at " << at;
      }
    }
  }
  EXPECT_EQ(ascii_prefix(std::string_view("abcdefghij\xE3", 11).substr(3)), 7u) << "a view into a text";
}

}  // namespace
}  // namespace com1vask::host
