// The printer stream: what reaches "PRN" and when, switch-on with a printer that is not
// ready, and what lprint_c gives back.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "printer/printer.h"
#include "printer_fixture.h"

namespace com1vask::testing::printer {
namespace {

const Shown kCancelShown{kGreen, kCancel};
const Shown kNotConnectedShown{kYellow, kNotConnected};
const Shown kNoPaperShown{kYellow, kNoPaper};
const Shown kNotReadyShown{kYellow, kNotReady};
const Shown kCannotUseShown{kYellow, kCannotUse};

class PrinterStream : public PrinterTest {
 protected:
  // What the printer has been handed so far ("" before the first hand-over).
  std::string printed() {
    auto it = pc_.files.files.find("PRN");
    return it == pc_.files.files.end() ? "" : it->second;
  }
};

// Each byte as itself, a CR followed by an added LF, and the text stream's CR before every
// LF; the device gets the bytes at each CR or LF and at close, not before.
TEST_F(PrinterStream, BytesReachThePrinterAtLineEndsAndClose) {
  ASSERT_EQ(open_prn(), 0);
  EXPECT_EQ(printed(), "");  // the set-up holds no line end: it waits in the buffer

  struct Step {
    unsigned char byte;
    std::string printed;
  };
  const Step steps[] = {
      {'A', ""},
      {'\r', kSetup + "A\r\r\n"},
      {'\n', kSetup + "A\r\r\n\r\n"},
      {'B', kSetup + "A\r\r\n\r\n"},
      {'\n', kSetup + "A\r\r\n\r\nB\r\n"},
      {0x1B, kSetup + "A\r\r\n\r\nB\r\n"},
      {0x00, kSetup + "A\r\r\n\r\nB\r\n"},
      {0x82, kSetup + "A\r\r\n\r\nB\r\n"},
      {'\r', kSetup + "A\r\r\n\r\nB\r\n" + std::string("\x1b\0\x82\r\r\n", 6)},
      {'z', kSetup + "A\r\r\n\r\nB\r\n" + std::string("\x1b\0\x82\r\r\n", 6)},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(lprint_c(s.byte), 0) << int(s.byte);
    EXPECT_EQ(printed(), s.printed) << "after " << int(s.byte);
  }
  close_prn();
  EXPECT_EQ(printed(), steps[std::size(steps) - 1].printed + "z");
  EXPECT_EQ(pc_.files.opens, 1);
  EXPECT_EQ(pc_.files.closes, 1);
  EXPECT_EQ(out(), "");  // a ready printer shows nothing
}

TEST_F(PrinterStream, OnThenOffWithNothingPrintedDeliversTheSetupAtClose) {
  ASSERT_EQ(open_prn(), 0);
  EXPECT_EQ(printed(), "");
  close_prn();
  EXPECT_EQ(printed(), kSetup);
}

TEST_F(PrinterStream, EverySwitchOnOpensAnewAndSendsTheSetupAgain) {
  for (int round = 1; round <= 2; ++round) {
    ASSERT_EQ(open_prn(), 0);
    lprint_c('\n');
    EXPECT_EQ(printed(), kSetup + "\r\n") << round;
    close_prn();
    EXPECT_EQ(pc_.files.opens, round);
  }
}

TEST_F(PrinterStream, ReadyPrinterLeavesAWaitingKeyAlone) {
  pc_.printer.set(0, 0xFF);
  pc_.keyboard.key(pc_.clock.peek(), 'q');
  ASSERT_EQ(open_prn(), 0);
  EXPECT_EQ(lprint_c('x'), 0);
  close_prn();
  EXPECT_EQ(pc_.keyboard.waiting(), 1u);
}

// ---- switch-on that fails ------------------------------------------------------------------

struct SwitchOn {
  const char* name;
  std::vector<std::pair<Nanos, std::uint8_t>> status;  // times from the start of the test
  std::vector<std::pair<Nanos, std::uint16_t>> keys;
  bool refuse_device;
  unsigned short result;
  std::vector<Shown> shown;
  int opens;  // opens of "PRN" that succeeded
};
void PrintTo(const SwitchOn& c, std::ostream* os) { *os << c.name; }

class OpenPrn : public PrinterStream, public ::testing::WithParamInterface<SwitchOn> {};

TEST_P(OpenPrn, ShowsWhyAndWaitsForAKey) {
  const SwitchOn& c = GetParam();
  Nanos t0 = pc_.clock.peek();
  for (auto [t, st] : c.status) pc_.printer.set(t0 + t, st);
  for (auto [t, k] : c.keys) pc_.keyboard.key(t0 + t, k);
  if (c.refuse_device) pc_.files.refuse["PRN"] = true;

  EXPECT_EQ(open_prn(), c.result);
  EXPECT_EQ(shown(), c.shown);
  EXPECT_EQ(pc_.files.opens, c.opens);
  EXPECT_EQ(LPT != nullptr, c.result == 0);
  EXPECT_EQ(pc_.keyboard.waiting(), 0u);  // the last key answered the last prompt
  expect_cursor_kept();
  if (c.result == 0) close_prn();
}

INSTANTIATE_TEST_SUITE_P(
    Printer, OpenPrn,
    ::testing::Values(
        // Busy at the moment of switch-on, even if ready just after: not ready.
        SwitchOn{"busy", {{0, 0x50}, {1 * ms, 0x90}}, {{10 * ms, kRet}}, false, 1,
                 {kNotReadyShown}, 0},
        SwitchOn{"not_connected", {{0, 0x78}}, {{5 * sec, 'x'}}, false, 1,
                 {kNotConnectedShown, kNotReadyShown}, 0},
        // A cancel at switch-on ends it without a message of the stream's own.
        SwitchOn{"cancelled", {{0, 0x50}}, {{0, kEsc}, {100 * ms, 'y'}}, false, 1, {kCancelShown},
                 0},
        SwitchOn{"device_refused", {{0, 0x90}}, {{10 * ms, kRet}}, true, 1, {kCannotUseShown}, 0},
        // Out of paper: the paper prompt, paper loaded, a key: the stream opens.
        SwitchOn{"paper_loaded", {{0, 0x70}, {20 * ms, 0x90}}, {{30 * ms, kRet}}, false, 0,
                 {kNoPaperShown}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The not-connected message stays on row 22 for the 60-tick pause (about 3.3 s; a key
// typed then does not answer), then the not-ready message stands at the start of row 23
// until a key.
TEST_F(PrinterStream, NotConnectedAtSwitchOnThenNotReadyUntilAKey) {
  pc_.printer.set(0, 0x7F);
  start_of_next_tick(pc_.clock);
  Nanos t0 = pc_.clock.peek();
  pc_.keyboard.key(t0 + 58 * kTick, 'a');  // in the pause: thrown away
  pc_.keyboard.key(t0 + 62 * kTick, kRet);  // after it: answers the not-ready message
  EXPECT_EQ(open_prn(), 1);
  EXPECT_LT(pc_.clock.peek() - t0, 63 * kTick);
  EXPECT_EQ(pc_.keyboard.waiting(), 0u);
  EXPECT_EQ(shown(), (std::vector<Shown>{kNotConnectedShown, kNotReadyShown}));
  EXPECT_EQ(pc_.files.opens, 0);
  expect_cursor_kept();

  // Until the not-ready message begins, row 22 holds the not-connected one; then it is blank.
  std::size_t not_ready = out().rfind("\x1b[s\x1b[s", out().find("\x1b[0;40;33;1m\r\n"));
  ASSERT_NE(not_ready, std::string::npos);
  Screen before;
  before.feed(pc_.console.out.substr(0, console_start_ + not_ready));
  EXPECT_EQ(before.row(22), kNotConnected);
  Screen after = screen();
  EXPECT_EQ(after.row(22), "");
  EXPECT_EQ(after.row(23), kNotReady.substr(1));
}

// No LPT1 configured: SHF-F10 must show that no printer is there, then that it is not
// ready, and come back after a key.
TEST(PrinterStreamNoLpt1, SwitchOnShowsNotConnectedThenNotReady) {
  TestPc pc;  // no printer named: the data-area word is 0
  pc.keyboard.key(pc.clock.peek() + 10 * sec, kRet);
  EXPECT_EQ(open_prn(), 1);
  EXPECT_EQ(messages(pc.console.out), (std::vector<Shown>{kNotConnectedShown, kNotReadyShown}));
  EXPECT_EQ(pc.printer.reads, 0);
  EXPECT_EQ(pc.files.opens, 0);
}

// ---- lprint_c's result ----------------------------------------------------------------------

struct AfterByte {
  const char* name;
  std::vector<std::pair<Nanos, std::uint8_t>> status;  // from just after the open
  std::vector<std::pair<Nanos, std::uint16_t>> keys;
  unsigned short result;
  std::vector<Shown> shown;
};
void PrintTo(const AfterByte& c, std::ostream* os) { *os << c.name; }

class LprintC : public PrinterStream, public ::testing::WithParamInterface<AfterByte> {};

TEST_P(LprintC, GivesTheWaitsResultAndTheByteIsInTheStream) {
  const AfterByte& c = GetParam();
  ASSERT_EQ(open_prn(), 0);
  Nanos t0 = pc_.clock.peek();
  for (auto [t, st] : c.status) pc_.printer.set(t0 + t, st);
  for (auto [t, k] : c.keys) pc_.keyboard.key(t0 + t, k);

  EXPECT_EQ(lprint_c('\r'), c.result);
  EXPECT_EQ(shown(), c.shown);
  EXPECT_EQ(printed(), kSetup + "\r\r\n");
  close_prn();
}

INSTANTIATE_TEST_SUITE_P(
    Status, LprintC,
    ::testing::Values(AfterByte{"ready", {{0, 0x90}}, {}, 0, {}},
                      AfterByte{"busy_a_moment", {{0, 0x50}, {1 * sec, 0xD0}}, {}, 0, {}},
                      AfterByte{"unplugged", {{0, 0x78}}, {}, 8, {kNotConnectedShown}},
                      AfterByte{"cancelled", {{0, 0x50}}, {{0, kEsc}, {100 * ms, 'Y'}}, 1,
                                {kCancelShown}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace com1vask::testing::printer
