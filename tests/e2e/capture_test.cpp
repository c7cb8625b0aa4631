// Capture as the user relies on it: the log file read back as bytes, the printer target,
// the shared 80-byte line count, the notices, and nothing lost on any way out.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "e2e/harness.h"

namespace e2e {
namespace {

using data::kLogOff;
using data::kLogOn;
using data::kPrnOff;
using data::kPrnOn;
constexpr std::string_view kDefaultLog = "COM1VASK.LOG";
const std::string kSetup(data::kPrinterSetup);

// Presses `key` and waits for one more line holding `notice` than there is now.
testing::AssertionResult toggle(Com1vask& app, Key key, std::string_view notice) {
  const int before = app.screen().count(notice);
  app.term().press(key);
  std::string n(notice);
  auto r = app.term().wait_for([&](const Screen& s) { return s.count(n) > before; },
                               "the notice \"" + n + "\"");
  app.term().settle();
  return r;
}

// Sends bytes that end in a marker and waits until the marker is on the screen, so the
// program has taken every byte before the next key.
testing::AssertionResult receive(Com1vask& app, const std::string& bytes, std::string_view marker) {
  app.peer().write(bytes);
  return app.term().wait_for_text(marker, Millis{10000});
}

testing::AssertionResult file_is(Com1vask& app, std::string_view name, const std::string& want) {
  std::string n(name);
  auto r = app.term().wait_until([&] { return app.dir().read(n) == want; },
                                 "the file " + n + " to hold its bytes");
  if (!r) {
    r << "want [" << hex_bytes(want) << "]\n got [" << hex_bytes(app.dir().read(n).value_or("(none)"))
      << "]";
  }
  return r;
}

// --- What the log file holds -----------------------------------------------------------

struct LogCase {
  const char* name;
  std::string received;  // ends with the marker <e>
  std::string stored;
  friend void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }
};

class LogBytes : public testing::TestWithParam<LogCase> {};

TEST_P(LogBytes, StoresTheReceivedStreamAsDosText) {
  const LogCase& tc = GetParam();
  Com1vask app;
  ASSERT_TRUE(toggle(app, Key::F12, kLogOn));
  ASSERT_TRUE(receive(app, tc.received, "<e>"));
  ASSERT_TRUE(toggle(app, Key::F12, kLogOff));
  EXPECT_TRUE(file_is(app, kDefaultLog, tc.stored));
}

const std::string x80(80, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, LogBytes,
    testing::Values(
        LogCase{"CrAndLfEachBecomeALineEnd", "AB\r\nC<e>", "AB\r\n\r\nC<e>"},
        LogCase{"EightyBytesForceALineEnd", x80 + "<e>", x80 + "\r\n<e>"},
        LogCase{"CrAfterEightyGivesAnEmptyLine", x80 + "\r<e>", x80 + "\r\n\r\n<e>"},
        LogCase{"EveryEightyWithoutCr", x80 + x80 + "<e>", x80 + "\r\n" + x80 + "\r\n<e>"},
        LogCase{"CrRestartsTheCount", "ab\r" + x80 + "<e>", "ab\r\n" + x80 + "\r\n<e>"},
        LogCase{"ControlBytesStoredAsThemselves", std::string("\0\x1b[1m\x1a\x07<e>", 10),
                std::string("\0\x1b[1m\x1a\x07<e>", 10)}),
    [](const testing::TestParamInfo<LogCase>& info) { return info.param.name; });

TEST(Log, OnOffOnAppendsAndKeepsWhatWasThere) {
  Com1vaskOptions o;
  o.files = {{"COM1VASK.LOG", "OLD\r\n"}};
  Com1vask app(o);
  ASSERT_TRUE(toggle(app, Key::F12, kLogOn));
  // LOG ON leaves bright green on: the received text after it is bright green.
  ASSERT_TRUE(receive(app, "<1>", "<1>"));
  const Screen& s = app.screen();
  Cell g = s.cell(s.find_row("<1>"), 1);
  EXPECT_TRUE(g.fg.is(kGreen) && g.bold) << g.describe();
  ASSERT_TRUE(toggle(app, Key::F12, kLogOff));
  Cell m = s.cell(s.find_row(kLogOff), 6);
  EXPECT_TRUE(m.fg.is(kMagenta) && m.bold) << m.describe();
  EXPECT_TRUE(file_is(app, kDefaultLog, "OLD\r\n<1>"));
  ASSERT_TRUE(receive(app, "<not logged>", "<not logged>"));
  ASSERT_TRUE(toggle(app, Key::F12, kLogOn));
  ASSERT_TRUE(receive(app, "<2>", "<2>"));
  ASSERT_TRUE(toggle(app, Key::F12, kLogOff));
  EXPECT_TRUE(file_is(app, kDefaultLog, "OLD\r\n<1><2>"));
}

TEST(Log, TheArgumentNamesTheFile) {
  Com1vaskOptions o;
  o.args = {"mylog.txt"};
  Com1vask app(o);
  ASSERT_TRUE(toggle(app, Key::F12, kLogOn));
  ASSERT_TRUE(receive(app, "named<e>", "<e>"));
  ASSERT_TRUE(app.quit_with_esc());
  EXPECT_EQ(app.dir().read("mylog.txt.LOG"), "named<e>");
  EXPECT_FALSE(app.dir().read(kDefaultLog).has_value());
}

TEST(Log, ANameTooLongForTheBufferIsCutAndSaid) {
  // 75 characters and ".LOG" fill the 80-byte name; a longer word is cut, and the user
  // is told the name that will be used.
  Com1vaskOptions o;
  o.args = {std::string(100, 'n')};
  Com1vask app(o);
  const std::string used = std::string(75, 'n') + ".LOG";
  EXPECT_NE(app.screen().history().find(std::string(50, 'n')), std::string::npos) << app.screen().dump();
  ASSERT_TRUE(toggle(app, Key::F12, kLogOn));
  ASSERT_TRUE(receive(app, "cut<e>", "cut<e>"));
  ASSERT_TRUE(toggle(app, Key::F12, kLogOff));
  EXPECT_EQ(app.dir().read(used), "cut<e>");
}

TEST(Log, ANameThatCannotBeOpenedIsToldAndLoggingStaysOff) {
  Com1vaskOptions o;
  o.args = {"no-such-dir/cap"};
  Com1vask app(o);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const int before = app.screen().count("file not open no-such-dir/cap.LOG");
    app.term().press(Key::F12);
    // Still off after the first try: the second F12 tries to open again, no LOG OFF.
    ASSERT_TRUE(app.term().wait_for(
        [&](const Screen& s) { return s.count("file not open no-such-dir/cap.LOG") > before; },
        "the file-not-open notice, try " + std::to_string(attempt)));
    // Why, on the message line beside the program's own text.
    EXPECT_TRUE(app.term().wait_for(
        [](const Screen& s) { return s.row(22) == " no-such-dir/cap.LOG: No such file or directory"; },
        "the reason on the message line"));
  }
  app.term().settle();
  EXPECT_EQ(app.screen().count(kLogOn), 0);
  EXPECT_EQ(app.screen().count(kLogOff), 0);
  ASSERT_TRUE(receive(app, "still-running", "still-running"));
}

