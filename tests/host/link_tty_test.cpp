// The tty link over a real pseudo-terminal pair: the test holds the master side as the far
// end of the line and hands the slave's path to open_link, as a user would a device.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/host/link/host_link.h"
#include "platform/host/link/line_text.h"
#include "platform/host/link/tty/termios_line.h"
#include "platform/host/link/tty/tty_link.h"
#include "platform/host/terminal/window_title.h"
#include "platform/host/ports/port_kinds.h"
#include "support/link_pump.h"
#include "support/pty_pair.h"
#include "support/host_clock.h"

namespace com1vask::host {
namespace {

using machine::LineParams;
using machine::Parity;
using machine::StopBits;
using namespace std::chrono_literals;

constexpr std::uint32_t kBother = 0010000;  // the kernel's BOTHER

using com1vask::testing::PtyPair;

// Whether the tty is set exclusive (TIOCEXCL). Root opens it all the same, so the tests,
// which may run as root, look at the flag itself.
bool exclusive(int fd) {
  int on = -1;
  EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &on), 0);
  return on == 1;
}

using com1vask::testing::pump_until;

std::string receive_string(HostLink& link, std::size_t want) {
  std::string got;
  pump_until(link, [&] {
    while (auto c = link.receive()) {
      EXPECT_EQ(c->errors, 0) << "byte " << int(c->value);
      got.push_back(static_cast<char>(c->value));
    }
    return got.size() >= want;
  });
  return got;
}

class TtyLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    opened_ = open_link(pty_.name(), testing::host_clock(), {});
    ASSERT_TRUE(opened_.link) << opened_.error;
  }
  HostLink& link() { return *opened_.link; }
  PtyPair pty_;
  OpenedLink opened_;
};

TEST_F(TtyLinkTest, BytesGoBothWaysWithEveryByteValue) {
  EXPECT_EQ(link().describe(), pty_.name());
  EXPECT_GE(link().fd(), 0);
  std::string all;
  for (int v = 0; v < 256; ++v) all.push_back(static_cast<char>(v));
  for (char c : all) link().send(static_cast<std::uint8_t>(c));
  link().pump();
  EXPECT_EQ(pty_.read_master(all.size()), all);

  // From the far end: FF and what looks like a break mark come through as plain bytes.
  const std::string tricky = all + std::string("\xFF\x00\x00\xFF\xFF\xFF\x00\x41", 8);
  pty_.write_master(tricky);
  EXPECT_EQ(receive_string(link(), tricky.size()), tricky);
  EXPECT_EQ(link().take_notice(), "");
}

TEST_F(TtyLinkTest, StartsRawAtTheResetSettings) {
  const TermiosFields f = pty_.far_settings();
  EXPECT_EQ(f.cflag & CBAUD, static_cast<std::uint32_t>(B9600));
  EXPECT_EQ(f.cflag & (CSIZE | PARENB | CSTOPB), static_cast<std::uint32_t>(CS8));
  EXPECT_EQ(f.lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(f.iflag & (INPCK | PARMRK | ICRNL | IXON), static_cast<std::uint32_t>(INPCK | PARMRK));
  EXPECT_EQ(f.oflag & OPOST, 0u);
  EXPECT_EQ(link().line_in_force().bits_per_second, 9600u);
}

// A pty shows the rate and the stop bits to the far side; Linux keeps its data bits and
// parity at CS8 without parity whatever is asked (bytes cross a pty whole), so the link
// accepts that there and checks the rest.
TEST_F(TtyLinkTest, LineParametersShowOnTheFarSide) {
  struct Case {
    LineParams params;
    std::uint32_t stop;
    std::uint32_t rate_code;
  };
  const Case cases[] = {
      {{3, 38400, 8, Parity::none, StopBits::one}, 0, B38400},
      {{6, 19200, 7, Parity::even, StopBits::two}, CSTOPB, B19200},
      {{384, 300, 5, Parity::odd, StopBits::one_and_half}, CSTOPB, B300},
      {{1, 115200, 8, Parity::mark, StopBits::one}, 0, B115200},
      {{3, 3000000, 6, Parity::space, StopBits::one}, 0, B3000000},
      {{12, 28800, 8, Parity::none, StopBits::two}, CSTOPB, kBother},
  };
  for (const Case& c : cases) {
    link().set_line(c.params);
    const TermiosFields f = pty_.far_settings();
    const std::string text = line_text(c.params);
    EXPECT_EQ(f.cflag & CSTOPB, c.stop) << text;
    EXPECT_EQ(f.cflag & CBAUD, c.rate_code) << text;
    EXPECT_EQ(f.ospeed, c.params.bits_per_second) << text;
    EXPECT_EQ(link().line_in_force(), c.params) << text;
    EXPECT_EQ(link().take_notice(), "") << text;
  }
  // And through glibc, as a peer program would see a standard rate.
  termios t{};
  link().set_line({1, 115200, 7, Parity::even, StopBits::two});
  ASSERT_EQ(::tcgetattr(pty_.master(), &t), 0);
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B115200));
  EXPECT_EQ(t.c_cflag & CSTOPB, static_cast<tcflag_t>(CSTOPB));
}

