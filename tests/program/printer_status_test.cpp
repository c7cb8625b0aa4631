// prn_check's result for every class of LPT1 status, with the prompts between, and
// prn_chk_ready's wait: its 200-tick limit, cancel while busy, midnight.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "printer/printer.h"
#include "printer_fixture.h"

namespace com1vask::testing::printer {
namespace {

struct StatusCase {
  const char* name;
  // Times from the start of the test; keys at 0 already wait when prn_check is called.
  std::vector<std::pair<Nanos, std::uint8_t>> status;
  std::vector<std::pair<Nanos, std::uint16_t>> keys;
  unsigned short result;
  std::vector<Shown> shown;
  std::size_t keys_left;
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

const Shown kCancelShown{kGreen, kCancel};
const Shown kNotConnectedShown{kYellow, kNotConnected};
const Shown kNoPaperShown{kYellow, kNoPaper};
const Shown kTimedOutShown{kYellow, kTimedOut};

// Script times step in 100 ms, wider than the fake host's idle jumps (up to 5 ms each), so a
// key meant to come after a prompt is never skipped over while another key waits.
constexpr Nanos kUnit = 100 * ms;

class PrnCheck : public PrinterTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(PrnCheck, GivesTheCodeOfTheStatusClass) {
  const StatusCase& c = GetParam();
  Nanos t0 = pc_.clock.peek();
  for (auto [t, st] : c.status) pc_.printer.set(t0 + t, st);
  for (auto [t, k] : c.keys) pc_.keyboard.key(t0 + t, k);

