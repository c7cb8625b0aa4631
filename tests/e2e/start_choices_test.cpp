// Start-up choices made on the command line or in a profile: the program starts as if its
// own keys had been pressed first, so its screen, its settings line and the line the peer
// sees follow as they do for the keys.
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

// Row 22: the program's message line.
constexpr int kMessageRow = 22;

struct StartRateCase {
  const char* name;
  std::vector<std::string> host_args;
  const char* shown;       // the settings line's speed
  unsigned wire;           // what the peer's termios reads
  const char* notice;      // on the message line, "" for none
  unsigned after_f5;       // the peer's rate after one F5
  friend void PrintTo(const StartRateCase& c, std::ostream* os) { *os << c.name; }
};

class StartRate : public testing::TestWithParam<StartRateCase> {};

TEST_P(StartRate, TheSettingsLineAndThePeerAgree) {
  const StartRateCase& tc = GetParam();
  ASSERT_TRUE(offers_option("--baud"));
  Com1vaskOptions o;
  o.host_args = tc.host_args;
  Com1vask app(o);
  ASSERT_TRUE(app.wait_settings(settings_line(tc.shown)));
  EXPECT_TRUE(app.term().wait_until([&] { return app.peer().speed() == tc.wire; }, "the peer's rate"))
      << app.peer().describe_line();
  if (*tc.notice != '\0') {
    ASSERT_TRUE(app.term().wait_for([&](const Screen& s) { return s.row(kMessageRow) == tc.notice; },
                                    "the start notice"));
    EXPECT_EQ(app.screen().count(tc.notice), 1);
  } else {
    app.term().settle();
    EXPECT_EQ(app.screen().row(kMessageRow), "");
  }
  // F5 goes on from there.
  app.term().press(Key::F5);
  EXPECT_TRUE(app.term().wait_until([&] { return app.peer().speed() == tc.after_f5; }, "F5's next rate"))
      << app.peer().describe_line();
}

INSTANTIATE_TEST_SUITE_P(
    Rates, StartRate,
    testing::Values(StartRateCase{"Baud9600", {"-b", "9600"}, "9600bps", 9600, "", 4800},
                    // The last of the F5 cycle: the next F5 comes back to 38400.
                    StartRateCase{"Baud300", {"--baud=300"}, "300bps", 300, "", 38400},
                    StartRateCase{"Baudrate19200", {"--baudrate", "19200"}, "19200bps", 19200, "", 9600},
                    StartRateCase{"Baud115200", {"-b", "115200"}, "38400bps", 115200,
                                  " speed:38400bps is 115200 bit/s on the wire (F5: 19200 ... 300)", 19200}),
    [](const testing::TestParamInfo<StartRateCase>& info) { return info.param.name; });

TEST(StartChoices, NewlineCrlfShowsACrLfDeviceWithoutBlankLines) {
  ASSERT_TRUE(offers_option("--newline"));
  Com1vaskOptions o;
  o.host_args = {"--newline", "crlf"};
  Com1vask app(o);
  ASSERT_TRUE(app.term().wait_for_text(data::kNewLineCrLf));
  app.peer().write("one\r\ntwo\r\nthree\r\n");
  ASSERT_TRUE(app.term().wait_for_text("three"));
  const int row = app.screen().find_row("one");
  EXPECT_EQ(app.screen().row(row + 1), "two") << app.screen().dump();
  EXPECT_EQ(app.screen().row(row + 2), "three") << app.screen().dump();
}

TEST(StartChoices, EchoHexAndLogAreTheProgramsOwnSwitches) {
  for (const char* option : {"--echo", "--hex", "--log"}) ASSERT_TRUE(offers_option(option)) << option;
  Com1vaskOptions o;
  o.host_args = {"--echo", "--hex", "--log"};
  o.args = {"START"};
  Com1vask app(o);
  // Each switch's own notice, in the keys' order, and the settings line with the echo on.
  ASSERT_TRUE(app.wait_settings(settings_line("38400bps", "8bit", "NONE", "1bit", "ON")));
  ASSERT_TRUE(app.term().wait_for_text(data::kLogOn));
  const Screen& s = app.screen();
  EXPECT_LT(s.find_row(data::kHexView), s.find_row(data::kLogOn)) << s.dump();
  // The HEX view shows what comes; the log keeps it.
  app.peer().write("AB");
  ASSERT_TRUE(app.term().wait_for([](const Screen& sc) { return sc.row(25).starts_with("41 42 "); }, "the dump row"));
  // Typed keys are echoed (in green) and sent.
  app.term().send("z");
  EXPECT_TRUE(app.peer_gets("z"));
  ASSERT_TRUE(app.quit_with_esc());
  EXPECT_EQ(app.dir().read("START.LOG"), "AB");
}