TEST_F(TtyLinkTest, ARefusedRateGivesANoticeAndKeepsThePreviousOne) {
  const LineParams before{3, 38400, 8, Parity::none, StopBits::one};
  link().set_line(before);
  link().set_line({1, 0, 8, Parity::none, StopBits::one});  // no device takes 0 bit/s
  const std::string notice = link().take_notice();
  EXPECT_NE(notice.find(pty_.name()), std::string::npos) << notice;
  EXPECT_NE(notice.find("cannot use 0 8N1"), std::string::npos) << notice;
  EXPECT_NE(notice.find("kept 38400 8N1"), std::string::npos) << notice;
  EXPECT_EQ(link().take_notice(), "") << "a notice is given once";
  EXPECT_EQ(pty_.far_settings().cflag & CBAUD, static_cast<std::uint32_t>(B38400));
  EXPECT_EQ(link().line_in_force(), before);
}

TEST_F(TtyLinkTest, ModemLinesAndBreakOnAPtyFallBackToFixedLevels) {
  link().set_outputs(true, false);
  EXPECT_EQ(link().inputs(), kNoModemLines);
  EXPECT_EQ(link().take_notice(), "") << "the start-up's levels are no key the user pressed";
  // The pty takes a break and sends nothing: said once, for the start of it.
  link().set_break(true);
  link().set_break(false);
  EXPECT_EQ(link().inputs(), kNoModemLines);
  EXPECT_EQ(link().take_notice(), pty_.name() + ": no break; it carries bytes only");
}

TEST_F(TtyLinkTest, LinesThePtyLacksAreToldWhenTheProgramWorksThem) {
  link().set_outputs(true, true);  // the start-up finds that the driver has none
  EXPECT_EQ(link().take_notice(), "");
  link().set_outputs(false, true);  // F11
  link().set_outputs(true, true);
  EXPECT_EQ(link().take_notice(), pty_.name() + ": no DTR line; the pulse changes nothing there");
  link().set_outputs(true, false);  // Shift-F9
  link().set_outputs(true, true);
  EXPECT_EQ(link().take_notice(), pty_.name() + ": no RTS line; the pulse changes nothing there");
  link().set_break(true);  // Shift-F11: a pty takes it and sends nothing
  link().set_break(false);
  EXPECT_EQ(link().take_notice(), pty_.name() + ": no break; it carries bytes only");
  link().inputs_read();  // F10
  EXPECT_EQ(link().take_notice(), pty_.name() + ": no modem lines; fixed at CTS ON, DSR ON, DCD ON, RING OFF");
  EXPECT_EQ(link().take_notice(), "");
}

TEST_F(TtyLinkTest, AChangeWaitsForTheBytesSentBeforeIt) {
  // The far end reads nothing yet, so the pty fills and bytes wait in the link.
  const std::size_t count = 256 * 1024;
  for (std::size_t i = 0; i < count; ++i) link().send(static_cast<std::uint8_t>('a' + i % 26));
  link().pump();
  link().set_line({6, 19200, 8, Parity::none, StopBits::one});
  EXPECT_EQ(pty_.far_settings().cflag & CBAUD, static_cast<std::uint32_t>(B9600))
      << "applied ahead of bytes still waiting";
  std::string got;
  ASSERT_TRUE(pump_until(link(), [&] {
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(pty_.master(), buffer, sizeof buffer)) > 0)
      got.append(buffer, static_cast<std::size_t>(n));
    return got.size() >= count && (pty_.far_settings().cflag & CBAUD) == B19200;
  })) << got.size() << " bytes arrived";
  EXPECT_EQ(got.size(), count);
  EXPECT_EQ(got.substr(0, 3), "abc");
}

