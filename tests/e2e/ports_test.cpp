// The port behind COM1 as the user meets it: a pseudo-terminal for another program, a
// device that goes away, and the ports the start-up refuses.
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "e2e/harness.h"

namespace e2e {
namespace {

// --- A port without modem lines --------------------------------------------------------

struct FixedLinesCase {
  const char* name;
  bool own_pty;  // pty:PATH; else a pty's slave opened as a tty (the default peer)
  friend void PrintTo(const FixedLinesCase& c, std::ostream* os) { *os << c.name; }
};

class FixedLines : public testing::TestWithParam<FixedLinesCase> {};

TEST_P(FixedLines, TheKeysForTheLinesItLacksSaySoOnceOnTheMessageLine) {
  const FixedLinesCase& tc = GetParam();
  Com1vaskOptions o;
  if (tc.own_pty) {
    o.peer = false;
    o.host_args = {"--port", "pty:com1-link"};
  }
  Com1vask app(o);
  app.term().settle();
  const struct {
    Key key;
    const char* says;
  } keys[] = {
      {Key::F11, "no DTR line; the pulse changes nothing there"},
      {Key::ShiftF9, "no RTS line; the pulse changes nothing there"},
      {Key::ShiftF11, "no break; it carries bytes only"},
      {Key::F10, "no modem lines; fixed at CTS ON, DSR ON, DCD ON, RING OFF"},
  };
  for (const auto& k : keys) {
    app.term().press(k.key);
    ASSERT_TRUE(app.term().wait_for([&](const Screen& s) { return s.row(22).find(k.says) != std::string::npos; },
                                    std::string("row 22 to say ") + k.says))
        << app.screen().dump();
    app.term().settle(Millis{400});  // past the 300 ms of a pulse or a break: said once only
    EXPECT_EQ(app.screen().count(k.says), 1) << app.screen().dump();
  }
  // The program did what it always does: F10's panel shows the fixed levels.
  EXPECT_EQ(app.screen().span(3, 60, 72), "  CTS  : ON  ") << app.screen().dump();
  EXPECT_EQ(app.screen().span(6, 60, 72), "  RING : OFF ") << app.screen().dump();
  EXPECT_TRUE(app.quit_with_esc());
}

INSTANTIATE_TEST_SUITE_P(Ports, FixedLines,
                         testing::Values(FixedLinesCase{"TtyOfAPty", false}, FixedLinesCase{"OwnPty", true}),
                         [](const testing::TestParamInfo<FixedLinesCase>& info) { return info.param.name; });

// --- A pseudo-terminal for another program ---------------------------------------------

TEST(PtyPort, AnotherProgramTalksThroughTheLinkWhichGoesAtExit) {
  Com1vaskOptions o;
  o.peer = false;
  o.host_args = {"--port", "pty:com1-link"};
  Com1vask app(o);
  const auto link = app.dir() / "com1-link";
  ASSERT_TRUE(std::filesystem::is_symlink(link));
  int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  cfmakeraw(&t);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
  ASSERT_EQ(write(fd, "from-link", 9), 9);
  EXPECT_TRUE(app.term().wait_for_text("from-link"));
  app.term().send("typed");
  std::string got;
  EXPECT_TRUE(app.term().wait_until(
      [&] {
        char buf[64];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        return got.size() >= 5;
      },
      "the typed bytes at the far end of the link"));
  EXPECT_EQ(got, "typed");
  close(fd);
  ASSERT_TRUE(app.quit_with_esc());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << "the link was left behind";
}

TEST(ReceivedData, ADeviceThatGoesAwayIsToldAndTheRunCanEnd) {
  // Not reopened: another test may be given the same pts number meanwhile.
  Com1vaskOptions o;
  o.host_args = {"--no-reconnect"};
  Com1vask app(o);
  const std::string port = app.peer().path();
  app.peer().write("before\r");
  ASSERT_TRUE(app.term().wait_for_text("before"));
  app.peer().unplug();
  // Once, naming the port; the terminal stays usable.
  ASSERT_TRUE(app.term().wait_for_text(port + ":"));
  app.term().send("typed");
  app.term().pump(Millis{300});
  EXPECT_EQ(app.screen().count(port + ":"), 1) << app.screen().dump();
  EXPECT_TRUE(app.quit_with_esc());
}

// --- Start-up failures ------------------------------------------------------------------

struct PortFailure {
  const char* name;
  std::string port;
  friend void PrintTo(const PortFailure& c, std::ostream* os) { *os << c.name; }
};

class BadPort : public testing::TestWithParam<PortFailure> {};

TEST_P(BadPort, OneLineNamingThePortAndStatusOne) {
  TempDir dir;
  dir.write("plain-file", "x");
  std::string port = GetParam().port;
  if (port == "FILE") port = (dir / "plain-file").string();
  SessionOptions so;
  so.env = without_user_choices();
  so.cwd = dir.path();
  Session s({binary_path(), "--port", port}, so);
  auto st = s.wait_exit();
  ASSERT_TRUE(st.has_value()) << s.dump();
  ASSERT_TRUE(WIFEXITED(*st));
  EXPECT_EQ(WEXITSTATUS(*st), 1);
  std::string out = s.output();
  EXPECT_NE(out.find(port), std::string::npos) << out;
  // One line and no escape sequence: the console was not touched.
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << hex_bytes(out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
  EXPECT_EQ(s.console_mode().c_lflag, s.initial_mode().c_lflag);
}

INSTANTIATE_TEST_SUITE_P(Ports, BadPort,
                         testing::Values(PortFailure{"Missing", "/dev/nonexistent"},
                                         PortFailure{"NotATty", "FILE"}),
                         [](const testing::TestParamInfo<PortFailure>& info) { return info.param.name; });

TEST(BadPortInUse, SecondInstanceOnTheSamePortIsRefused) {
  Com1vask first;
  SessionOptions so;
  so.env = without_user_choices();
  so.cwd = first.dir().path();
  Session second({binary_path(), "--port", first.peer().path()}, so);
  auto st = second.wait_exit();
  ASSERT_TRUE(st.has_value()) << second.dump();
  ASSERT_TRUE(WIFEXITED(*st));
  EXPECT_EQ(WEXITSTATUS(*st), 1);
  EXPECT_NE(second.output().find(first.peer().path()), std::string::npos) << second.output();
  EXPECT_EQ(second.output().find('\x1b'), std::string::npos) << hex_bytes(second.output());
  // The first one still works.
  first.peer().write("still-here");
  EXPECT_TRUE(first.term().wait_for_text("still-here"));
}

}  // namespace
}  // namespace e2e
