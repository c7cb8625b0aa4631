// The host side's command line as a user meets it: real line rates behind the program's
// speed keys, the window title naming the real settings, --list, --help.
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

// --- Rates beyond the PC's 38400 --------------------------------------------------------

struct RateCase {
  const char* name;
  // Words that start with "--" are looked up in the help text before the program runs; values and
  // short forms such as -b are not.
  std::vector<std::string> host_args;
  // Entry i is paired with entry i of the test's kShown, so a row may hold at most nine rates; a
  // shorter one simply stops the cycle early.
  std::vector<unsigned> rates;  // what the peer sees at start, then after each F5
  friend void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }
};

class RealRate : public testing::TestWithParam<RateCase> {};

// Two readings are compared at each step: the speed text on screen, which must follow the
// program's own cycle, and the rate set on the peer's end of the line, which the host options may
// have changed. With --baud-base 345600, for example, the screen goes 38400bps, 19200bps, 9600bps
// while the peer sees 115200, 57600, 28800.
TEST_P(RealRate, ThePeerSeesTheRealRateWhileTheSettingsLineKeepsItsOwn) {
  // Indexed by the number of F5 presses so far. The last entry repeats the first because the
  // eighth press wraps round to the top speed.
  static const char* const kShown[] = {"38400bps", "19200bps", "9600bps", "4800bps", "2400bps",
                                       "1200bps",  "600bps",   "300bps",  "38400bps"};
  const RateCase& tc = GetParam();
  for (const auto& a : tc.host_args) {
    // An option that was renamed fails here with its name, instead of as a program that never
    // reaches its start-up screen.
    if (a.starts_with("--")) {
      ASSERT_TRUE(offers_option(a)) << a << " is not in --help: renamed or gone?";
    }
  }
  Com1vaskOptions o;
  o.host_args = tc.host_args;
  Com1vask app(o);
  EXPECT_EQ(app.screen().row(3), settings_line("38400bps")) << app.screen().dump();
  for (std::size_t i = 0; i < tc.rates.size(); ++i) {
    // The first pass presses nothing, so rates[0] is checked against the program as it started.
    // Later passes wait for the new settings line, which keeps a second F5 from being sent before
    // the first has been acted on.
    if (i > 0) {
      app.term().press(Key::F5);
      ASSERT_TRUE(app.wait_settings(settings_line(kShown[i])));
    }
    // The text on screen does not prove that the port has changed, so the peer's speed is read
    // again until it matches or the wait runs out.
    EXPECT_TRUE(app.term().wait_until([&] { return app.peer().speed() == tc.rates[i]; },
                                      std::string("the peer's rate at ") + kShown[i]))
        << "the peer sees " << app.peer().speed() << " at " << kShown[i];
  }
}

// A baud base scales the whole cycle, while --38400-is replaces the top entry and leaves the
// others. The last case combines them: base 230400 doubles 19200 to 38400 and 9600 to 19200, but
// the top is 921600, not the doubled 76800.
INSTANTIATE_TEST_SUITE_P(
    Options, RealRate,
    testing::Values(RateCase{"PcDefault", {}, {38400, 19200, 9600}},
                    RateCase{"BaudBase345600", {"--baud-base", "345600"}, {115200, 57600, 28800}},
                    // Eight F5 presses: the whole cycle and back to the remapped top speed.
                    RateCase{"Is115200",
                             {"--38400-is", "115200"},
                             {115200, 19200, 9600, 4800, 2400, 1200, 600, 300, 115200}},
                    RateCase{"Is921600", {"--38400-is", "921600"}, {921600, 19200, 9600}},
                    RateCase{"Is3000000", {"--38400-is", "3000000"}, {3000000, 19200, 9600}},
                    // -b / --baud as picocom and tio spell it: the rate at start, then F5's.
                    RateCase{"ShortBaud115200", {"-b", "115200"}, {115200, 19200, 9600}},
                    RateCase{"LongBaud57600", {"--baud", "57600"}, {57600, 19200, 9600}},
                    RateCase{"Is921600OverBaudBase230400",
                             {"--baud-base", "230400", "--38400-is", "921600"},
                             {921600, 38400, 19200}}),
    [](const testing::TestParamInfo<RateCase>& info) { return info.param.name; });

