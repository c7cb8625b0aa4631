// The child shell as the user meets it: the notices around it, the console in its normal
// mode meanwhile, what the line received meanwhile, and every way back.
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <cstdio>
#include <string>

#include "e2e/harness.h"

namespace e2e {
namespace {

using data::kShellBack;
using data::kShellStart;

TEST(ChildShell, NoticesAreLegibleAndBytesReceivedMeanwhileShowAfterExit) {
  Com1vask app(with_child_shell());
  app.term().press(Key::ShiftF12);
  ASSERT_TRUE(app.term().wait_for_text(kShellStart));
  Cell notice = app.screen().cell(app.screen().find_row(kShellStart), 1);
  EXPECT_TRUE(notice.fg.is(kYellow) && notice.bold) << notice.describe();
  ASSERT_TRUE(app.term().wait_for_text("child$"));
  // The shell has the console in its normal mode: what is typed is echoed and a line runs.
  app.term().send("echo sum=$((6*7))\r");
  ASSERT_TRUE(app.term().wait_for_text("sum=42"));
  // Bytes from the device while the shell runs are kept, not shown.
  app.peer().write("while-away");
  app.term().pump(Millis{300});
  EXPECT_FALSE(app.screen().contains("while-away")) << app.screen().dump();
  app.term().send("exit\r");
  ASSERT_TRUE(app.term().wait_for_text(kShellBack));
  ASSERT_TRUE(app.term().wait_for_text("while-away"));
  const Screen& s = app.screen();
  EXPECT_GT(s.find_row("while-away"), s.find_row(kShellBack)) << s.dump();
  // Raw again: keys go to the device, not to a line editor.
  app.term().send("k");
  EXPECT_TRUE(app.peer_gets("k"));
}

// 21000 bytes arrive while the shell runs (5.5 s at 38400 bit/s). At the line's pace the
// receive ring keeps the newest 16383 of them, so about the first 770 six-byte records go
// and all the rest are shown, in order, after the shell. The pty has no line of its own:
// at its default pace the machine takes no more than the program can keep, the rest waits
// in the host, and every record is shown.
struct AwayCase {
  const char* name;
  const char* pace;
  int first_min, first_max;  // the first record shown after the shell
};

class FloodWhileAway : public ::testing::TestWithParam<AwayCase> {};

TEST_P(FloodWhileAway, KeepsWhatThePaceAllowsInOrder) {
  const AwayCase& c = GetParam();
  Com1vaskOptions o;
  if (c.pace != nullptr) o.host_args = {"--pace", c.pace};
  Com1vask app(with_child_shell(o));
  ASSERT_TRUE(enter_child_shell(app));
  const int records = 3500;
  std::string flood;
  for (int i = 0; i < records; ++i) {
    char rec[8];
    std::snprintf(rec, sizeof rec, "%05d\r", i);
    flood += rec;
  }
  app.peer().write(flood);
  app.term().pump(Millis{8000});
  app.term().send("exit\r");
  ASSERT_TRUE(app.term().wait_for_text("03499", Millis{20000}));
  app.term().settle();
  const std::string h = app.screen().history();
  auto shown = [&h](int i) {
    char line[16];
    std::snprintf(line, sizeof line, "\n%05d\n", i);
    return h.find(line) != std::string::npos;
  };
  int first = 0;
  while (first < records && !shown(first)) ++first;
  EXPECT_GE(first, c.first_min) << "fewer were dropped than the pace's rule says";
  EXPECT_LE(first, c.first_max) << "more were dropped than the pace's rule allows";
  std::size_t pos = 0;
  for (int i = first; i < records; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "\n%05d\n", i);
    std::size_t at = h.find(line, pos);
    ASSERT_NE(at, std::string::npos) << "record " << i << " lost or out of order (first shown " << first << ")";
    pos = at + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(ChildShell, FloodWhileAway,
                         ::testing::Values(AwayCase{"LineKeepsTheNewestRingful", "line", 1, 770},
                                           AwayCase{"LinelessPtyKeepsEveryByte", nullptr, 0, 0}),
                         [](const ::testing::TestParamInfo<AwayCase>& i) { return std::string(i.param.name); });

TEST(ChildShell, ModesTheShellLeavesAreNotKeptAtTheEnd) {
  // The user's shell session changes the terminal's settings; the program hands back the
  // console as it found it at start, not as the shell left it.
  Com1vask app(with_child_shell());
  ASSERT_TRUE(enter_child_shell(app));
  app.term().send("stty -echo -icrnl; exit\r");
  ASSERT_TRUE(app.term().wait_for_text(kShellBack));
  // Raw again: a key is sent, not echoed.
  app.term().send("k");
  ASSERT_TRUE(app.peer_gets("k"));
  ASSERT_TRUE(app.quit_with_esc());
  termios now = app.term().console_mode();
  EXPECT_EQ(now.c_lflag, app.term().initial_mode().c_lflag);
  EXPECT_EQ(now.c_iflag, app.term().initial_mode().c_iflag);
}

TEST(ChildShell, SigtermWhileTheShellRunsEndsBothAndRestoresTheConsole) {
  Com1vask app(with_child_shell());
  ASSERT_TRUE(enter_child_shell(app));
  app.term().send_signal(SIGTERM);
  auto st = app.term().wait_exit();
  ASSERT_TRUE(st.has_value()) << app.term().dump();
  EXPECT_EQ(app.term().console_mode().c_lflag, app.term().initial_mode().c_lflag);
  EXPECT_EQ(app.peer().speed(), 9600u) << "the port was not given back";
}

TEST(ChildShell, AShellThatCannotStartStillReturnsToTheTerminal) {
  Com1vaskOptions o;
  o.env = {"SHELL=/nonexistent/shell"};
  Com1vask app(o);
  app.term().press(Key::ShiftF12);
  ASSERT_TRUE(app.term().wait_for_text(kShellStart));
  ASSERT_TRUE(app.term().wait_for_text(kShellBack));
  // The user is told which shell could not be started.
  EXPECT_NE(app.screen().history().find("/nonexistent/shell"), std::string::npos) << app.screen().dump();
  app.term().send("k");
  EXPECT_TRUE(app.peer_gets("k"));
  app.peer().write("<back>");
  EXPECT_TRUE(app.term().wait_for_text("<back>"));
}

}  // namespace
}  // namespace e2e
