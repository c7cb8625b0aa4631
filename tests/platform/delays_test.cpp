// wait_mS and wait55ms against the controllable clock.
#include <gtest/gtest.h>

#include <string>

#include "platform/delays.h"
#include "platform/machine/bios.h"
#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "support/test_pc.h"

namespace com1vask::testing {
namespace {

constexpr double tick = 65536.0 / 1193182.0 * 1e9;  // one tick period in ns
constexpr Nanos day = 24LL * 3600 * sec;

TEST(WaitMs, CountsOneDelayPortReadPerMicrosecond) {
  struct Case {
    unsigned short ms;
    std::uint64_t reads;
  };
  // 66 x 1000 does not fit 16 bits: a 16-bit count would make 464 reads.
  for (const Case c : {Case{0, 0}, Case{1, 1000}, Case{66, 66'000}, Case{300, 300'000}}) {
    SCOPED_TRACE(c.ms);
    TestPc t;
    const std::uint64_t reads_before = t.machine().delay_port().reads();
    const Nanos start = t.clock.peek();
    wait_mS(c.ms);
    const Nanos took = t.clock.peek() - start;
    EXPECT_EQ(t.machine().delay_port().reads() - reads_before, c.reads);
    EXPECT_GE(took, c.ms * ms - 50 * us);
    EXPECT_LE(took, c.ms * ms + 100 * us);
    if (c.ms == 0) {
      EXPECT_LE(took, 1 * us);
    }
  }
}

TEST(Wait55ms, LastsBetweenOneLessAndTheGivenTicks) {
  struct Case {
    const char* what;
    Nanos start;  // time of day when the wait begins
    unsigned short ticks;
    // The count steps down twice around midnight: at 0x1800B0, and again from 2 to 0 when
    // the day starts, 0.68 tick later; that second step counts as a whole tick.
    double early = 1.0;
  };
  const Nanos reset = machine::next_tick_at(86'399'853'031'641);  // the count's step to 0
  const Case cases[] = {
      {"right after a tick", machine::next_tick_at(12 * 3600 * sec), 60},
      {"just before a tick", machine::next_tick_at(12 * 3600 * sec) - 100 * us, 60},
      {"mid-tick", 12 * 3600 * sec + 27 * ms, 60},
      {"a single tick", 12 * 3600 * sec + 27 * ms, 1},
      {"across the count's reset and midnight", reset - 10 * static_cast<Nanos>(tick) + 9 * ms, 60, 1.33},
      {"the last tick before the reset", reset - static_cast<Nanos>(tick) / 2, 1},
      {"starting during the last ticks before midnight", day - 100 * ms, 60, 1.33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestPc t;
    t.clock.day_offset = c.start;
    const Nanos start = t.clock.peek();
    wait55ms(c.ticks);
    const double took = static_cast<double>(t.clock.peek() - start) / tick;
    EXPECT_GE(took, c.ticks - c.early);
    EXPECT_LE(took, c.ticks + 0.05);
  }
}

TEST(TicksSince, CountsAcrossBothStepsDownAroundMidnight) {
  struct Case {
    std::uint32_t since, now, ticks;
  };
  const Case cases[] = {
      {100, 100, 0},
      {100, 137, 37},
      {0x1800AF, 0, 1},      // the count's return to 0
      {0x1800A0, 5, 21},     // read again only after it
      {0x100000, 0x10, 0x800C0},
      {2, 0, 1},             // the day starting again just after the count's return
      {1, 0, 1},
      {2, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.since << " -> " << c.now);
    EXPECT_EQ(ticks_since(c.since, c.now), c.ticks);
  }
}

TEST(Wait55ms, ZeroReturnsAtOnce) {
  TestPc t;
  const Nanos start = t.clock.peek();
  wait55ms(0);
  EXPECT_LE(t.clock.peek() - start, 1 * us);
}

// Bytes keep arriving into a handler while either delay spins.
std::string received;
void collect() {
  while (inportb(0x3FD) & 0x01) received += static_cast<char>(inportb(0x3F8));
  outportb(0x20, 0x20);
}

TEST(Delays, InterruptsKeepBeingDeliveredDuringBothWaits) {
  TestPc t;
  received.clear();
  open_com1_receive(3, &collect);  // 38400 bit/s
  const std::string first(200, 'a'), second(200, 'b');
  t.link.arrive(t.clock.peek() + 10 * ms, first);
  wait_mS(300);
  EXPECT_EQ(received, first);
  t.link.arrive(t.clock.peek() + 10 * ms, second);
  wait55ms(5);
  EXPECT_EQ(received, first + second);
}

}  // namespace
}  // namespace com1vask::testing