TEST(WindowTitle, NamesThePortAndTheRealLineSettings) {
  ASSERT_TRUE(offers_option("--38400-is")) << "--38400-is is not in --help: renamed or gone?";
  Com1vaskOptions o;
  o.host_args = {"--38400-is", "115200"};
  Com1vask app(o);
  const std::string port = app.peer().path();
  ASSERT_TRUE(app.term().wait_for([&](const Screen& s) { return s.title() == "COM1 " + port + " 115200 8N1"; },
                                  "the title at start-up"))
      << "title: \"" << app.screen().title() << "\"";
  // Only the 38400 step is remapped, so the title goes from 115200 to a plain 19200. F8 then
  // changes the stop bits alone, and the rate must stay.
  app.term().press(Key::F5);
  ASSERT_TRUE(app.term().wait_for([&](const Screen& s) { return s.title() == "COM1 " + port + " 19200 8N1"; },
                                  "the title after F5"))
      << "title: \"" << app.screen().title() << "\"";
  app.term().press(Key::F8);
  EXPECT_TRUE(app.term().wait_for([&](const Screen& s) { return s.title() == "COM1 " + port + " 19200 8N2"; },
                                  "the title after F8"))
      << "title: \"" << app.screen().title() << "\"";
  // The user's own title is pushed before the first change and popped at the end (xterm's
  // title stack; terminals without one ignore both).
  ASSERT_TRUE(app.quit_with_esc());
  // The raw byte stream is searched because the screen model shows just the latest title, not the
  // order in which the sequences were sent.
  const std::string& out = app.term().output();
  // Both stack sequences start with ESC [ and titles with ESC ], so the searches cannot match each
  // other. The first title is compared with the push and the last one with the pop.
  const std::size_t push = out.find("\x1b[22;0t"), first = out.find("\x1b]"), pop = out.rfind("\x1b[23;0t");
  EXPECT_NE(push, std::string::npos);
  EXPECT_LT(push, first);
  // This has to stop the test: npos is the largest size_t, so a pop that was never sent would pass
  // the comparison below.
  ASSERT_NE(pop, std::string::npos);
  EXPECT_GT(pop, out.rfind("\x1b]")) << "a title was set after the pop";
}

// --- Where the port and the log name come from ------------------------------------------

struct PortChoiceCase {
  const char* name;
  // Must not be null, since the test reads its first character to choose between option and
  // environment.
  const char* option;  // "" : the environment variable
  friend void PrintTo(const PortChoiceCase& c, std::ostream* os) { *os << c.name; }
};

class PortChoice : public testing::TestWithParam<PortChoiceCase> {};

TEST_P(PortChoice, NamesTheDeviceTheProgramOpens) {
  const PortChoiceCase& tc = GetParam();
  PeerPort peer;
  TempDir dir;
  SessionOptions so;
  // Assigned before the port variable is appended further down; the other way round, the
  // assignment would discard it.
  so.env = without_user_choices();
  so.cwd = dir.path();
  std::vector<std::string> argv{binary_path()};
  if (*tc.option != '\0') {
    argv.push_back(tc.option);
    argv.push_back(peer.path());
  } else {
    so.env.push_back("COM1VASK_PORT=" + peer.path());
  }
  Session s(argv, so);
  ASSERT_TRUE(s.wait_for(Com1vask::ready, "the title and the settings line"));
  // A fresh PeerPort stands at 9600, so seeing 38400 shows that the program opened this very
  // device. The key sent next checks that data takes the same way.
  EXPECT_TRUE(s.wait_until([&] { return peer.speed() == 38400; }, "the program's 38400 on the peer"))
      << peer.describe_line();
  s.send("p");
  EXPECT_EQ(peer.read_n(1), "p");
}

