// BIOS: the tick count and its midnight roll, the data area, LPT1, INT 14h.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/delays.h"
#include "platform/machine/bios.h"
#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "support/test_pc.h"

namespace com1vask::testing {
namespace {

using machine::next_tick_at;
using machine::ticks_at;

TEST(BiosTicks, CountFollowsTheTimeOfDayAndRollsAtTheBiosLimit) {
  struct Case {
    Nanos time_of_day;
    std::uint32_t ticks;
  };
  const Case cases[] = {
      {0, 0},
      {54'925'401, 0},
      {54'925'402, 1},  // 65536 / 1193182 s
      {1 * sec, 18},
      {43'200 * sec, 786'521},
      {86'399'853'031'641, 0x1800AF},
      {86'399'853'031'642, 0},  // 0x1800B0 goes back to 0 ...
      {24 * 3600 * sec - 1, 2},  // ... and counts on until the day starts again
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ticks_at(c.time_of_day), c.ticks) << c.time_of_day;
  }
  EXPECT_EQ(next_tick_at(0), 54'925'402);
  EXPECT_EQ(next_tick_at(54'925'402), 109'850'803);
  EXPECT_EQ(ticks_at(next_tick_at(5 * sec) - 1), ticks_at(5 * sec));
  EXPECT_EQ(ticks_at(next_tick_at(5 * sec)), ticks_at(5 * sec) + 1);
}

// The conversions are 64-bit arithmetic; the 128-bit formulas they replace are the
// reference. Every tick's first nanosecond in a day is checked with its neighbours (a count
// one ahead would be a tick before its time), then spread samples well past a day.
TEST(BiosTicks, SixtyFourBitConversionsMatchTheExactFormulaAtEveryTick) {
  const auto ref_ticks = [](Nanos t) {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(std::max<Nanos>(t, 0)) * 1193182 /
                                      (static_cast<unsigned __int128>(65536) * 1'000'000'000));
  };
  const auto ref_next = [&](Nanos t) {
    const unsigned __int128 den = static_cast<unsigned __int128>(65536) * 1'000'000'000;
    return static_cast<Nanos>(((static_cast<unsigned __int128>(ref_ticks(t)) + 1) * den + 1193182 - 1) / 1193182);
  };
  int wrong = 0;
  const auto check = [&](Nanos t) {
    const std::uint64_t want = ref_ticks(t);
    if (ticks_at(t) != static_cast<std::uint32_t>(want % machine::ticks_per_day) || next_tick_at(t) != ref_next(t)) {
      if (++wrong <= 5) ADD_FAILURE() << "at " << t << ": " << ticks_at(t) << " / " << next_tick_at(t);
    }
  };
  constexpr Nanos day = 24 * 3600 * sec;
  for (Nanos at = 0; at < day; at = ref_next(at)) {
    check(at - 1);
    check(at);
    check(at + 1);
  }
  // Past a day (a clock's time of day never is, the conversions stay exact): a spread of
  // values up to 2^47 and past, where they go on in 128 bits.
  std::uint64_t x = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 200'000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    const int bits = 20 + static_cast<int>(x % 42);  // 2^20 .. 2^61
    check(static_cast<Nanos>(x >> (64 - bits)));
  }
  for (const Nanos t : {Nanos{-5}, Nanos{1} << 47, (Nanos{1} << 47) - 1, (Nanos{1} << 47) + 1, Nanos{1} << 60}) check(t);
  EXPECT_EQ(wrong, 0);
}

TEST(BiosTicks, MidnightSeenThroughCount55mS) {
  TestPc t;
  t.clock.day_offset = 24 * 3600 * sec - 200 * ms;
  std::vector<std::uint32_t> seen;
  while (t.clock.peek() < 400 * ms) {
    const std::uint32_t v = *Count55mS;
    if (seen.empty() || seen.back() != v) seen.push_back(v);
  }
  // The last read began before 400 ms and slept to the next tick, which it then saw.
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{0x1800AF, 0, 1, 2, 0, 1, 2, 3, 4}));
  EXPECT_GT(t.loop.idles, 0) << "a program watching the count idles";
}

TEST(BiosDataArea, WordsAndTheTickDword) {
  TestPc t;
  t.clock.day_offset = 3'599'591'090'044 - 50 * us;  // just before the count reaches 0x10000
  EXPECT_EQ(peek(0x40, 0x00), 0x3F8);
  EXPECT_EQ(peek(0x40, 0x08), 0) << "no printer configured";
  EXPECT_EQ(peek(0x00, 0x408), 0) << "the same word by another segment";
  EXPECT_EQ(peek(0x40, 0x6E), 0);
  EXPECT_EQ(peek(0x40, 0x6C), 0xFFFF);
  // Past the lag the count may have behind the clock: the machine did not run meanwhile.
  t.clock.advance(4 * ms + 100 * us);
  EXPECT_EQ(*Count55mS, 0x10000u) << "both halves from one moment";
  EXPECT_EQ(peek(0x40, 0x6E), 1);
  EXPECT_EQ(peek(0x40, 0x6C), 0);
  EXPECT_EQ(peek(0x1234, 0x0000), 0) << "outside the data area";
}

