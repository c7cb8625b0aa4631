// The counter clock: CLOCK_MONOTONIC's time read from a counter, on a scripted counter and
// monotonic clock; and the host's own clock against CLOCK_MONOTONIC.
#include "platform/host/system/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace com1vask::host {
namespace {

using platform::Nanos;

// A 3 GHz counter and a monotonic clock that both follow `true_ns`, each read costing
// `read_cost` of it; `counter_offset` shifts the counter (another CPU's), `slew` makes the
// monotonic clock run that many parts per million fast.
struct Script {
  Nanos true_ns = 5'000'000'000;
  Nanos read_cost = 10;
  std::int64_t counter_offset = 0;
  double slew_ppm = 0;
  bool usable = true;
  int monotonic_reads = 0;
};

struct FakeSource {
  Script* s;
  std::uint64_t counter() const {
    s->true_ns += s->read_cost;
    return static_cast<std::uint64_t>(s->true_ns * 3 + s->counter_offset);
  }
  Nanos monotonic() const {
    s->true_ns += s->read_cost;
    ++s->monotonic_reads;
    return s->true_ns + static_cast<Nanos>(static_cast<double>(s->true_ns - 5'000'000'000) * s->slew_ppm * 1e-6);
  }
  bool usable() const { return s->usable; }
};

using Clock = CounterClock<FakeSource>;

// Reads every `step` of true time for `span`; the largest distance from the monotonic
// clock's own value at that moment, and whether a reading ever went back.
struct Walk {
  Nanos worst = 0;
  bool backwards = false;
  int reads = 0;
  int monotonic_reads = 0;
};
Walk walk(Clock& clock, Script& s, Nanos span, Nanos step) {
  Walk w;
  Nanos last = 0;
  const int reads_before = s.monotonic_reads;
  for (const Nanos end = s.true_ns + span; s.true_ns < end; s.true_ns += step) {
    const Nanos t = clock.now();
    ++w.reads;
    const Nanos truth = s.true_ns + static_cast<Nanos>(static_cast<double>(s.true_ns - 5'000'000'000) * s.slew_ppm * 1e-6);
    w.worst = std::max(w.worst, t > truth ? t - truth : truth - t);
    w.backwards = w.backwards || t < last;
    last = t;
  }
  w.monotonic_reads = s.monotonic_reads - reads_before;
  return w;
}

TEST(CounterClock, CalibratesOnTheMonotonicClockThenCountsWithinAFewNanoseconds) {
  Script s;
  Clock clock(FakeSource{&s});
  const Walk calibrating = walk(clock, s, Clock::calibration / 2, 1'000);
  EXPECT_FALSE(clock.counting());
  EXPECT_EQ(calibrating.monotonic_reads, calibrating.reads) << "every read is the monotonic clock's";
  walk(clock, s, Clock::calibration, 1'000);
  ASSERT_TRUE(clock.counting());
  const Walk counting = walk(clock, s, 50'000'000, 1'000);
  EXPECT_LE(counting.worst, 100);
  EXPECT_FALSE(counting.backwards);
  // One anchor (a few reads) per anchor_span, not one per read.
  EXPECT_LE(counting.monotonic_reads, 3 * (50'000'000 / Clock::anchor_span + 1));
  // Reads as far apart as a stream's packets at 115200 bit/s (5.7 ms, a wake-up each) read
  // the counter only, but for an anchor per span: not one per read.
  const Walk packets = walk(clock, s, 1'000'000'000, 5'669'000);
  EXPECT_LE(packets.worst, 100);
  EXPECT_LT(packets.monotonic_reads, packets.reads / 4);
}

TEST(CounterClock, FollowsASlewedMonotonicClockAndNeverGoesBack) {
  // Slewed by 500 ppm (the most NTP slews): the rate measured over rebase follows it.
  Script s;
  s.slew_ppm = 500;
  Clock clock(FakeSource{&s});
  walk(clock, s, 2 * Clock::rebase + Clock::calibration, 100'000);
  ASSERT_TRUE(clock.counting());
  const Walk w = walk(clock, s, 100'000'000, 997);
  EXPECT_FALSE(w.backwards);
  EXPECT_LE(w.worst, 1'000) << "within the rate's error over one anchor span";
}

TEST(CounterClock, ACounterThatJumpsIsReadAgainFromTheMonotonicClock) {
  struct Case {
    const char* what;
    std::int64_t jump;  // counter ticks (3 a nanosecond)
  };
  const std::vector<Case> cases = {
      {"another CPU's counter, behind", -3'000'000},
      {"far ahead", 3'000'000'000},
      {"a little ahead, within one span", 30'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Script s;
    Clock clock(FakeSource{&s});
    walk(clock, s, 2 * Clock::calibration, 10'000);
    ASSERT_TRUE(clock.counting());
    const Nanos before = clock.now();
    s.counter_offset += c.jump;
    const Walk w = walk(clock, s, 10'000'000, 1'000);
    EXPECT_FALSE(w.backwards);
    EXPECT_GE(clock.now(), before);
    // A jump within a span shows until the next anchor at most; then the clock is right,
    // and its rate, measured again over a rebase without the jump, too: it counts on. (A
    // jump too small to tell from the rate's error spoils the rate measured across it by
    // jump / rebase: 10 us over a second, 0.5 us over a span, for that second.)
    walk(clock, s, 2 * Clock::rebase + Clock::calibration, 10'000);
    const Walk after = walk(clock, s, 5'000'000, 1'000);
    EXPECT_LE(after.worst, 100);
    EXPECT_FALSE(after.backwards);
    EXPECT_TRUE(clock.counting());
  }
}

TEST(CounterClock, AnUnusableCounterLeavesEveryReadToTheMonotonicClock) {
  Script s;
  s.usable = false;
  Clock clock(FakeSource{&s});
  walk(clock, s, 2 * Clock::calibration, 10'000);
  EXPECT_FALSE(clock.counting());
  const Walk w = walk(clock, s, 1'000'000, 1'000);
  EXPECT_EQ(w.monotonic_reads, w.reads);
  EXPECT_LE(w.worst, 20);
}

// The host's clock against CLOCK_MONOTONIC, whichever way it reads: in step, never back.
TEST(SystemClock, KeepsToTheMonotonicClock) {
  SystemClock clock;
  Nanos last = 0;
  Nanos worst = 0;
  const Nanos end = monotonic_now() + 3 * CounterClock<CpuCounter>::calibration;
  while (true) {
    const Nanos before = monotonic_now();
    const Nanos t = clock.now();
    const Nanos after = monotonic_now();
    ASSERT_GE(t, last);
    last = t;
    // Outside [before, after] only by the counter's error; a preemption between the three
    // reads widens the window, never narrows it.
    if (t < before) worst = std::max(worst, before - t);
    if (t > after) worst = std::max(worst, t - after);
    if (after > end) break;
  }
  EXPECT_LE(worst, 20'000);
}

}  // namespace
}  // namespace com1vask::host