// --- Green after each CR while logging --------------------------------------------------

class GreenAfterCr : public testing::TestWithParam<bool> {};

TEST_P(GreenAfterCr, AReceivedCrTurnsTheFollowingTextBrightGreen) {
  const bool hex = GetParam();
  Com1vask app;
  ASSERT_TRUE(toggle(app, Key::F12, kLogOn));
  if (hex) {
    app.term().press(Key::F2);
    ASSERT_TRUE(app.term().wait_for_text(data::kHexView));
  }
  // Two settings lines bring the colour back to white (each ends with it).
  app.term().press(Key::F9);
  app.term().press(Key::F9);
  ASSERT_TRUE(app.wait_settings(settings_line()));
  app.term().settle();
  app.peer().write("ab\rcd");
  const Screen& s = app.screen();
  if (hex) {
    // Cells a, b, CR, c, d at columns 1, 4, 7, 10, 13 of the bottom row.
    ASSERT_TRUE(app.term().wait_for([](const Screen& sc) { return sc.span(sc.rows(), 13, 14) == "64"; },
                                    "the fifth cell"));
    EXPECT_TRUE(s.cell(25, 1).fg.is(kWhite)) << "the 'a' cell " << s.cell(25, 1).describe();
    EXPECT_TRUE(s.cell(25, 7).fg.is(kWhite)) << "the CR cell " << s.cell(25, 7).describe();
    Cell c = s.cell(25, 10);
    EXPECT_TRUE(c.fg.is(kGreen) && c.bold) << "the 'c' cell " << c.describe();
  } else {
    ASSERT_TRUE(app.term().wait_for_text("cd"));
    Cell a = s.cell(s.find_row("ab"), 1);
    Cell c = s.cell(s.find_row("cd"), 1);
    EXPECT_TRUE(a.fg.is(kWhite) && !a.bold) << a.describe();
    EXPECT_TRUE(c.fg.is(kGreen) && c.bold) << c.describe();
  }
}