TEST(BiosDataArea, Lpt1OnlyWithAPrinter) {
  {
    TestPc t({.printer = true});
    t.printer.set(1 * ms, 0x10);
    EXPECT_EQ(peek(0x40, 0x08), 0x378);
    t.machine().trace().enable(true);
    EXPECT_EQ(inportb(0x379), 0x90);
    t.clock.advance(2 * ms);
    EXPECT_EQ(inportb(0x379), 0x10);
    EXPECT_EQ(t.printer.reads, 2);
    outportb(0x378, 0x41);
    outportb(0x37A, 0x0D);
    EXPECT_EQ(inportb(0x37A), 0xED) << "the control latch's unused bits read 1";
    // The registers by their own names, not by the port's.
    EXPECT_EQ(t.machine().trace().text(),
              "R LPTSTAT 90\nR LPTSTAT 10\nW LPTDATA 41\nW LPTCTRL 0D\nR LPTCTRL ED\n");
  }
  {
    TestPc t;
    EXPECT_EQ(peek(0x40, 0x08), 0);
    EXPECT_EQ(inportb(0x379), 0xFF);
    EXPECT_EQ(t.printer.reads, 0);
  }
}

// INT 14h against a UART at 9600 bit/s with DTR, RTS and OUT2 on.
class Int14 : public ::testing::Test {
 protected:
  void SetUp() override {
    program_com1_line(12);
    outportb(0x3FC, 0x0B);
  }
  static constexpr Nanos ct = 1'041'666;
  TestPc t;
};

TEST_F(Int14, StatusIsLineStatusOverModemStatusWithTheirReadEffects) {
  t.link.in = {.cts = true, .dsr = true};
  t.link.arrive(0, machine::RxChar{'x', machine::rx_error::parity});
  t.clock.advance(2 * ct);
  EXPECT_EQ(_ibmpc_bios_serialcom(3, 0, 0), 0x6533u);  // DR PE THRE TEMT; CTS DSR + deltas
  EXPECT_EQ(_ibmpc_bios_serialcom(3, 0, 0), 0x6130u);  // error and deltas cleared by the reads
  EXPECT_EQ(inportb(0x3F8), 'x');
}

TEST_F(Int14, OnlyTheProgramsOwnReadOfTheModemStatusIsToldToTheLink) {
  // A link with fixed levels says so when the program looks (F10), not at every send's
  // status call.
  _ibmpc_bios_serialcom(3, 0, 0);
  _ibmpc_bios_serialcom(1, 0, 'A');
  inportb(0x3FD);
  EXPECT_EQ(t.link.inputs_reads, 0);
  inportb(0x3FE);
  EXPECT_EQ(t.link.inputs_reads, 1);
}

TEST_F(Int14, SendForcesDtrRtsLeavesOut2OffAndNeedsNoHandshake) {
  t.link.in = {};  // a 3-wire cable: no DSR, no CTS
  t.machine().trace().enable(true);
  EXPECT_EQ(_ibmpc_bios_serialcom(1, 0, 'A'), 0x6000u);
  EXPECT_EQ(t.machine().uart().mcr(), 0x03);
  EXPECT_EQ(t.machine().trace().text(), "INT14 01 41 -> 6000\n");
  const Nanos start = t.clock.peek();
  while (t.link.sent.empty() && t.clock.peek() < start + 10 * ms) kbhit();
  EXPECT_EQ(t.link.sent, "A");
}

TEST_F(Int14, SendWaitsABoundedTimeForTheTransmitter) {
  // THR busy behind one byte in the shift register: free within a character time.
  outportb(0x3F8, '1');
  outportb(0x3F8, '2');
  const Nanos before = t.clock.peek();
  EXPECT_EQ(_ibmpc_bios_serialcom(1, 0, '3') & 0x8000u, 0u);
  EXPECT_LE(t.clock.peek() - before, 2 * ct);
  // Sixteen bytes in the FIFO behind the shift register: longer than the service waits.
  outportb(0x3FA, 0x07);
  for (int i = 0; i < 17; ++i) outportb(0x3F8, 'a');
  // Counted in machine time, where the transmitter's character times pass.
  const Nanos start = t.pc().machine_time();
  EXPECT_EQ(_ibmpc_bios_serialcom(1, 0, 'Z') & 0x8000u, 0x8000u);
  const Nanos waited = t.pc().machine_time() - start;
  EXPECT_GE(waited, 4 * ct);
  EXPECT_LT(waited, 5 * ct);
  while (t.machine().uart().transmitting() || t.machine().uart().tx_count()) kbhit();
  EXPECT_EQ(t.link.sent.find('Z'), std::string::npos) << "nothing sent on a time-out";
}

TEST_F(Int14, OtherCommandsAndPortsTouchNothing) {
  struct Case {
    unsigned cmd, port;
  };
  t.machine().trace().enable(true);
  for (const Case c : {Case{0, 0}, Case{2, 0}, Case{3, 1}, Case{1, 3}}) {
    EXPECT_EQ(_ibmpc_bios_serialcom(c.cmd, c.port, 'q'), 0x8000u);
  }
  EXPECT_EQ(t.machine().uart().mcr(), 0x0B);
  EXPECT_EQ(t.machine().trace().text(),
            "INT14 00 71 port 0 -> 8000\nINT14 02 71 port 0 -> 8000\n"
            "INT14 03 71 port 1 -> 8000\nINT14 01 71 port 3 -> 8000\n");
  EXPECT_EQ(t.link.sent, "");
}

}  // namespace
}  // namespace com1vask::testing
