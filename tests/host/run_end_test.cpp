// The end of a run: which ESC each cause asks for, and when the host stops waiting for
// the program to take it.
#include "platform/host/system/run_end.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/host/system/signals.h"

namespace com1vask::host {
namespace {

using Keys = RunEnd::Keys;

// The signal flags are shared by the whole process, so they are cleared on both sides of each
// test; a signal left over from one would end the run in the next.
class RunEndTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_signal_flags(); }
  void TearDown() override { reset_signal_flags(); }
  // Whether check() throws at `now`, and with which signal.
  static std::optional<int> ends(RunEnd& end, platform::Nanos now, const Keys& keys) {
    try {
      end.check(now, keys);
    } catch (const RunEnded& e) {
      // 0 is an end without a signal, which is not the same as nullopt, where check() returned
      // normally.
      return e.signal;
    }
    return std::nullopt;
  }
  // Lives from before SetUp to after TearDown. By default SIGTERM and SIGHUP would kill the test
  // process when raised.
  SignalWatch watch_;
};

TEST_F(RunEndTest, AnEscapeNotTakenWithinTheGraceEndsTheRunOnce) {
  RunEnd end;
  const Keys waiting{.queued = true, .escape_waiting = true};
  EXPECT_EQ(end.escape_due(waiting), RunEnd::Escape::none) << "a typed ESC is the keyboard's own";
  // The first check that sees the ESC waiting starts the grace, so it runs out at 1000 + kGrace.
  // drop_output turns true at that same instant, not one nanosecond sooner.
  EXPECT_EQ(ends(end, 1000, waiting), std::nullopt);
  EXPECT_FALSE(end.drop_output(1000, 1000 + RunEnd::kGrace - 1));
  EXPECT_EQ(ends(end, 1000 + RunEnd::kGrace - 1, waiting), std::nullopt);
  EXPECT_TRUE(end.drop_output(1000, 1000 + RunEnd::kGrace));
  EXPECT_EQ(ends(end, 1000 + RunEnd::kGrace, waiting), 0);
  EXPECT_EQ(ends(end, 1000 + 2 * RunEnd::kGrace, waiting), std::nullopt) << "once only";
}

// The host sleeps with no periodic wake-up: the grace's end is its deadline, from the last
// key taken, and none once the run has ended or while a child has the terminal.
TEST_F(RunEndTest, TheGraceThatRunsIsTheHostsDeadline) {
  RunEnd end;
  Keys waiting{.queued = true, .escape_waiting = true};
  EXPECT_EQ(end.next_due(), platform::never) << "nothing asked for the end";
  EXPECT_EQ(ends(end, 1000, Keys{.queued = true}), std::nullopt);
  EXPECT_EQ(end.next_due(), platform::never) << "keys only";
  EXPECT_EQ(ends(end, 2000, waiting), std::nullopt);
  EXPECT_EQ(end.next_due(), 2000 + RunEnd::kGrace);
  waiting.taken = 1;
  EXPECT_EQ(ends(end, 3000, waiting), std::nullopt);
  EXPECT_EQ(end.next_due(), 3000 + RunEnd::kGrace) << "a key taken starts the grace again";
  EXPECT_EQ(ends(end, 3000, Keys{.escape_waiting = true, .reading = false, .taken = 1}), std::nullopt);
  EXPECT_EQ(end.next_due(), platform::never) << "a child has the terminal";
  EXPECT_EQ(ends(end, 3000 + RunEnd::kGrace, waiting), 0);
  EXPECT_EQ(end.next_due(), platform::never) << "the run has ended";

  RunEnd signalled;
  raise(SIGTERM);
  signalled.escape_due(Keys{});
  EXPECT_EQ(ends(signalled, 500, Keys{}), std::nullopt);
  EXPECT_EQ(signalled.next_due(), 500 + RunEnd::kGrace);
}

// While the program takes keys (a slow line sends them one by one), the ESC typed behind
// them waits its turn however long that takes; once it takes none for the grace, the run
// ends.
TEST_F(RunEndTest, WhileTheProgramTakesKeysATypedEscapeWaitsItsTurn) {
  RunEnd end;
  Keys waiting{.queued = true, .escape_waiting = true};
  platform::Nanos now = 0;
  for (int key = 0; key < 20; ++key, now += RunEnd::kGrace - 1) {
    waiting.taken = static_cast<std::uint64_t>(key);
    EXPECT_EQ(ends(end, now, waiting), std::nullopt) << "key " << key;
  }
  const platform::Nanos last_taken = now - (RunEnd::kGrace - 1);
  EXPECT_EQ(ends(end, last_taken + RunEnd::kGrace - 1, waiting), std::nullopt);
  EXPECT_EQ(ends(end, last_taken + RunEnd::kGrace, waiting), 0) << "stuck: none taken";
}

