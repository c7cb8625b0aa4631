// The keys typed past the program (--vt-keys): a key whose turn comes while the program is
// not looking (the link took the bytes before it, the UART finished) asks for the program's
// next look, so the machine does not sleep past it; once per look, so a program that does
// not look is not kept awake.
#include "platform/host/program_keys.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/test_pc.h"

namespace com1vask::host {
namespace {

struct Line {
  std::string sent;
  bool holding = false;
  bool uart_idle = true;
};

TEST(ProgramKeys, ADeviceKeyWhoseTurnCameAsksForOneLookAndGoesAtIt) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  com1vask::testing::FakeClock clock;
  TerminalKeyboard terminal(fds[0], clock);
  ProgramKeys keys(terminal, "");
  Line line;
  keys.set_device_line({[&line](std::string_view b) {
                          line.sent.append(b);
                          line.holding = true;  // until the link's next pump hands them over
                        }, [&line] { return line.uart_idle; },
                        [&line] { return line.holding; }});
  EXPECT_FALSE(keys.look_due()) << "nothing waits";

  keys.device_key("\x1b[A", 0);
  keys.device_key("\x1b[B", 0);
  EXPECT_FALSE(keys.has_byte());  // the program looks: the first goes, the second waits behind it
  EXPECT_EQ(line.sent, "\x1b[A");
  EXPECT_FALSE(keys.has_byte());
  EXPECT_FALSE(keys.look_due()) << "the link still holds the first key's bytes";

  // The link takes them in a pump between the program's looks: the second key's turn.
  line.holding = false;
  EXPECT_TRUE(keys.look_due());
  EXPECT_FALSE(keys.look_due()) << "once per look: the program has not looked again";
  EXPECT_FALSE(keys.has_byte());
  EXPECT_EQ(line.sent, "\x1b[A\x1b[B");
  EXPECT_FALSE(keys.look_due()) << "nothing waits any more";

  // A key behind the UART's last character waits for the UART, then asks for a look.
  line.holding = false;
  line.uart_idle = false;
  keys.device_key("\x1b[C", 0);
  EXPECT_FALSE(keys.has_byte());
  EXPECT_FALSE(keys.look_due());
  line.uart_idle = true;
  EXPECT_TRUE(keys.look_due());
  EXPECT_FALSE(keys.has_byte());
  EXPECT_EQ(line.sent, "\x1b[A\x1b[B\x1b[C");
  ::close(fds[0]);
  ::close(fds[1]);
}

// kbhit answers from the terminal's quiet flag only once the start-up keys are taken and
// no device keys are ordered among the typed ones: before that every look asks.
TEST(ProgramKeys, TheQuietFlagIsTheTerminalsOnlyOnceALookIsTheTerminalsAlone) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  com1vask::testing::FakeClock clock;
  TerminalKeyboard terminal(fds[0], clock);
  ProgramKeys keys(terminal, "AB");
  EXPECT_EQ(keys.quiet_look(), nullptr) << "the start-up keys wait: the terminal's flag says nothing of them";
  ASSERT_TRUE(keys.has_byte());
  EXPECT_EQ(keys.take_byte(), 'A');
  ASSERT_TRUE(keys.has_byte());
  EXPECT_EQ(keys.take_byte(), 'B');
  EXPECT_EQ(keys.quiet_look(), nullptr);
  EXPECT_FALSE(keys.has_byte());
  EXPECT_EQ(keys.quiet_look(), terminal.quiet_look()) << "the program asked for the user's keys";
  terminal.inject("k");
  EXPECT_FALSE(*keys.quiet_look());
  EXPECT_EQ(keys.take_byte(), 'k');
  EXPECT_TRUE(*keys.quiet_look());

  ProgramKeys ordered(terminal, "");
  ordered.set_device_line({[](std::string_view) {}, [] { return true; }, [] { return false; }});
  EXPECT_FALSE(ordered.has_byte());
  EXPECT_EQ(ordered.quiet_look(), nullptr) << "device keys are ordered at every look";
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace com1vask::host
