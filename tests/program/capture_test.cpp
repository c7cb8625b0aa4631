// Capture of received bytes to the log file (F12) and the printer (SHF-F10): the bytes that
// reach each target, the shared 80-byte line count, the notices, and the failures a user
// meets (a name that cannot be opened, a full disk, a printer that is not there, a cancel).
#include <string>
#include <vector>

#include "program_fixture.h"

namespace com1vask::testing::program {
namespace {

// Drives the whole program against a simulated PC and checks which received bytes reach the log
// file, the printer and the screen. A test queues key presses and line input at points on the
// simulated clock, calls run(), then compares the stored files and the console text byte for byte.
// The queued ESC ends the run, so it comes last. Log and printer output both land in the same file
// table, the printer's under PRN, and the constants below spell out the expected notices with
// their colours.
const std::string kLogOn = "\x1b[0;40;32;1m\r\n" + std::string(data::kLogOn) + "\r\n";
// Ends with kNormal, which kLogOn does not: text received after log-on stays bright green until a
// later sequence changes it.
const std::string kLogOff = "\x1b[0;40;35;1m\r\n" + std::string(data::kLogOff) + "\r\n" + kNormal;
const std::string kPrnOn = "\x1b[0;40;35;1m\r\n" + std::string(data::kPrnOn) + "\r\n" + kNormal;
const std::string kPrnOff = "\x1b[0;40;32;1m\r\n" + std::string(data::kPrnOff) + "\r\n" + kNormal;
const std::string kPrnNotReady = "\x1b[0;41;30m\r\n" + std::string(data::kPrinterNotReady) + " \r\n" + kNormal;
const std::string kGreen = "\x1b[0;40;32;1m";
const std::string kSetup(data::kPrinterSetup);
const std::string kLog = "COM1VASK.LOG";

// Carries no line end or colour reset, because what follows depends on how logging stopped;
// callers append kLogOff or a plain line end with kNormal.
std::string log_failed(const std::string& name) {
  return "\x1b[0;41;30m\r\n --- LOG write failed (disk full?) : " + name + " ---";
}

class Capture : public ProgramTest {
 protected:
  explicit Capture(bool printer = false) : ProgramTest(TestPcOptions{.printer = printer}) {}
  // Indexing creates an empty entry when the name is absent, so a test that a file does not exist
  // must use count() instead.
  std::string& file(const std::string& name) { return pc_.files.files[name]; }
};

class CaptureWithPrinter : public Capture {
 protected:
  CaptureWithPrinter() : Capture(true) {}
};

struct LogCase {
  const char* name;
  std::string received;
  std::string stored;
};

class LogBytes : public Capture, public ::testing::WithParamInterface<LogCase> {};

TEST_P(LogBytes, StoresTheReceivedBytesWithLineEnds) {
  const LogCase& c = GetParam();
  key(50 * ms, kF12);
  pc_.link.arrive(100 * ms, c.received);
  key(3 * sec, kEsc);
  run();
  EXPECT_EQ(file(kLog), c.stored);
  EXPECT_EQ(pc_.files.opens, pc_.files.closes);  // ESC closed the log
}

// Exactly one full line. The forced line end follows the 80th byte at once, without waiting for an
// 81st: a CR arriving next therefore adds a second, empty line. With 79 'a' and an LF, the LF is
// byte 80, so its own CR LF is followed by the forced one.
const std::string k80(80, 'x');
INSTANTIATE_TEST_SUITE_P(
    Cases, LogBytes,
    ::testing::Values(
        LogCase{"cr_and_lf_each_a_line_end", "AB\r\nC", "AB\r\n\r\nC"},
        LogCase{"controls_as_themselves", std::string("\0\x1b\x1a\x7f\xff", 5), std::string("\0\x1b\x1a\x7f\xff", 5)},
        LogCase{"forced_line_end_after_80", k80 + "y", k80 + "\r\ny"},
        LogCase{"cr_as_81st_gives_an_empty_line", k80 + "\r", k80 + "\r\n\r\n"},
        LogCase{"cr_restarts_the_count", std::string(79, 'a') + "\r" + k80, std::string(79, 'a') + "\r\n" + k80 + "\r\n"},
        // LF is not a CR: it counts as a byte of the line.
        LogCase{"lf_counts", std::string(79, 'a') + "\n", std::string(79, 'a') + "\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Capture, OnOffOnAppendsAndLosesNothing) {
  // Earlier content, which shows that both openings append rather than truncate.
  file(kLog) = "old\r\n";
  key(50 * ms, kF12);
  pc_.link.arrive(100 * ms, "one");
  key(500 * ms, kF12);
  pc_.link.arrive(600 * ms, "-");  // not logged
  key(900 * ms, kF12);
  pc_.link.arrive(1000 * ms, "two");
  key(2 * sec, kEsc);
  run();
  EXPECT_EQ(file(kLog), "old\r\none" "two");
  // The "-" still reaches the screen while logging is off. Nothing follows "two", since ESC closes
  // an open log without an off notice.
  EXPECT_EQ(after_start(), kLogOn + "one" + kLogOff + "-" + kLogOn + "two");
}

TEST_F(Capture, EveryCrIsFollowedByBrightGreenInEitherView) {
  key(50 * ms, kF12);
  pc_.link.arrive(100 * ms, "a\r");
  key(300 * ms, kF2);
  pc_.link.arrive(400 * ms, "\r");
  key(2 * sec, kEsc);
  run();
  // In text view the CR shows as a line end; in hex view it shows as 0D plus a blank in column 55,
  // with no line end. Green follows both.
  EXPECT_EQ(after_start(), kLogOn + "a\r\n" + kGreen + notice(data::kHexView) +
                               "\x1b[25;1H0D \x1b[25;55H " + kGreen);
}

TEST_F(Capture, LogNameThatCannotBeOpenedIsNamedAndLoggingStaysOff) {
  pc_.files.refuse[kLog] = true;
  key(50 * ms, kF12);
  pc_.link.arrive(100 * ms, "r");
  key(500 * ms, kF12);  // tried again
  key(2 * sec, kEsc);
  run();
  const std::string refused = "\x1b[0;41;30m\x1b[31mfile not open COM1VASK.LOG\x1b[m\r\n" + kNormal;
  // Two identical notices with no kLogOff between them: the second F12 tries to open again instead
  // of switching off.
  EXPECT_EQ(after_start(), refused + "r" + refused);
  EXPECT_EQ(pc_.files.files.count(kLog), 0u);
}

struct NameCase {
  const char* name;
  std::vector<std::string> args;
  std::string file;
  bool told;
};

class LogNames : public Capture, public ::testing::WithParamInterface<NameCase> {};

TEST_P(LogNames, TheArgumentOrTheDefaultFollowedByLog) {
  const NameCase& c = GetParam();
  key(50 * ms, kF12);
  pc_.link.arrive(100 * ms, "n");
  key(1 * sec, kEsc);
  run(c.args);
  ASSERT_EQ(pc_.files.files.size(), 1u);
  EXPECT_EQ(pc_.files.files.begin()->first, c.file);
  EXPECT_EQ(pc_.files.files.begin()->second, "n");
  const std::string told =
      kYellow + "\r\n -----  Log file name cut to: " + c.file + "  -----\r\n" + kNormal;
  // Compares two booleans, so the same line demands the notice for a cut name and forbids it for
  // one that fits.
  EXPECT_EQ(pc_.console.out.find(told) != std::string::npos, c.told);
  if (!c.told) {
    EXPECT_EQ(pc_.console.out.substr(0, kStart.size()), kStart);
  }
}

// The longest name kept whole; with ".LOG" it makes 79 characters. The overlong cases continue
// with X or Y, so a cut in the wrong place would show in the file name.
const std::string k75(75, 'n');
INSTANTIATE_TEST_SUITE_P(
    Args, LogNames,
    ::testing::Values(NameCase{"none", {}, "COM1VASK.LOG", false},
                      NameCase{"one", {"trace"}, "trace.LOG", false},
                      NameCase{"case_and_dot_kept", {"Dump.Txt"}, "Dump.Txt.LOG", false},
                      NameCase{"two_args_default", {"a", "b"}, "COM1VASK.LOG", false},
                      NameCase{"three_args_default", {"a", "b", "c"}, "COM1VASK.LOG", false},
                      NameCase{"75_fit", {k75}, k75 + ".LOG", false},
                      NameCase{"76_cut_to_75", {k75 + "X"}, k75 + ".LOG", true},
                      NameCase{"300_cut_to_75", {k75 + std::string(225, 'Y')}, k75 + ".LOG", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Capture, FullDiskIsToldOnceAndLoggingGoesOff) {
  pc_.files.disk_space = 100;
  key(50 * ms, kF12);
  std::string lots(1500, 'd');  // more than a 512-byte block, more than the disk holds
  pc_.link.arrive(100 * ms, lots);
  pc_.link.arrive(2 * sec, "after");
  key(3 * sec, kEsc);
  run();
  std::string out = after_start();
  std::string told = log_failed(kLog) + kLogOff;
  std::size_t at = out.find(told);
  ASSERT_NE(at, std::string::npos) << out.substr(0, 200);
  EXPECT_EQ(out.find(told, at + 1), std::string::npos);  // once
  // The run went on: every received byte is still shown.
  std::string shown = out;
  // Where the notice falls among the 'd's is not fixed, so it is found and removed before the rest
  // is compared as one unbroken stream.
  shown.erase(at, told.size());
  EXPECT_EQ(shown, kLogOn + lots + "after");
  EXPECT_LE(file(kLog).size(), 100u);
  EXPECT_EQ(pc_.files.opens, pc_.files.closes);
}

TEST_F(Capture, FailedFinalWriteIsToldAtLogOffAndAtEsc) {
  struct Case {
    const char* name;
    bool off_by_key;
  };
  for (Case c : {Case{"F12", true}, Case{"ESC", false}}) {
    SCOPED_TRACE(c.name);
    pc_.console.out.clear();
    pc_.files.files.clear();
    // Room for two of the four bytes. All of "abcd" is shown before the failure notice, which
    // appears only when the log is closed.
    pc_.files.disk_space = 2;
    // Both cases run on the same simulated PC and its clock keeps going, so times count from now,
    // and the screen and files are cleared first.
    Nanos t0 = pc_.clock.peek() + 10 * ms;
    key(t0, kF12);
    pc_.link.arrive(t0 + 100 * ms, "abcd");
    if (c.off_by_key) key(t0 + 500 * ms, kF12);
    key(t0 + 1 * sec, kEsc);
    run();
    std::string told = c.off_by_key ? log_failed(kLog) + kLogOff : log_failed(kLog) + "\r\n" + kNormal;
    EXPECT_EQ(after_start(), kLogOn + "abcd" + told);
  }
}

TEST_F(Capture, NoPrinterShowsNotReadyAndPrintingStaysOff) {
  key(50 * ms, kShfF10);
  key(5 * sec, 0x0D);  // answers the printer part's prompt
  pc_.link.arrive(6 * sec, "p");
  key(7 * sec, kEsc);
  run();
  std::string out = after_start();
  std::size_t at = out.find(kPrnNotReady);
  ASSERT_NE(at, std::string::npos);
  // Compares from the notice to the end, leaving the prompt text before it unchecked.
  EXPECT_EQ(out.substr(at), kPrnNotReady + "p");
  EXPECT_EQ(pc_.files.files.count("PRN"), 0u);
}

TEST_F(CaptureWithPrinter, PrinterGetsEveryByteAndACrAfter80) {
  key(50 * ms, kShfF10);
  key(60 * ms, kF12);
  pc_.link.arrive(100 * ms, k80 + k80 + "\r\n");
  key(3 * sec, kShfF10);
  key(4 * sec, kEsc);
  run();
  // lprint_c adds a line feed after each CR, which the text stream stores as CR LF.
  EXPECT_EQ(file("PRN"), kSetup + k80 + "\r\r\n" + k80 + "\r\r\n" + "\r\r\n" + "\r\n");
  EXPECT_EQ(file(kLog), k80 + "\r\n" + k80 + "\r\n" + "\r\n" + "\r\n");
  // The screen shows both 80-byte runs unbroken: forced line ends go to the capture targets only.
  EXPECT_EQ(after_start(), kPrnOn + kLogOn + k80 + k80 + "\r\n" + kGreen + "\r\n" + kPrnOff);
}

TEST_F(CaptureWithPrinter, SwitchingEitherTargetOnRestartsTheSharedCount) {
  struct Case {
    const char* name;
    std::uint16_t first, second;  // the second switches on mid-line
  };
  for (Case c : {Case{"printer_on_mid_line", kF12, kShfF10}, Case{"log_on_mid_line", kShfF10, kF12}}) {
    SCOPED_TRACE(c.name);
    pc_.files.files.clear();
    Nanos t0 = pc_.clock.peek() + 10 * ms;
    key(t0, c.first);
    pc_.link.arrive(t0 + 100 * ms, std::string(50, 'a'));
    key(t0 + 500 * ms, c.second);
    // Tells a restarted count from a continued one: after 50 'a', a continued count would break
    // the line after 30 'b', a restarted one after all 80.
    pc_.link.arrive(t0 + 600 * ms, std::string(80, 'b') + "c");
    key(t0 + 2 * sec, kEsc);
    run();
    // Only the target switched on first holds the 'a' bytes; both must break before 'c'.
    std::string log_want = c.first == kF12 ? std::string(50, 'a') : std::string();
    EXPECT_EQ(file(kLog), log_want + std::string(80, 'b') + "\r\nc");
    std::string prn_want = c.first == kShfF10 ? std::string(50, 'a') : std::string();
    EXPECT_EQ(file("PRN"), kSetup + prn_want + std::string(80, 'b') + "\r\r\nc");
  }
}

TEST_F(CaptureWithPrinter, OperatorCancelSwitchesPrintingOff) {
  key(50 * ms, kShfF10);
  pc_.printer.set(200 * ms, 0x50);  // busy from here on
  pc_.link.arrive(300 * ms, "a");
  // This ESC brings up the question instead of ending the run; the one at 2 s ends it.
  key(400 * ms, kEsc);   // while busy: the cancel question
  key(500 * ms, 'Y');    // yes
  pc_.printer.set(600 * ms, 0x90);
  pc_.link.arrive(1 * sec, "b");
  key(2 * sec, kEsc);
  run();
  // The byte that met the busy printer is still stored, while "b", arriving after the cancel, is
  // not.
  EXPECT_EQ(file("PRN"), kSetup + "a");
  std::string out = after_start();
  EXPECT_EQ(out.substr(0, kPrnOn.size() + 1), kPrnOn + "a");
  std::size_t off = out.find(kPrnOff);
  ASSERT_NE(off, std::string::npos);
  // The text between "a" and the off notice, where the question appears, is not compared.
  EXPECT_EQ(out.substr(off), kPrnOff + "b");
}

TEST_F(CaptureWithPrinter, PrnOnAndOffWithNothingPrintedSendsTheSetupOnly) {
  key(50 * ms, kShfF10);
  key(100 * ms, kShfF10);
  key(1 * sec, kEsc);
  run();
  // The setup string goes out once, at switch-on; switching off adds nothing.
  EXPECT_EQ(file("PRN"), kSetup);
  EXPECT_EQ(after_start(), kPrnOn + kPrnOff);
}

}  // namespace
}  // namespace com1vask::testing::program