INSTANTIATE_TEST_SUITE_P(Views, GreenAfterCr, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "HexView" : "NormalView";
                         });

// --- Printer and log together ----------------------------------------------------------

Com1vaskOptions with_ready_printer() {
  Com1vaskOptions o;
  o.host_args = {"--printer", "prn.out", "--printer-status", "lpt-status"};
  o.files = {{"lpt-status", "90\n"}};
  return o;
}

TEST(PrinterAndLog, ShareOneCountOfEightyBytes) {
  Com1vask app(with_ready_printer());
  ASSERT_TRUE(toggle(app, Key::F12, kLogOn));
  ASSERT_TRUE(toggle(app, Key::ShiftF10, kPrnOn));
  ASSERT_TRUE(receive(app, x80 + x80 + "y<e>", "y<e>"));
  ASSERT_TRUE(toggle(app, Key::ShiftF10, kPrnOff));
  ASSERT_TRUE(toggle(app, Key::F12, kLogOff));
  // The printer gets a CR after each 80th byte (with its line feed), the log a line end.
  EXPECT_TRUE(file_is(app, "prn.out", kSetup + x80 + "\r\r\n" + x80 + "\r\r\ny<e>"));
  EXPECT_TRUE(file_is(app, kDefaultLog, x80 + "\r\n" + x80 + "\r\ny<e>"));
}

TEST(PrinterAndLog, SwitchingEitherOnMidLineRestartsTheCount) {
  Com1vask app(with_ready_printer());
  ASSERT_TRUE(toggle(app, Key::F12, kLogOn));
  const std::string a40(40, 'a'), b40(40, 'b'), c80(80, 'c');
  ASSERT_TRUE(receive(app, a40 + "|", "|"));
  // Printing on after 41 bytes: the count starts again for both.
  ASSERT_TRUE(toggle(app, Key::ShiftF10, kPrnOn));
  ASSERT_TRUE(receive(app, c80 + "<1>", "<1>"));
  // Logging off and on after 3 more: the count starts again once more.
  ASSERT_TRUE(toggle(app, Key::F12, kLogOff));
  ASSERT_TRUE(toggle(app, Key::F12, kLogOn));
  ASSERT_TRUE(receive(app, c80 + "<2>", "<2>"));
  ASSERT_TRUE(toggle(app, Key::ShiftF10, kPrnOff));
  ASSERT_TRUE(toggle(app, Key::F12, kLogOff));
  EXPECT_TRUE(file_is(app, kDefaultLog, a40 + "|" + c80 + "\r\n<1>" + c80 + "\r\n<2>"));
  EXPECT_TRUE(file_is(app, "prn.out", kSetup + c80 + "\r\r\n<1>" + c80 + "\r\r\n<2>"));
}

// --- Nothing received is lost -----------------------------------------------------------