TEST_F(RunEndTest, AnEscapeTheProgramTookEndsTheGrace) {
  RunEnd end;
  EXPECT_EQ(ends(end, 0, Keys{.queued = true, .escape_waiting = true}), std::nullopt);
  // A check with no ESC waiting clears the start of the grace. The ESC seen at 11 * kGrace
  // therefore lasts until 12 * kGrace, however long ago the first one was.
  EXPECT_EQ(ends(end, 100, Keys{}), std::nullopt);  // taken: a prompt answers it
  EXPECT_EQ(ends(end, 10 * RunEnd::kGrace, Keys{}), std::nullopt);
  EXPECT_FALSE(end.drop_output(0, 10 * RunEnd::kGrace));
  // Another one starts its own grace.
  EXPECT_EQ(ends(end, 11 * RunEnd::kGrace, Keys{.queued = true, .escape_waiting = true}), std::nullopt);
  EXPECT_EQ(ends(end, 12 * RunEnd::kGrace, Keys{.queued = true, .escape_waiting = true}), 0);
}

TEST_F(RunEndTest, ASignalAsksForAnEscapeInFrontAndEndsAfterTheGraceEvenIfItWasTaken) {
  RunEnd end;
  EXPECT_EQ(end.escape_due(Keys{}), RunEnd::Escape::none);
  raise(SIGTERM);
  EXPECT_EQ(end.signal(), SIGTERM);
  EXPECT_TRUE(end.hang_up());
  // The answer is given once for each cause; the second call returns none although the signal
  // still stands. It is `first` even with keys queued, so the ESC does not wait behind them.
  EXPECT_EQ(end.escape_due(Keys{.queued = true}), RunEnd::Escape::first);
  EXPECT_EQ(end.escape_due(Keys{.queued = true}), RunEnd::Escape::none);
  EXPECT_EQ(ends(end, 50, Keys{.queued = true, .escape_waiting = true}), std::nullopt);
  // The ESC is gone by 60, which would stop the grace of a typed one. After a signal it still runs
  // from the check at 50.
  EXPECT_EQ(ends(end, 60, Keys{}), std::nullopt);
  EXPECT_EQ(ends(end, 50 + RunEnd::kGrace, Keys{}), SIGTERM);
}

TEST_F(RunEndTest, WhileAChildHasTheTerminalTheGraceWaitsForIt) {
  RunEnd end;
  raise(SIGHUP);
  end.escape_due(Keys{});
  // The grace counts from this check, but the end is held back while the keyboard is not being
  // read. The first check with reading on, a nanosecond after the second held one, ends the run at
  // once.
  EXPECT_EQ(ends(end, 0, Keys{.reading = false}), std::nullopt);
  EXPECT_EQ(ends(end, 5 * RunEnd::kGrace, Keys{.reading = false}), std::nullopt);
  EXPECT_EQ(ends(end, 5 * RunEnd::kGrace + 1, Keys{}), SIGHUP);
}

TEST_F(RunEndTest, TheEndOfInputAsksForAnEscapeAfterTheKeysAndWaitsTillTheyAreTaken) {
  RunEnd end;
  EXPECT_EQ(end.escape_due(Keys{.ended = true, .queued = true}), RunEnd::Escape::last);
  EXPECT_EQ(end.escape_due(Keys{.ended = true, .queued = true}), RunEnd::Escape::none);
  EXPECT_EQ(ends(end, 0, Keys{.ended = true, .queued = true}), std::nullopt);
  EXPECT_EQ(ends(end, 10 * RunEnd::kInputGrace, Keys{.ended = true, .queued = true}), std::nullopt)
      << "piped keys are all sent first, at the line's pace";
  const platform::Nanos taken = 10 * RunEnd::kInputGrace + 5;
  // The first check with the queue empty starts kInputGrace; the time spent sending the piped keys
  // does not count towards it.
  EXPECT_EQ(ends(end, taken, Keys{.ended = true}), std::nullopt);
  EXPECT_EQ(ends(end, taken + RunEnd::kInputGrace - 1, Keys{.ended = true}), std::nullopt);
  EXPECT_FALSE(end.drop_output(0, taken + RunEnd::kInputGrace)) << "no signal, no ESC waiting";
  EXPECT_EQ(ends(end, taken + RunEnd::kInputGrace, Keys{.ended = true}), 0);
}

}  // namespace
}  // namespace com1vask::host
