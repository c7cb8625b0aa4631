// --capture: the bytes a device sends, exactly as received, in a file beside the program's
// log, whatever way the run ends; with timestamps at each line's start.
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>
#include <string>

#include "e2e/harness.h"

namespace e2e {
namespace {

constexpr const char* kCapture = "wire.cap";
constexpr const char* kLastLine = "end of the payload";

// Every byte value but ESC, which the program's screen would take as a sequence start (the
// capture does not care, the test's screen would), in varied lines.
std::string payload(std::size_t size) {
  std::string p;
  for (std::size_t i = 0; p.size() < size; ++i) {
    const char c = static_cast<char>((i * 7 + 1) % 256);
    p.push_back(c == '\x1b' ? 'E' : c);
    if (i % 61 == 60) p += "\r\n";
  }
  p.resize(size);
  return p;
}

testing::AssertionResult capture_becomes(Com1vask& app, const std::string& want, Millis timeout = kWait) {
  auto r = app.term().wait_until([&] { return app.dir().read(kCapture).value_or("").size() >= want.size(); },
                                 "the capture to hold " + std::to_string(want.size()) + " bytes", timeout);
  if (!r) return r << " (it holds " << app.dir().read(kCapture).value_or("").size() << ")";
  if (app.dir().read(kCapture) != want) return testing::AssertionFailure() << "the capture differs from what was sent";
  return testing::AssertionSuccess();
}

struct EndCase {
  const char* name;
  int signal;  // 0: ESC
  friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class CaptureAtTheEnd : public testing::TestWithParam<EndCase> {};

TEST_P(CaptureAtTheEnd, HoldsExactlyThePayload) {
  const EndCase& tc = GetParam();
  Com1vaskOptions o;
  o.host_args = {"--capture", kCapture, "--38400-is", "921600"};
  o.files = {{kCapture, "older run\n"}};
  Com1vask app(o);
  const std::string sent = payload(20'000) + "\r\n" + kLastLine;
  app.peer().write(sent);
  if (tc.signal == SIGKILL) {
    // Everything older than 100 ms is in the file by now: wait past that, then kill.
    ASSERT_TRUE(app.term().wait_until([&] { return app.dir().read(kCapture).value_or("").size() >= 10 + sent.size(); },
                                      "the capture to reach the file", Millis{5000}));
    app.term().pump(Millis{150});
    app.term().send_signal(SIGKILL);
    ASSERT_TRUE(app.term().wait_exit().has_value());
  } else {
    // The end comes as soon as the last bytes are on the screen: what the capture still
    // buffers then must reach the file on the way out.
    ASSERT_TRUE(app.term().wait_for_text(kLastLine, Millis{5000}));
    if (tc.signal == 0) {
      ASSERT_TRUE(app.quit_with_esc());
    } else {
      app.term().send_signal(tc.signal);
      const auto st = app.term().wait_exit();
      ASSERT_TRUE(st.has_value());
      EXPECT_TRUE(WIFEXITED(*st)) << *st;
    }
  }
  EXPECT_EQ(app.dir().read(kCapture), "older run\n" + sent);
}

INSTANTIATE_TEST_SUITE_P(Ends, CaptureAtTheEnd,
                         testing::Values(EndCase{"Esc", 0}, EndCase{"Sigterm", SIGTERM}, EndCase{"Kill9", SIGKILL}),
                         [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

TEST(WireCapture, ReachesTheFileWhileTheRunGoesOn) {
  Com1vaskOptions o;
  o.host_args = {"--capture", kCapture};
  Com1vask app(o);
  app.peer().write("first\r\n");
  EXPECT_TRUE(capture_becomes(app, "first\r\n", Millis{1000}));
  app.term().pump(Millis{300});  // an idle terminal: nothing more is written
  app.peer().write("second");
  EXPECT_TRUE(capture_becomes(app, "first\r\nsecond", Millis{1000}));
  ASSERT_TRUE(app.quit_with_esc());
}

TEST(WireCapture, TimestampsStartEveryLine) {
  Com1vaskOptions o;
  o.host_args = {"--capture", kCapture, "--capture-timestamps"};
  Com1vask app(o);
  app.peer().write("alpha\r\nbeta\n");
  app.term().pump(Millis{100});
  app.peer().write("gamma\rdelta");
  ASSERT_TRUE(app.term().wait_for_text("delta"));
  ASSERT_TRUE(app.quit_with_esc());
  const std::string got = app.dir().read(kCapture).value_or("");
  std::string pattern = R"((S)alpha\r\n(S)beta\n(S)gamma\r(S)delta)";
  const std::string s = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d )";
  for (std::size_t at; (at = pattern.find("(S)")) != std::string::npos;) pattern.replace(at, 3, "(" + s + ")");
  EXPECT_TRUE(std::regex_match(got, std::regex(pattern))) << testing::PrintToString(got);
}

TEST(WireCapture, HoldsWhatTheRingDroppedWhileTheProgramWasAway) {
  // 24000 bytes arrive while the child shell runs (4.2 s at 57600 bit/s on a line): the ring
  // keeps the newest 16383, the capture every one.
  Com1vaskOptions o;
  o.env = {"SHELL=/bin/sh", "PS1=child$ "};
  o.host_args = {"--capture", kCapture, "--38400-is", "57600", "--pace", "line"};
  Com1vask app(o);
  app.term().press(Key::ShiftF12);
  ASSERT_TRUE(app.term().wait_for_text("child$"));
  std::string flood;
  for (int i = 0; i < 4000; ++i) {
    char rec[8];
    std::snprintf(rec, sizeof rec, "%05d\r", i);
    flood += rec;
  }
  app.peer().write(flood);
  ASSERT_TRUE(capture_becomes(app, flood, Millis{10000}));
  app.term().send("exit\r");
  ASSERT_TRUE(app.term().wait_for_text("03999", Millis{20000}));
  EXPECT_EQ(app.screen().count("\n00000\n"), 0) << "the first record was not dropped: the test shows nothing";
  ASSERT_TRUE(app.quit_with_esc());
  EXPECT_EQ(app.dir().read(kCapture), flood);
}

TEST(WireCapture, AWriteFailureIsShownOnceOnTheMessageLine) {
  Com1vaskOptions o;
  o.host_args = {"--capture", "/dev/full"};
  Com1vask app(o);
  app.peer().write("a");
  ASSERT_TRUE(app.term().wait_for_text("capture /dev/full: write failed: No space left on device; capture stopped"));
  EXPECT_NE(app.screen().row(22).find("capture /dev/full"), std::string::npos) << app.screen().dump();
  app.peer().write("b\r\nc");
  app.term().pump(Millis{300});
  EXPECT_EQ(app.screen().count("capture /dev/full"), 1) << app.screen().history();
  ASSERT_TRUE(app.quit_with_esc());
}

// The log and the capture removed within a few milliseconds: each notice is on the message
// line long enough to be read, whole, neither replacing the other at once.
TEST(WireCapture, BothNoticesOfADoubleRemovalAreRead) {
  Com1vaskOptions o;
  o.host_args = {"--capture", kCapture};
  Com1vask app(o);
  app.term().press(Key::F12);  // the log on
  ASSERT_TRUE(app.term().wait_for_text("LOG ON"));
  app.peer().write("before\r\n");
  ASSERT_TRUE(capture_becomes(app, "before\r\n"));
  std::filesystem::remove(app.dir() / "COM1VASK.LOG");
  std::filesystem::remove(app.dir() / kCapture);
  app.peer().write(payload(2000));  // past the log's 512-byte block: both are written
  const std::string notices[] = {"COM1VASK.LOG was removed while open; it is made again and written on",
                                 "capture wire.cap was removed while open; it is made again and written on"};
  bool seen[2] = {false, false};
  EXPECT_TRUE(app.term().wait_for(
      [&](const Screen& sc) {
        for (int i = 0; i < 2; ++i) seen[i] = seen[i] || sc.row(22).find(notices[i]) != std::string::npos;
        return seen[0] && seen[1];
      },
      "both notices, each whole on the message line", Millis{4000}))
      << "log notice seen: " << seen[0] << ", capture notice seen: " << seen[1];
  ASSERT_TRUE(app.quit_with_esc());
}

TEST(WireCapture, AFileThatCannotBeOpenedIsRefusedAtTheStart) {
  Com1vaskOptions o;
  o.host_args = {"--capture", "no-such-dir/wire.cap"};
  o.wait_ready = false;
  Com1vask app(o);
  const auto st = app.term().wait_exit();
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(WEXITSTATUS(*st), 1);
  EXPECT_NE(app.term().output().find("com1vask: --capture no-such-dir/wire.cap: cannot open: No such file or directory"),
            std::string::npos)
      << app.term().output();
}

}  // namespace
}  // namespace e2e