struct EndCase {
  const char* name;
  int signal;  // 0: ESC
  friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class LogDurability : public testing::TestWithParam<EndCase> {};

TEST_P(LogDurability, EveryLoggedByteIsInTheFileAfterTheRunEnds) {
  const EndCase& tc = GetParam();
  Com1vask app;
  ASSERT_TRUE(toggle(app, Key::F12, kLogOn));
  std::string sent;
  for (int i = 0; i < 50; ++i) sent += "record " + std::to_string(i) + "\r";
  sent += "tail-without-line-end";
  ASSERT_TRUE(receive(app, sent, "tail-without-line-end"));
  std::string stored;
  for (int i = 0; i < 50; ++i) stored += "record " + std::to_string(i) + "\r\n";
  stored += "tail-without-line-end";
  if (tc.signal == 0) {
    ASSERT_TRUE(app.quit_with_esc());
  } else {
    // A kill -9 may lose what came in the last ~100 ms before it (the idle flush); half a
    // second after the last byte was shown, everything must be on disk.
    if (tc.signal == SIGKILL) app.term().pump(Millis{500});
    app.term().send_signal(tc.signal);
    ASSERT_TRUE(app.term().wait_exit().has_value()) << app.term().dump();
  }
  EXPECT_EQ(hex_bytes(app.dir().read(kDefaultLog).value_or("(none)")), hex_bytes(stored));
  if (tc.signal != SIGKILL) {
    EXPECT_EQ(app.term().console_mode().c_lflag, app.term().initial_mode().c_lflag)
        << "the console was left in raw mode";
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, LogDurability,
                         testing::Values(EndCase{"Esc", 0}, EndCase{"Sigterm", SIGTERM},
                                         EndCase{"Sighup", SIGHUP}, EndCase{"Sigkill", SIGKILL}),
                         [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

TEST(LogDurability, SigtermWhileAPrinterPromptWaitsStillEndsTheRunWithTheLogComplete) {
  Com1vaskOptions o = with_ready_printer();
  o.files = {{"lpt-status", "50\n"}};  // busy: switching printing on stops at a prompt
  Com1vask app(o);
  ASSERT_TRUE(toggle(app, Key::F12, kLogOn));
  ASSERT_TRUE(receive(app, "before the prompt\r<e>", "<e>"));
  app.term().press(Key::ShiftF10);
  ASSERT_TRUE(app.term().wait_for_text(data::kNotReady));
  app.term().send_signal(SIGTERM);
  auto st = app.term().wait_exit(Millis{8000});
  ASSERT_TRUE(st.has_value()) << "SIGTERM did not end a run that waits in a prompt\n" << app.term().dump();
  EXPECT_EQ(app.dir().read(kDefaultLog), "before the prompt\r\n<e>");
  EXPECT_EQ(app.term().console_mode().c_lflag, app.term().initial_mode().c_lflag);
}

TEST(LogDurability, ClosingTheTerminalWindowKeepsTheLogAndGivesThePortBack) {
  Com1vask app;
  ASSERT_TRUE(toggle(app, Key::F12, kLogOn));
  ASSERT_TRUE(receive(app, "kept\rafter-hangup", "after-hangup"));
  app.term().hang_up();
  // Bytes still arriving while it ends are not the point; what was logged must be stored.
  auto st = app.term().wait_exit();
  ASSERT_TRUE(st.has_value()) << "the run did not end when its terminal went away";
  EXPECT_EQ(app.dir().read(kDefaultLog), "kept\r\nafter-hangup");
  EXPECT_EQ(app.peer().speed(), 9600u) << "the port was not given back";
}

TEST(Log, AFullDiskIsToldOnceAndTheRunGoesOn) {
  Com1vaskOptions o;
  o.args = {"FULL"};
  Com1vask app(o);
  std::filesystem::create_symlink("/dev/full", app.dir() / "FULL.LOG");
  ASSERT_TRUE(toggle(app, Key::F12, kLogOn));
  const std::string line(70, 'd');
  std::string burst;
  for (int i = 0; i < 10; ++i) burst += line + "\r";
  ASSERT_TRUE(receive(app, burst + "<1>", "<1>"));
  ASSERT_TRUE(app.term().wait_for_text("LOG write failed"));
  const Screen& s = app.screen();
  EXPECT_NE(s.find_row("FULL.LOG"), 0) << s.dump();
  // More data: received and shown, the notice not repeated.
  ASSERT_TRUE(receive(app, burst + "<2>", "<2>"));
  app.term().pump(Millis{500});
  EXPECT_EQ(s.count("LOG write failed"), 1) << s.history();
  EXPECT_TRUE(app.quit_with_esc());
}

}  // namespace
}  // namespace e2e
