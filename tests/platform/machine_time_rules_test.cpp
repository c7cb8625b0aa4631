// The rules of machine time on plain clock readings: catch-up, stall, snap, back-dating,
// the idle decision, the batch rule and paces.
#include <gtest/gtest.h>

#include <vector>

#include "platform/machine_time.h"

namespace com1vask::platform {
namespace {

constexpr Nanos us = 1000;
constexpr Nanos ms = 1000 * us;
using MT = MachineTime;

TEST(MachineTimeRules, ClockReadsCatchUpStallAndSnap) {
  struct Case {
    const char* name;
    std::vector<Nanos> reads;  // clock readings after the start at 0
    Nanos now, lag;            // the machine's time and lag after the last
  };
  const Case cases[] = {
      {"reads close together: the machine keeps the clock's time", {1 * us, 2 * us, 30 * us}, 30 * us, 0},
      {"a stall: the machine resumes where it stopped, lagging by the gap", {10 * us, 10 * us + 3 * ms}, 10 * us, 3 * ms},
      {"after a stall the lag holds while the clock runs on",
       {10 * us, 10 * us + 3 * ms, 10 * us + 3 * ms + 20 * us},
       30 * us,
       3 * ms},
      {"a stall beyond the bound snaps forward to the bound", {1 * us, 1 * us + 80 * ms}, 30 * ms + 1 * us, MT::stall_bound},
      {"a gap just under the stall gap is no stall", {MT::stall_gap}, MT::stall_gap, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MT t(0);
    Nanos last = 0;
    for (Nanos r : c.reads) {
      last = t.read(r);
      ASSERT_LE(t.now(), r) << "never ahead of the clock";
    }
    EXPECT_EQ(last, t.now());
    EXPECT_EQ(t.now(), c.now);
    EXPECT_EQ(t.lag(), c.lag);
  }
}

TEST(MachineTimeRules, WhatAReadBroughtIsBackDatedByItsLineTimeWithinTheBound) {
  constexpr Nanos at_115200 = 86'806, at_3m = 3'333;  // 10 bits
  struct Case {
    const char* name;
    Nanos char_time;
    Nanos woke_at;  // the clock at the wake-up (the machine went to sleep caught up at 0)
    Nanos held;     // line time of what the wake-up read
    Nanos now;      // the machine's time after the next read
    Nanos due = never;  // the machine's next due time
  };
  constexpr Nanos packet = 64 * at_115200;
  constexpr Nanos write_1k = 1024 * at_115200;  // 89 ms
  constexpr Nanos bound_115200 = static_cast<Nanos>(MT::read_chars) * at_115200;  // 356 ms
  const Case cases[] = {
      {"a packet after a long quiet spell enters from its first character's time", at_115200, 100 * ms, packet,
       100 * ms - packet},
      {"a 1 KiB write enters whole: 89 ms back", at_115200, 100 * ms, write_1k, 100 * ms - write_1k},
      {"a packet longer than the quiet spell resumes where the machine stopped", at_115200, 2 * ms, packet, 0},
      {"nothing read: the machine takes the clock's time", at_115200, 100 * ms, 0, 100 * ms},
      {"nothing read, woken at its due time: the machine goes there", at_115200, 60 * ms, 0, 60 * ms, 60 * ms},
      {"woken late for its due time with a packet read: the machine resumes at the due time", at_115200, 100 * ms,
       packet, 60 * ms, 60 * ms},
      {"a read longer than the bound enters from the bound (a full read at 115200)", at_115200, 900 * ms, 800 * ms,
       900 * ms - bound_115200},
      {"on a fast line the bound is its floor", at_3m, 500 * ms, 80 * ms, 500 * ms - MT::backdate_floor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MT t(0);
    t.set_char_time(c.char_time);
    ASSERT_EQ(t.idle(c.due, 0), MT::Idle::sleep);
    const MT::Sleep sleep = t.sleep_plan(c.due, false, 0, c.char_time);
    EXPECT_TRUE(sleep.link_wakes);
    t.woke(sleep, c.held);
    t.read(c.woke_at);
    EXPECT_EQ(t.now(), c.now);
    EXPECT_EQ(t.lag(), c.woke_at - c.now);
    // The program runs on: the lag holds.
    t.read(c.woke_at + 10 * us);
    EXPECT_EQ(t.now(), c.now + 10 * us);
  }
}

TEST(MachineTimeRules, AWakeUpForTheHostsOwnWorkLeavesTheMachineWhereItStopped) {
  // A stream of 1 KiB writes at 115200 bit/s with the log open: after a write has entered
  // the host sleeps; the log's age ends that sleep before the next write comes. The next
  // write must still enter whole, back-dated into the quiet time the machine slept through.
  constexpr Nanos char_time = 86'806, write_1k = 1024 * char_time;
  struct Case {
    const char* name;
    bool host_work;
    Nanos now;  // the machine's time once the next write is read at 91 ms
  };
  const Case cases[] = {
      {"woken for the log's age: the next write enters whole", true, 91 * ms - write_1k},
      {"woken by something else: the machine took the clock's time there", false, 40 * ms + 10 * us},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MT t(0);
    t.set_char_time(char_time);
    ASSERT_EQ(t.idle(never, 0), MT::Idle::sleep);
    t.woke(t.sleep_plan(never, true, 1024, char_time), 0, c.host_work);
    t.read(40 * ms);
    EXPECT_EQ(t.now(), c.host_work ? 0 : 40 * ms);
    // The program writes the log out and goes idle again; nothing is due.
    t.read(40 * ms + 10 * us);
    ASSERT_EQ(t.idle(never, 40 * ms + 10 * us), MT::Idle::sleep);
    EXPECT_LE(t.now(), 40 * ms + 10 * us);
    t.woke(t.sleep_plan(never, true, 1024, char_time), write_1k);
    t.read(91 * ms);
    EXPECT_EQ(t.now(), c.now);
  }
  // A quiet spell longer than the bound is unseen only within it.
  MT t(0);
  ASSERT_EQ(t.idle(never, 0), MT::Idle::sleep);
  t.woke(t.sleep_plan(never, false, 0, 3'333), 0, true);
  t.read(80 * ms);
  EXPECT_EQ(t.now(), 80 * ms - MT::backdate_floor);
  EXPECT_EQ(t.idle(never, 80 * ms), MT::Idle::sleep);
}

TEST(MachineTimeRules, HeldCharactersKeepTheMachineBehindWhileItRuns) {
  MT t(0);
  t.read(1 * ms);  // a stall of 1 ms: lag 1 ms
  ASSERT_EQ(t.lag(), 1 * ms);
  t.held(5 * ms);  // the host holds more than the machine lags: it may not go back
  EXPECT_EQ(t.lag(), 1 * ms);
  t.read(1 * ms + 10 * us);
  EXPECT_EQ(t.now(), 10 * us);
  // A stall while a 1 KiB write at 115200 bit/s enters (lagging past the stall bound)
  // keeps that lag: the rest of the write still enters back to back.
  constexpr Nanos write_1k = 1024 * 86'806;
  MT w(0);
  w.set_char_time(86'806);
  ASSERT_EQ(w.idle(never, 0), MT::Idle::sleep);
  w.woke(w.sleep_plan(never, false, 0, 86'806), write_1k);
  w.read(100 * ms);
  ASSERT_EQ(w.lag(), write_1k);
  w.read(100 * ms + 3 * ms);
  EXPECT_EQ(w.lag(), write_1k);
  EXPECT_EQ(w.now(), 103 * ms - write_1k);
  MT u(0);
  u.read(10 * us);
  u.held(3 * ms);  // caught up: nothing to keep back
  EXPECT_EQ(u.lag(), 0);
  u.read(20 * us);
  EXPECT_EQ(u.now(), 20 * us);
}

TEST(MachineTimeRules, WhatTheProgramTimesStartsWithinTheLagBound) {
  struct Case {
    Nanos stall;
    Nanos lag_after;
    bool moved;
  };
  for (const Case c : {Case{3 * ms, 3 * ms, false}, Case{10 * ms, MT::lag_bound, true},
                       Case{MT::lag_bound, MT::lag_bound, false}}) {
    SCOPED_TRACE(c.stall);
    MT t(0);
    t.read(c.stall);
    EXPECT_EQ(t.hold(), c.moved);
    EXPECT_EQ(t.lag(), c.lag_after);
    EXPECT_EQ(t.now(), c.stall - c.lag_after);
  }
}

TEST(MachineTimeRules, AnIdleDecisionJumpsBehindTheClockServesUpToItAndSleepsCaughtUp) {
  struct Case {
    const char* name;
    Nanos stall;  // the machine's lag before the decision
    Nanos due;
    Nanos clock;  // the decision's clock read
    MT::Idle idle;
    Nanos now;
    Nanos held = 0;  // line time of what the host holds
  };
  const Case cases[] = {
      {"behind, something due before the clock: jump there", 2 * ms, 1 * ms, 2 * ms + 10 * us, MT::Idle::jump, 1 * ms},
      {"behind, nothing due before the clock: serve up to it", 2 * ms, 5 * ms, 2 * ms + 10 * us, MT::Idle::serve,
       2 * ms + 10 * us},
      {"behind, the host holding characters: serve up to the clock less their line time", 2 * ms, 5 * ms,
       2 * ms + 10 * us, MT::Idle::serve, 1 * ms + 10 * us, 1 * ms},
      {"behind by less than what the host holds: sleep where it is", 2 * ms, 5 * ms, 2 * ms + 10 * us,
       MT::Idle::sleep, 0, 3 * ms},
      {"caught up: sleep", 0, 5 * ms, 0, MT::Idle::sleep, 0},
      {"caught up, nothing due at all: sleep", 0, never, 0, MT::Idle::sleep, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MT t(0);
    t.read(c.stall);
    EXPECT_EQ(t.idle(c.due, c.clock, c.held), c.idle);
    EXPECT_EQ(t.now(), c.now);
    EXPECT_LE(t.now(), t.wall());
    if (c.idle != MT::Idle::jump) {
      EXPECT_EQ(t.lag(), t.wall() - t.now());
    }
  }
}

TEST(MachineTimeRules, TheHostGathersABatchOnlyWhileCharactersFlowInSmallPieces) {
  constexpr Nanos at_115200 = 86'806, at_3m = 3'333;
  struct Case {
    const char* name;
    bool flowing;
    std::size_t last_read;
    Nanos char_time;
    bool batch;
    Nanos until;  // from the clock
  };
  const Case cases[] = {
      {"a byte-paced line: a batch", true, 1, at_115200, true, MT::flow_batch},
      {"a byte-paced fast line: a longer batch", true, 1, at_3m, true, MT::fast_flow_batch},
      {"USB packets: wake on data", true, 64, at_115200, false, 7 * ms},
      {"the smallest read that wakes on data", true, MT::small_read, at_3m, false, 7 * ms},
      {"one character after a quiet spell: wake on data", false, 1, at_115200, false, 7 * ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MT t(1 * ms);
    ASSERT_EQ(t.idle(8 * ms, 1 * ms), MT::Idle::sleep);
    const MT::Sleep s = t.sleep_plan(8 * ms, c.flowing, c.last_read, c.char_time);
    EXPECT_EQ(s.batch, c.batch);
    EXPECT_EQ(s.link_wakes, !c.batch);
    EXPECT_EQ(s.until - 1 * ms, c.until);
    // After a batch the machine resumes where it stopped: what came meanwhile enters at
    // the line's pace from there, the machine lagging by the sleep.
    t.woke(s, 0);
    t.read(s.until + 20 * us);
    EXPECT_EQ(t.now(), c.batch ? 1 * ms : s.until);
    EXPECT_EQ(t.lag(), c.batch ? s.until + 20 * us - 1 * ms : 20 * us);
  }
}

TEST(MachineTimeRules, ReadsThatComeMoreOftenThanABatchMakeTheNextSleepABatch) {
  constexpr Nanos at_3m = 3'333;
  constexpr Nanos packet = 64 * at_3m;  // a USB packet's line time, 213 us
  struct Wake {
    Nanos slept;    // from the sleep to the wake-up
    Nanos brought;  // line time of what the wake-up read
  };
  struct Case {
    const char* name;
    std::vector<Wake> wakes;
    bool batch;    // the sleep after the last wake-up
    Nanos unserved;  // how far short of the clock the machine stops before that sleep
    std::size_t read = 64;  // characters each read brings
  };
  const Case cases[] = {
      {"one packet after a quiet spell: wake on data", {{50 * ms, packet}}, false, 0},
      {"packets 0.22 ms apart: the second wake-up gathers", {{218 * us, packet}, {218 * us, packet}}, true, packet},
      {"packets 0.71 ms apart: each wakes the host", {{710 * us, packet}, {710 * us, packet}}, false, 0},
      {"a batch that brought characters gathers again", {{218 * us, packet}, {218 * us, packet}, {MT::often_batch, 2 * packet}},
       true, 2 * packet},
      {"a batch of more than a batch's line time leaves a batch unserved",
       {{218 * us, packet}, {218 * us, packet}, {MT::often_batch, 3 * packet}}, true, MT::often_batch},
      {"a wake-up that brought nothing ends the gathering", {{218 * us, packet}, {218 * us, packet}, {MT::often_batch, 0}},
       false, 0},
      {"full reads (a lineless port's burst) each wake the host", {{218 * us, packet}, {218 * us, packet}}, false, 0,
       MT::packet_read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MT t(1 * ms);
    t.set_char_time(at_3m);
    // Caught up with nothing held: the idle decisions serve what is left, then sleep.
    auto settle = [&t] {
      for (int i = 0; i < 4 && t.idle(t.wall() + 10 * ms, t.wall()) != MT::Idle::sleep; ++i) {
      }
    };
    settle();
    for (const Wake& w : c.wakes) {
      const MT::Sleep s = t.sleep_plan(t.wall() + 10 * ms, true, c.read, at_3m);
      const Nanos asleep_at = t.wall();
      t.woke(s, w.brought);
      t.read(asleep_at + w.slept);
      t.held(w.brought);
      settle();
    }
    EXPECT_EQ(t.now(), t.wall() - c.unserved);
    const MT::Sleep s = t.sleep_plan(t.wall() + 10 * ms, true, c.read, at_3m);
    EXPECT_EQ(s.batch, c.batch);
    EXPECT_EQ(s.link_wakes, !c.batch);
    EXPECT_EQ(s.until, c.batch ? t.wall() + MT::often_batch : t.wall() + 10 * ms);
  }
}

TEST(MachineTimeRules, APaceAheadOfTheClockSleepsPastItAndOneBehindJumps) {
  struct Case {
    const char* name;
    Nanos stall;   // the machine's lag before the pace
    Nanos target;  // from the machine's time
    Nanos sleep;   // the host's sleep deadline, or never
  };
  const Case cases[] = {
      {"behind the clock: a jump", 2 * ms, 1 * ms, never},
      {"ahead of the clock: sleep a slice past the target", 0, 1 * ms, 1 * ms + MT::pace_slice},
      {"at the machine's time already: nothing", 0, 0, never},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MT t(0);
    t.read(c.stall);
    const Nanos start = t.now();
    EXPECT_EQ(t.pace_to(start + c.target), c.sleep == never ? never : start + c.sleep);
    EXPECT_EQ(t.now(), start + c.target);
    if (c.sleep != never) {
      t.woke(MT::Sleep{.until = start + c.target, .link_wakes = false, .batch = false}, 0);
      t.read(start + c.sleep);
      EXPECT_EQ(t.now(), start + c.target) << "the waits that follow run from the target";
      EXPECT_EQ(t.lag(), MT::pace_slice);
    }
  }
}

}  // namespace
}  // namespace com1vask::platform
