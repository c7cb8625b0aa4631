/*
 * Checks the terminal title in two stages. Fixed values go through the plain functions that build
 * the text from a port and its line settings and wrap it in an escape sequence. Then one
 * WindowTitle follows a loop link through a run of line changes, where each expected result
 * depends on the calls before it.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/host/link/loop_link.h"
#include "platform/host/terminal/window_title.h"

namespace com1vask::host {
namespace {

using machine::LineParams;
using machine::Parity;
using machine::StopBits;

TEST(WindowTitle, TextNamesThePortAndTheRealLine) {
  struct Case {
    const char* port;
    LineParams line;
    const char* text;
  };
  // The second LineParams field is the rate shown; the first is not, since 3 goes with both 115200
  // and 38400 here. Control bytes in a port become ?, because a raw \x07 would end the title
  // sequence early.
  const Case cases[] = {
      {"/dev/ttyUSB0", {3, 115200, 8, Parity::none, StopBits::one}, "COM1 /dev/ttyUSB0 115200 8N1"},
      {"pty:/tmp/com1", {6, 19200, 7, Parity::even, StopBits::two}, "COM1 pty:/tmp/com1 19200 7E2"},
      {"loop", {384, 300, 5, Parity::odd, StopBits::one_and_half}, "COM1 loop 300 5O1.5"},
      {"/tmp/a\x1b]0;x\x07", {3, 38400, 8, Parity::mark, StopBits::one}, "COM1 /tmp/a?]0;x? 38400 8M1"},
  };
  for (const Case& c : cases) EXPECT_EQ(window_title_text(c.port, c.line), c.text);
  EXPECT_EQ(title_sequence("COM1 loop 9600 8N1"), "\x1b]0;COM1 loop 9600 8N1\x07");
}

TEST(WindowTitle, WrittenFirstAndWhenTheLineChangesOnly) {
  LoopLink link(345600);
  WindowTitle title;
  EXPECT_EQ(title.restore(), "") << "nothing to restore before a title was set";
  EXPECT_EQ(title.update(link), std::string(kTitlePush) + "\x1b]0;COM1 loop 28800 8N1\x07");
  EXPECT_EQ(title.update(link), "");
  link.set_line({3, 115200, 8, Parity::none, StopBits::one});
  EXPECT_EQ(title.update(link), "\x1b]0;COM1 loop 115200 8N1\x07");
  // Setting equal values again must give no output, so what counts is the resulting text and not
  // the call to set_line.
  link.set_line({3, 115200, 8, Parity::none, StopBits::one});
  EXPECT_EQ(title.update(link), "");
  link.set_line({6, 57600, 8, Parity::none, StopBits::one});
  EXPECT_EQ(title.update(link), "\x1b]0;COM1 loop 57600 8N1\x07");
  EXPECT_EQ(title.restore(), kTitlePop);
}

}  // namespace
}  // namespace com1vask::host
