// The printer as the operator meets it: SHF-F10 against a scripted LPT1 status, the
// messages on rows 22 and 23, the prompts, and the bytes the printer target receives.
#include <string>

#include "e2e/harness.h"

namespace e2e {
namespace {

using data::kCancel;
using data::kNoPaper;
using data::kNotConnected;
using data::kNotReady;
using data::kPrnOff;
using data::kPrnOn;
constexpr std::string_view kNotReadyNotice = data::kPrinterNotReady;

const std::string kSetup(data::kPrinterSetup);

constexpr std::string_view kTarget = "prn.out";

Com1vaskOptions with_printer(std::string_view status, std::string target = std::string(kTarget)) {
  Com1vaskOptions o;
  o.host_args = {"--printer", target, "--printer-status", "lpt-status"};
  o.files = {{"lpt-status", std::string(status) + "\n"}};
  return o;
}

void set_status(Com1vask& app, std::string_view status) {
  app.dir().write("lpt-status", std::string(status) + "\n");
}

testing::AssertionResult file_becomes(Com1vask& app, std::string_view name, const std::string& want,
                                      Millis timeout = kWait) {
  std::string n(name);
  auto r = app.term().wait_until([&] { return app.dir().read(n) == want; },
                                 "the file " + n + " to hold [" + hex_bytes(want) + "]", timeout);
  if (!r) r << "it holds [" << hex_bytes(app.dir().read(n).value_or("(no file)")) << "]";
  return r;
}

testing::AssertionResult row_is(Com1vask& app, int row, std::string_view text, Millis timeout = kWait) {
  std::string t(text);
  return app.term().wait_for([row, t](const Screen& s) { return s.row(row) == t; },
                             "row " + std::to_string(row) + " to read \"" + t + "\"", timeout);
}

testing::AssertionResult row_starts(Com1vask& app, int row, std::string_view text,
                                    Millis timeout = kWait) {
  std::string t(text);
  return app.term().wait_for([row, t](const Screen& s) { return s.row(row).rfind(t, 0) == 0; },
                             "row " + std::to_string(row) + " to start with \"" + t + "\"", timeout);
}

// Switches printing on against a ready printer.
void print_on(Com1vask& app) {
  app.term().press(Key::ShiftF10);
  ASSERT_TRUE(app.term().wait_for_text(kPrnOn));
  app.term().settle();
}

// --- A ready printer ------------------------------------------------------------------

struct ReadyCase {
  const char* name;
  const char* status;
  const char* target;  // the --printer value
  const char* output;  // the file the bytes land in
  friend void PrintTo(const ReadyCase& c, std::ostream* os) { *os << c.name; }
};

class ReadyPrinter : public testing::TestWithParam<ReadyCase> {};

TEST_P(ReadyPrinter, OpensAtOnceAndReceivesTheSetupAndTheBytes) {
  const ReadyCase& tc = GetParam();
  Com1vask app(with_printer(tc.status, tc.target));
  // A key typed right behind SHF-F10 is not eaten by the status check: it is sent.
  app.term().send(key_bytes(Key::ShiftF10) + "k");
  ASSERT_TRUE(app.term().wait_for_text(kPrnOn));
  EXPECT_TRUE(app.peer_gets("k"));
  const Screen& s = app.screen();
  Cell on = s.cell(s.find_row(kPrnOn), 6);
  EXPECT_TRUE(on.fg.is(kMagenta) && on.bold) << on.describe();
  EXPECT_EQ(s.row(22), "") << s.dump();
  EXPECT_EQ(s.row(23), "") << s.dump();

  if (std::string_view(tc.target) == kTarget) {
    // The stream hands its bytes to the printer at each line end and at the close: the
    // set-up waits for the first line, and the end of a line waits for its CR or LF.
    app.term().pump(Millis{500});
    EXPECT_EQ(hex_bytes(app.dir().read(kTarget).value_or("")), "") << "delivered before any line end";
    app.peer().write("AB\r\n~C~");
    ASSERT_TRUE(app.term().wait_for_text("~C~"));
    const std::string lines = kSetup + "AB\r\r\n\r\n";
    EXPECT_TRUE(app.term().wait_until(
        [&] { return app.dir().read(kTarget).value_or("").rfind(lines, 0) == 0; }, "the two line ends"));
    app.term().pump(Millis{500});
    EXPECT_EQ(hex_bytes(app.dir().read(kTarget).value_or("")), hex_bytes(kSetup + "AB\r\r\n\r\n"))
        << "the unfinished line was delivered before its line end";
  } else {
    app.peer().write("AB\r\n~C~");
    ASSERT_TRUE(app.term().wait_for_text("~C~"));
  }
  app.term().press(Key::ShiftF10);
  ASSERT_TRUE(app.term().wait_for_text(kPrnOff));
  Cell off = s.cell(s.find_row(kPrnOff), 6);
  EXPECT_TRUE(off.fg.is(kGreen) && off.bold) << off.describe();
  EXPECT_TRUE(file_becomes(app, tc.output, kSetup + "AB\r\r\n\r\n~C~"));
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, ReadyPrinter,
    testing::Values(ReadyCase{"Status90ToAFile", "90", "prn.out", "prn.out"},
                    ReadyCase{"StatusFFToAFile", "FF", "prn.out", "prn.out"},
                    ReadyCase{"StatusD8ToAPipe", "D8", "|cat > piped.out", "piped.out"}),
    [](const testing::TestParamInfo<ReadyCase>& info) { return info.param.name; });

TEST(Printer, EverySwitchOnAppendsAFreshSetup) {
  Com1vask app(with_printer("90"));
  print_on(app);
  app.term().press(Key::ShiftF10);
  ASSERT_TRUE(app.term().wait_for_text(kPrnOff));
  // Nothing printed: the set-up alone reaches the printer, at the close.
  ASSERT_TRUE(file_becomes(app, kTarget, kSetup));
  app.term().press(Key::ShiftF10);
  ASSERT_TRUE(app.term().wait_for([&](const Screen& s) { return s.count(kPrnOn) == 2; },
                                  "a second PRN ON notice"));
  app.peer().write("x\n");
  EXPECT_TRUE(file_becomes(app, kTarget, kSetup + kSetup + "x\r\n"));
}

TEST(Printer, EscWithPrintingOnDeliversTheUnfinishedLineAtTheEnd) {
  Com1vask app(with_printer("90"));
  print_on(app);
  app.peer().write("line\rtail");
  ASSERT_TRUE(app.term().wait_for_text("tail"));
  ASSERT_TRUE(app.quit_with_esc());
  EXPECT_EQ(hex_bytes(app.dir().read(kTarget).value_or("")), hex_bytes(kSetup + "line\r\r\ntail"));
}

// --- A printer that is not there --------------------------------------------------------

struct AbsentCase {
  const char* name;
  const char* status;  // nullptr: no --printer at all
  friend void PrintTo(const AbsentCase& c, std::ostream* os) { *os << c.name; }
};

class AbsentPrinter : public testing::TestWithParam<AbsentCase> {};

TEST_P(AbsentPrinter, NotConnectedThenNotReadyUntilAKeyAndPrintingStaysOff) {
  const AbsentCase& tc = GetParam();
  Com1vask app(tc.status != nullptr ? with_printer(tc.status) : Com1vaskOptions{});
  app.term().settle();
  const CursorPos before = app.screen().cursor();
  app.term().press(Key::ShiftF10);
  ASSERT_TRUE(row_is(app, 22, kNotConnected));
  const auto shown = Clock::now();
  const Screen& s = app.screen();
  Cell c = s.cell(22, 3);
  EXPECT_TRUE(c.fg.is(kYellow) && c.bold) << c.describe();
  EXPECT_TRUE(app.term().wait_cursor(before)) << "the message must put the cursor back\n" << s.dump();
  // After about 60 ticks (3.3 s) the not-ready message, at the start of row 23.
  ASSERT_TRUE(row_starts(app, 23, kNotReady, Millis{10000}));
  EXPECT_GE(Clock::now() - shown, Millis{2800});
  EXPECT_EQ(s.row(22), "") << s.dump();
  EXPECT_TRUE(app.term().wait_cursor(before)) << s.dump();
  // It waits for a key, then says so where the cursor was, in black on red.
  app.term().pump(Millis{300});
  EXPECT_FALSE(s.contains(kNotReadyNotice));
  app.term().send("\r");
  ASSERT_TRUE(app.term().wait_for_text(kNotReadyNotice));
  EXPECT_EQ(s.find_row(kNotReadyNotice), before.row + 1) << s.dump();
  Cell n = s.cell(before.row + 1, 6);
  EXPECT_TRUE(n.fg.is(kBlack) && n.bg.is(kRed)) << n.describe();
  // The key answered the prompt and was not sent.
  EXPECT_EQ(hex_bytes(app.peer_drain(Millis{200})), "");
  // Printing stays off: received bytes are shown and not printed.
  app.peer().write("after\r");
  ASSERT_TRUE(app.term().wait_for_text("after"));
  app.term().settle();
  EXPECT_EQ(app.dir().read(kTarget).value_or(""), "");
}

INSTANTIATE_TEST_SUITE_P(Statuses, AbsentPrinter,
                         testing::Values(AbsentCase{"Status78", "78"}, AbsentCase{"Status7F", "7F"},
                                         AbsentCase{"NoPrinterConfigured", nullptr}),
                         [](const testing::TestParamInfo<AbsentCase>& info) { return info.param.name; });

TEST(Printer, BusyAtSwitchOnIsNotReady) {
  Com1vask app(with_printer("50"));
  app.term().press(Key::ShiftF10);
  ASSERT_TRUE(row_starts(app, 23, kNotReady));
  app.term().send(" ");
  ASSERT_TRUE(app.term().wait_for_text(kNotReadyNotice));
  EXPECT_EQ(app.dir().read(kTarget).value_or(""), "");
}

// --- A printer that stops while printing ------------------------------------------------
// A busy printer's 200-tick time-out and a printer that goes away while printing are
// tested on the scripted clock (tests/program/printer_run_test.cpp); a printer command that
// takes nothing times out in real time (signals_test.cpp).

TEST(Printer, EscWhileBusyAsksAndOnlyYesCancels) {
  Com1vask app(with_printer("90"));
  print_on(app);
  set_status(app, "50");
  app.peer().write("Z");
  ASSERT_TRUE(app.term().wait_for_text("Z"));
  app.term().press_esc();
  ASSERT_TRUE(row_is(app, 22, kCancel));
  Cell q = app.screen().cell(22, 3);
  EXPECT_TRUE(q.fg.is(kGreen) && q.bold) << q.describe();
  app.term().send("N");
  app.term().pump(Millis{500});
  EXPECT_FALSE(app.screen().contains(kPrnOff)) << "N must not cancel\n" << app.screen().dump();
  app.term().press_esc();
  app.term().pump(Millis{300});
  app.term().send("Y");
  ASSERT_TRUE(app.term().wait_for_text(kPrnOff, Millis{3000}));
  // ESC answered the printer, it did not end the run; Y was not sent either.
  EXPECT_FALSE(app.term().wait_exit(Millis{100}).has_value());
  EXPECT_EQ(hex_bytes(app.peer_drain(Millis{200})), "");
  // The stream was closed: what was printed is flushed, and later bytes are not printed.
  EXPECT_TRUE(file_becomes(app, kTarget, kSetup + "Z"));
  app.peer().write("later\r");
  ASSERT_TRUE(app.term().wait_for_text("later"));
  app.term().settle();
  EXPECT_EQ(app.dir().read(kTarget), kSetup + "Z");
  EXPECT_TRUE(app.quit_with_esc());
}

// --- Out of paper -----------------------------------------------------------------------

TEST(Printer, PaperPromptThenReadyOpensTheStream) {
  Com1vask app(with_printer("70"));
  app.term().settle();
  const CursorPos before = app.screen().cursor();
  app.term().press(Key::ShiftF10);
  ASSERT_TRUE(row_is(app, 22, kNoPaper));
  EXPECT_TRUE(app.term().wait_cursor(before));
  // ESC asks; "n" goes back to the status, still out of paper: the prompt again.
  app.term().press_esc();
  ASSERT_TRUE(row_is(app, 22, kCancel));
  app.term().send("n");
  ASSERT_TRUE(row_is(app, 22, kNoPaper));
  // Paper loaded, RET: the printer is ready and the stream opens.
  set_status(app, "90");
  app.term().send("\r");
  ASSERT_TRUE(app.term().wait_for_text(kPrnOn));
  EXPECT_EQ(app.screen().find_row(kPrnOn), before.row + 1) << app.screen().dump();
  app.peer().write("p\r");
  EXPECT_TRUE(file_becomes(app, kTarget, kSetup + "p\r\r\n"));
}

TEST(Printer, PaperPromptCancelledWithYesLeavesPrintingOff) {
  Com1vask app(with_printer("38"));
  app.term().press(Key::ShiftF10);
  ASSERT_TRUE(row_is(app, 22, kNoPaper));
  app.term().press_esc();
  ASSERT_TRUE(row_is(app, 22, kCancel));
  app.term().send("y");
  ASSERT_TRUE(app.term().wait_for_text(kNotReadyNotice));
  EXPECT_FALSE(app.screen().contains(kPrnOn));
  EXPECT_EQ(app.dir().read(kTarget).value_or(""), "");
}

}  // namespace
}  // namespace e2e