INSTANTIATE_TEST_SUITE_P(Sources, PortChoice,
                         testing::Values(PortChoiceCase{"LongOption", "--port"},
                                         PortChoiceCase{"ShortOption", "-p"},
                                         PortChoiceCase{"Environment", ""}),
                         [](const testing::TestParamInfo<PortChoiceCase>& info) { return info.param.name; });

struct LogNameCase {
  const char* name;
  std::vector<std::string> words;  // after "--"
  const char* file;
  friend void PrintTo(const LogNameCase& c, std::ostream* os) { *os << c.name; }
};

class LogName : public testing::TestWithParam<LogNameCase> {};

// The order matters: the log must be reported on before the peer sends, or the bytes could arrive
// too early to be logged, and the program must have quit before the file is read, so that all of
// it has been written. The comparison is exact, so a missing file or a notice mixed into the log
// fails too.
TEST_P(LogName, ComesFromExactlyOneWordUnchanged) {
  const LogNameCase& tc = GetParam();
  Com1vaskOptions o;
  o.args = tc.words;
  Com1vask app(o);
  app.term().press(Key::F12);
  ASSERT_TRUE(app.term().wait_for_text(data::kLogOn));
  app.peer().write("n<e>");
  ASSERT_TRUE(app.term().wait_for_text("n<e>"));
  ASSERT_TRUE(app.quit_with_esc());
  EXPECT_EQ(app.dir().read(tc.file), "n<e>");
}

// The suffix is appended to the word as it stands: run.1 becomes run.1.LOG, its dot not being
// taken for an extension. With no word, or with two, the default name is used.
INSTANTIATE_TEST_SUITE_P(
    Words, LogName,
    testing::Values(LogNameCase{"NoWord", {}, "COM1VASK.LOG"},
                    LogNameCase{"CaseKept", {"MixedCase"}, "MixedCase.LOG"},
                    LogNameCase{"DotKept", {"run.1"}, "run.1.LOG"},
                    LogNameCase{"DashesAfterTheEndOfOptions", {"--odd"}, "--odd.LOG"},
                    LogNameCase{"PeersHelpWordAfterTheEndOfOptions", {"-h"}, "-h.LOG"},
                    LogNameCase{"TwoWordsGiveTheDefault", {"a", "b"}, "COM1VASK.LOG"}),
    [](const testing::TestParamInfo<LogNameCase>& info) { return info.param.name; });

// --- Informational words --------------------------------------------------------------

TEST(HelpText, ExplainsThePortsThePrinterAndTheKeys) {
  Session s({binary_path(), "--help"});
  auto st = s.wait_exit();
  ASSERT_TRUE(st.has_value());
  ASSERT_TRUE(WIFEXITED(*st));
  EXPECT_EQ(WEXITSTATUS(*st), 0);
  // Searching the output rather than the screen finds a word even where the text has wrapped or
  // scrolled away.
  const std::string& out = s.output();
  for (const char* word : {"--port", "loop", "pty:", "--printer", "F5", "Shift-F12", "ESC"}) {
    EXPECT_NE(out.find(word), std::string::npos) << "--help does not mention " << word << "\n" << out;
  }
}

TEST(HelpText, ShortFormsAsPicocomAndTioHaveThem) {
  for (const char* word : {"-h", "-V"}) {
    // Each word runs in an empty directory of its own, so the check at the end catches any file,
    // such as a log, that an informational run leaves behind.
    TempDir dir;
    SessionOptions so;
    so.cwd = dir.path();
    Session s({binary_path(), word}, so);
    auto st = s.wait_exit();
    ASSERT_TRUE(st.has_value());
    ASSERT_TRUE(WIFEXITED(*st));
    EXPECT_EQ(WEXITSTATUS(*st), 0) << word;
    EXPECT_NE(s.output().find(word[1] == 'h' ? "Usage: com1vask" : "com1vask "), std::string::npos) << s.output();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << word;
  }
}