  EXPECT_EQ(prn_check(), c.result);
  EXPECT_EQ(shown(), c.shown);
  EXPECT_EQ(pc_.keyboard.waiting(), c.keys_left);
  EXPECT_GT(pc_.printer.reads, 0);
  expect_cursor_kept();
}

INSTANTIATE_TEST_SUITE_P(
    Classes, PrnCheck,
    ::testing::Values(
        // Bit 7 set: ready at once, whatever else; a waiting key, even ESC, stays waiting.
        StatusCase{"ready_FF", {{0, 0xFF}}, {}, 0, {}, 0},
        StatusCase{"ready_90_key_stays", {{0, 0x90}}, {{0, 'a'}}, 0, {}, 1},
        StatusCase{"ready_F8_esc_stays", {{0, 0xF8}}, {{0, kEsc}}, 0, {}, 1},
        // Busy with paper: 2 and no message; a key other than ESC is used up.
        StatusCase{"busy_50", {{0, 0x50}}, {}, 2, {}, 0},
        StatusCase{"busy_10_key_dropped", {{0, 0x10}}, {{0, 'a'}}, 2, {}, 0},
        StatusCase{"busy_00", {{0, 0x00}}, {}, 2, {}, 0},
        StatusCase{"busy_58_not_all_four", {{0, 0x58}}, {}, 2, {}, 0},
        // Bits 6 to 3 all high with busy: nothing is connected.
        StatusCase{"not_connected_78", {{0, 0x78}}, {}, 8, {kNotConnectedShown}, 0},
        StatusCase{"not_connected_7F", {{0, 0x7F}}, {}, 8, {kNotConnectedShown}, 0},
        // Paper end: the prompt until paper is back; each key looks at the printer again.
        StatusCase{"paper_70_loaded", {{0, 0x70}, {1 * kUnit, 0x90}}, {{2 * kUnit, kRet}}, 0,
                   {kNoPaperShown}, 0},
        StatusCase{"paper_38_still_out_prompts_again", {{0, 0x38}, {3 * kUnit, 0x90}},
                   {{1 * kUnit, kRet}, {4 * kUnit, 'x'}}, 0, {kNoPaperShown, kNoPaperShown}, 0},
        StatusCase{"paper_then_unplugged", {{0, 0x70}, {1 * kUnit, 0x78}}, {{2 * kUnit, kRet}}, 8,
                   {kNoPaperShown, kNotConnectedShown}, 0},
        StatusCase{"paper_then_busy", {{0, 0x70}, {1 * kUnit, 0x50}}, {{2 * kUnit, kRet}}, 2,
                   {kNoPaperShown}, 0},
        // ESC at the paper prompt asks; anything but Y or y looks again.
        StatusCase{"paper_esc_Y", {{0, 0x70}}, {{1 * kUnit, kEsc}, {2 * kUnit, 'Y'}}, 1,
                   {kNoPaperShown, kCancelShown}, 0},
        StatusCase{"paper_esc_N_then_loaded", {{0, 0x70}, {kUnit / 2, 0x90}},
                   {{1 * kUnit, kEsc}, {2 * kUnit, 'N'}}, 0, {kNoPaperShown, kCancelShown}, 0},
        // ESC while busy: Y or y cancels; any other answer goes on with the status read
        // before the question, even if the printer has changed meanwhile.
        StatusCase{"busy_esc_Y", {{0, 0x50}}, {{0, kEsc}, {1 * kUnit, 'Y'}}, 1, {kCancelShown}, 0},
        StatusCase{"busy_esc_y", {{0, 0x50}}, {{0, kEsc}, {1 * kUnit, 'y'}}, 1, {kCancelShown}, 0},
        StatusCase{"busy_esc_N_keeps_old_status", {{0, 0x50}, {kUnit / 2, 0x78}},
                   {{0, kEsc}, {1 * kUnit, 'N'}}, 2, {kCancelShown}, 0},
        StatusCase{"busy_esc_other_key", {{0, 0x50}}, {{0, kEsc}, {1 * kUnit, kRet}}, 2,
                   {kCancelShown}, 0},
        StatusCase{"not_connected_esc_n", {{0, 0x78}}, {{0, kEsc}, {1 * kUnit, 'n'}}, 8,
                   {kCancelShown, kNotConnectedShown}, 0},
        // An answer typed before the question is thrown away, the next key answers.
        StatusCase{"busy_esc_typed_ahead_Y_ignored", {{0, 0x50}},
                   {{0, kEsc}, {0, 'Y'}, {1 * kUnit, 'n'}}, 2, {kCancelShown}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrinterTest, NotConnectedHoldsItsMessageFor60Ticks) {
  pc_.printer.set(0, 0x78);
  std::uint32_t entry = start_of_next_tick(pc_.clock);
  EXPECT_EQ(prn_check(), 8);
  EXPECT_EQ(ticks() - entry, 60u);
}

class NoLpt1 : public PrinterTest {
 protected:
  NoLpt1() : PrinterTest(false) {}
};

// With no LPT1 the data-area word is 0 and port 1 is no printer: report it as absent,
// without touching the port and without waiting for a key.
TEST_F(NoLpt1, PrnCheckReportsNotConnected) {
  std::uint32_t entry = start_of_next_tick(pc_.clock);
  EXPECT_EQ(prn_check(), 8);
  EXPECT_EQ(shown(), (std::vector<Shown>{kNotConnectedShown}));
  EXPECT_EQ(ticks() - entry, 60u);
  EXPECT_EQ(pc_.printer.reads, 0);
  expect_cursor_kept();
}

TEST_F(NoLpt1, PrnChkReadyReturnsAtOnceNotAfterTheTimeLimit) {
  std::uint32_t entry = start_of_next_tick(pc_.clock);
  EXPECT_EQ(prn_chk_ready(), 8);
  EXPECT_EQ(ticks() - entry, 60u);
}

// ---- prn_chk_ready --------------------------------------------------------------------------

class PrnChkReady : public PrinterTest {
 protected:
  // Starts at the beginning of a tick; the times of a script are counted from there.
  std::uint32_t align() {
    entry_ = start_of_next_tick(pc_.clock);
    base_ = pc_.clock.peek();
    return entry_;
  }
  Nanos after_ticks(double n) const { return base_ + static_cast<Nanos>(n * kTick); }

  std::uint32_t entry_ = 0;
  Nanos base_ = 0;
};

TEST_F(PrnChkReady, ReadyPrinterReturnsAtOnceAndLeavesTheKey) {
  for (std::uint8_t st : {0x90, 0xFF}) {
    pc_.printer.set(pc_.clock.peek(), st);
    pc_.keyboard.key(pc_.clock.peek(), 'k');
    std::uint32_t entry = ticks();
    EXPECT_EQ(prn_chk_ready(), 0) << int(st);
    EXPECT_LE(ticks() - entry, 1u);
  }
  EXPECT_EQ(pc_.keyboard.waiting(), 2u);
  EXPECT_EQ(out(), "");
}

// The printer goes busy for good: the time-out comes when the count is 201 past entry
// (200 is not yet), then the 60-tick pause.
TEST_F(PrnChkReady, BusyPrinterTimesOutAfter201Ticks) {
  pc_.printer.set(0, 0x50);
  align();
  int reads_before = pc_.printer.reads;
  EXPECT_EQ(prn_chk_ready(), 8);
  EXPECT_EQ(ticks() - entry_, 201u + 60u);
  EXPECT_EQ(shown(), (std::vector<Shown>{kTimedOutShown}));
  EXPECT_GT(pc_.printer.reads - reads_before, 200);  // polled all along
  expect_cursor_kept();
  // The time-out text starts at column 1 of row 23; row 22 is left blank.
  Screen s = screen();
  EXPECT_EQ(s.row(22), "");
  EXPECT_EQ(s.row(23), kTimedOut.substr(1));
}

struct LateReady {
  const char* name;
  double ready_after_ticks;
  unsigned short result;
};
void PrintTo(const LateReady& c, std::ostream* os) { *os << c.name; }

class PrnChkReadyLimit : public PrnChkReady, public ::testing::WithParamInterface<LateReady> {};

TEST_P(PrnChkReadyLimit, StillWaitingAt200TicksNotAt201) {
  pc_.printer.set(0, 0x50);
  align();
  pc_.printer.set(after_ticks(GetParam().ready_after_ticks), 0x90);
  EXPECT_EQ(prn_chk_ready(), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Edge, PrnChkReadyLimit,
                         ::testing::Values(LateReady{"ready_in_tick_200", 200.5, 0},
                                           LateReady{"ready_in_tick_201", 201.5, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrnChkReady, EscWhileBusyAnsweredNThenY) {
  pc_.printer.set(0, 0x50);
  align();
  Nanos t = pc_.clock.peek();
  pc_.keyboard.key(t + 100 * ms, kEsc);
  pc_.keyboard.key(t + 200 * ms, 'N');
  pc_.keyboard.key(t + 250 * ms, 'a');  // typed while busy: used up by a poll, lost
  pc_.keyboard.key(t + 300 * ms, kEsc);
  pc_.keyboard.key(t + 400 * ms, 'Y');
  EXPECT_EQ(prn_chk_ready(), 1);
  EXPECT_EQ(shown(), (std::vector<Shown>{kCancelShown, kCancelShown}));
  EXPECT_EQ(pc_.keyboard.waiting(), 0u);
  EXPECT_LT(ticks() - entry_, 10u);
  expect_cursor_kept();
}

// The limit counts from entry, prompt time included: paper loaded after 100 ticks but the
// operator answers in tick 250 and the printer is busy then, so the next turn times out.
TEST_F(PrnChkReady, TimeOnThePaperPromptCountsTowardsTheLimit) {
  pc_.printer.set(0, 0x70);
  align();
  pc_.printer.set(after_ticks(100.5), 0x50);
  pc_.keyboard.key(after_ticks(250.5), kRet);
  EXPECT_EQ(prn_chk_ready(), 8);
  EXPECT_EQ(shown(), (std::vector<Shown>{kNoPaperShown, kTimedOutShown}));
  EXPECT_EQ(ticks() - entry_, 250u + 60u);
}

TEST_F(PrnChkReady, NotConnectedReturnsWithoutWaitingForTheLimit) {
  pc_.printer.set(0, 0x7F);
  align();
  EXPECT_EQ(prn_chk_ready(), 8);
  EXPECT_EQ(shown(), (std::vector<Shown>{kNotConnectedShown}));
  EXPECT_EQ(ticks() - entry_, 60u);
}

// A wait that spans midnight, when the tick count goes back to 0, still ends about 201
// ticks after entry.
TEST(PrnChkReadyMidnight, BusyWaitAcrossMidnightStillTimesOut) {
  TestPc pc(TestPcOptions{.printer = true});
  pc.clock.day_offset = 24LL * 3600 * sec - 5 * sec;  // five seconds before midnight
  pc.printer.set(0, 0x50);
  std::uint32_t entry = start_of_next_tick(pc.clock);
  Nanos start = pc.clock.peek();
  EXPECT_GT(entry, 0x1800B0u - 200);
  EXPECT_EQ(prn_chk_ready(), 8);
  EXPECT_LT(ticks(), entry);  // the count went back to 0 meanwhile
  Nanos waited = pc.clock.peek() - start;
  EXPECT_GE(waited, 260 * kTick);
  EXPECT_LE(waited, 265 * kTick);
  EXPECT_EQ(messages(pc.console.out), (std::vector<Shown>{kTimedOutShown}));
}

}  // namespace
}  // namespace com1vask::testing::printer