TEST_F(TtyLinkTest, TheFarEndGoingAwayLeavesAGoneAndQuietLink) {
  pty_.close_master();
  ASSERT_TRUE(pump_until(link(), [&] { return link().fd() < 0; }));
  // The host loop tells the user, from these two (host_loop_test.cpp).
  EXPECT_EQ(link().describe(), pty_.name());
  EXPECT_NE(link().gone(), "");
  EXPECT_EQ(link().take_notice(), "");
  link().send('x');
  link().pump();
  EXPECT_EQ(link().take_notice(), "");
}

TEST(TtyLinkOpen, ExclusiveWhileOpenAndSettingsRestoredAfter) {
  PtyPair pty;
  // Settings of the far program's choosing, to be found again after the link.
  termios mine{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &mine), 0);
  mine.c_cflag = (mine.c_cflag & ~(CSIZE | PARENB)) | CS7 | PARENB;
  mine.c_lflag |= ICANON | ECHO;
  ::cfsetospeed(&mine, B1200);
  ::cfsetispeed(&mine, B1200);
  ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &mine), 0);
  const TermiosFields original = pty.far_settings();
  {
    OpenedLink first = open_link(pty.name(), testing::host_clock(), {});
    ASSERT_TRUE(first.link) << first.error;
    OpenedLink second = open_link(pty.name(), testing::host_clock(), {});
    EXPECT_FALSE(second.link);
    EXPECT_EQ(second.error, "com1vask: " + pty.name() + ": in use by another program");
    EXPECT_NE(pty.far_settings(), original);
    EXPECT_TRUE(exclusive(pty.slave()));
  }
  EXPECT_EQ(pty.far_settings(), original);
  EXPECT_FALSE(exclusive(pty.slave()));
  OpenedLink again = open_link(pty.name(), testing::host_clock(), {});
  EXPECT_TRUE(again.link) << "the port is free again: " << again.error;
}

TEST(TtyLinkOpen, PortsThatCannotBeUsedAreRefusedWithTheirReason) {
  PtyPair pty;
  struct Case {
    std::string port;
    LinkOptions options;
    std::string error;
  };
  const Case cases[] = {
      {"/dev/nonexistent", {}, "com1vask: /dev/nonexistent: cannot open: No such file or directory"},
      {"/dev/null", {}, "com1vask: /dev/null: not a tty"},
      {"/", {}, "com1vask: /: cannot open: Is a directory"},
      {"/dev/ptmx", {}, "com1vask: /dev/ptmx: is the pseudo-terminal multiplexer, not a port (pty:PATH makes a new pty)"},
      {"", {}, "com1vask: no port given (loop, pty:PATH, a tty device path, rfc2217://HOST:PORT or tcp://HOST:PORT)"},
      // A base too low for any rate: the program's start-up speed is checked at open.
      {pty.name(), {.rates = 2}, "com1vask: " + pty.name() + ": cannot use 0 8N1 (0 bit/s is no rate)"},
  };
  for (const Case& c : cases) {
    OpenedLink opened = open_link(c.port, testing::host_clock(), c.options);
    EXPECT_FALSE(opened.link) << c.port;
    EXPECT_EQ(opened.error, c.error);
  }
  EXPECT_FALSE(exclusive(pty.slave())) << "a refused open leaves the port open to others";
}

TEST(TtyLinkOpen, TheTerminalItRunsInIsRefused) {
  PtyPair pty;
  // As if com1vask ran in this pty: its standard input is the slave.
  const int saved_stdin = ::dup(STDIN_FILENO);
  ASSERT_GE(saved_stdin, 0);
  ASSERT_EQ(::dup2(pty.slave(), STDIN_FILENO), STDIN_FILENO);
  OpenedLink opened = open_link(pty.name(), testing::host_clock(), {});
  ::dup2(saved_stdin, STDIN_FILENO);
  ::close(saved_stdin);
  EXPECT_FALSE(opened.link);
  EXPECT_EQ(opened.error,
            "com1vask: " + pty.name() + ": is the terminal com1vask runs in; give another port");
}

TEST(TtyLinkOpen, TheBaudBaseScalesTheStartingRate) {
  PtyPair pty;
  OpenedLink opened = open_link(pty.name(), testing::host_clock(), {.rates = 345600});
  ASSERT_TRUE(opened.link) << opened.error;
  const TermiosFields f = pty.far_settings();
  EXPECT_EQ(f.cflag & CBAUD, kBother);
  EXPECT_EQ(f.ospeed, 28800u) << "divisor 12 at 345600";
}

}  // namespace
}  // namespace com1vask::host