TEST(HelpText, FitsOneScreen) {
  // On an 80 x 25 terminal the whole text is visible at once: no line wraps and nothing
  // scrolls off the top.
  Session s({binary_path(), "--help"});
  ASSERT_TRUE(s.wait_exit().has_value());
  const Screen& sc = s.screen();
  EXPECT_EQ(sc.scrollback().size(), 0u) << sc.scrollback().size() << " lines scrolled off, the first: \""
                                        << (sc.scrollback().empty() ? "" : sc.scrollback().front()) << "\"";
  std::size_t from = 0;
  const std::string& out = s.output();
  // Gathers every offending line, so that one failure lists them all with their widths.
  std::string too_wide;
  while (from < out.size()) {
    std::size_t end = out.find('\n', from);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(from, end - from);
    // The terminal turns each newline into CR LF; left in, the CR would make a line of exactly 80
    // columns count as 81.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The size is in bytes, which equals columns as long as the help text is plain ASCII.
    if (line.size() > 80) too_wide += "  " + std::to_string(line.size()) + ": " + line + "\n";
    from = end + 1;
  }
  EXPECT_EQ(too_wide, "") << "lines wider than 80 columns";
}

TEST(HelpText, ExplainsTheRateOptionsAndTheListing) {
  const std::string& out = help_text();
  for (const char* word : {"--baud-base", "--38400-is", "--list", "115200"}) {
    EXPECT_NE(out.find(word), std::string::npos) << "--help does not mention " << word << "\n" << out;
  }
}

TEST(ListPorts, PrintsWhatItFindsWithoutOpeningAnyTty) {
  const char* strace = "/usr/bin/strace";
  if (!std::filesystem::exists(strace)) GTEST_SKIP() << "strace is not installed";
  ASSERT_TRUE(offers_option("--list")) << "--list is not in --help: renamed or gone?";
  TempDir dir;
  SessionOptions so;
  so.env = without_user_choices();
  // The leak checker of a sanitizer build cannot run under ptrace.
  so.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  so.cwd = dir.path();
  // With -f the opens of child processes are recorded as well, and -o keeps the trace out of the
  // program's own output, which is checked separately.
  Session s({strace, "-f", "-qq", "-e", "trace=open,openat,openat2", "-o", "trace.txt", binary_path(), "--list"},
            so);
  auto st = s.wait_exit(Millis{15000});
  ASSERT_TRUE(st.has_value()) << s.dump();
  ASSERT_TRUE(WIFEXITED(*st)) << *st;
  EXPECT_EQ(WEXITSTATUS(*st), 0) << s.output();
  EXPECT_FALSE(s.output().empty());
  std::string trace = dir.read("trace.txt").value_or("");
  // An empty trace would let the loop below pass without having examined anything.
  ASSERT_FALSE(trace.empty());
  // Names come from listing /dev and sysfs; no device node of a serial port is opened.
  std::size_t from = 0;
  while (from < trace.size()) {
    std::size_t end = trace.find('\n', from);
    if (end == std::string::npos) end = trace.size();
    std::string line = trace.substr(from, end - from);
    from = end + 1;
    // Opening a directory is how names are listed, so it is allowed even below /dev/serial/.
    if (line.find("O_DIRECTORY") != std::string::npos) continue;
    // The opening quote ties the match to the start of the path: "/dev/ttyS0" counts as a device,
    // while "/dev/tty" with its closing quote, the process's own controlling terminal, does not.
    // Failed opens are traced too, so a mere attempt on a port is enough to fail.
    bool device = (line.find("\"/dev/tty") != std::string::npos && line.find("\"/dev/tty\"") == std::string::npos) ||
                  line.find("\"/dev/serial/") != std::string::npos;
    EXPECT_FALSE(device) << "opened: " << line;
  }
}

}  // namespace
}  // namespace e2e