TEST(StartChoices, WithoutOptionsTheProgramStartsWithItsOwnDefaults) {
  Com1vask app;
  app.term().settle();
  const Screen& s = app.screen();
  EXPECT_FALSE(s.contains(data::kNewLineCrLf));
  EXPECT_FALSE(s.contains(data::kHexView));
  EXPECT_FALSE(s.contains(data::kLogOn));
  EXPECT_EQ(s.count(" ---  speed:"), 1) << s.dump();
  EXPECT_EQ(s.row(kMessageRow), "");
  EXPECT_TRUE(app.term().wait_until([&] { return app.peer().speed() == 38400; }, "38400 on the peer"));
}

// A profile of the configuration file, and the same run with an option overridden.
TEST(Profiles, APortRateCharsetAndCaptureFromAProfileAndTheCommandLineOverIt) {
  ASSERT_TRUE(offers_option("--profile"));
  PeerPort peer;
  for (const bool override_rate : {false, true}) {
    TempDir home;
    std::filesystem::create_directories(home / "com1vask");
    home.write("com1vask/config", "[default]\ncharset = utf8\n\n[bench]\nport = " + peer.path() +
                                      "\nbaud = 9600\ncharset = raw\ncapture = bench.cap\n");
    Com1vaskOptions o;
    o.peer = false;
    o.env = {"XDG_CONFIG_HOME=" + home.path().string()};
    o.host_args = {"--profile", "bench"};
    if (override_rate) o.host_args.insert(o.host_args.end(), {"-b", "2400"});
    Com1vask app(o);
    const unsigned rate = override_rate ? 2400 : 9600;
    ASSERT_TRUE(app.wait_settings(settings_line(override_rate ? "2400bps" : "9600bps")));
    EXPECT_TRUE(app.term().wait_until([&] { return peer.speed() == rate; }, "the profile's rate on the peer"))
        << peer.describe_line();
    // raw: a byte that is not UTF-8 reaches the terminal as it is, not as code page 932.
    peer.write("cap\xB1");
    ASSERT_TRUE(app.term().wait_for_text("cap"));
    app.term().settle();
    const int row = app.screen().find_row("cap");
    EXPECT_EQ(app.screen().row(row).find("\uFF71"), std::string::npos)  // B1 as code page 932
        << "[default]'s utf8 over the profile's raw: " << app.screen().row(row);
    ASSERT_TRUE(app.quit_with_esc());
    EXPECT_EQ(app.dir().read("bench.cap"), "cap\xB1");
  }
}

TEST(Profiles, ABadKeyIsRefusedWithTheFileAndTheLine) {
  TempDir home;
  std::filesystem::create_directories(home / "com1vask");
  home.write("com1vask/config", "[default]\nport = loop\n[lab]\nbaud = fast\n");
  SessionOptions so;
  so.env = without_user_choices();
  so.env.push_back("XDG_CONFIG_HOME=" + home.path().string());
  so.cwd = home.path();
  Session s({binary_path(), "--profile", "lab"}, so);
  auto st = s.wait_exit();
  ASSERT_TRUE(st.has_value());
  ASSERT_TRUE(WIFEXITED(*st));
  EXPECT_EQ(WEXITSTATUS(*st), 1);
  EXPECT_NE(s.output().find("com1vask: " + (home / "com1vask" / "config").string() +
                            ":4: --baud fast: not a rate in bit/s"),
            std::string::npos)
      << s.output();
}

}  // namespace
}  // namespace e2e
