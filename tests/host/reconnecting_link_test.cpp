// A link that comes back, with scripted inner links and the tests' clock: what it says,
// what it keeps, what it drops, when it tries again, and what it re-applies.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/host/link/reconnecting_link.h"
#include "platform/host/link/line_text.h"
#include "platform/host/link/wire_tap.h"
#include "support/scripted_host_link.h"
#include "support/test_pc.h"

namespace com1vask::host {
namespace {

using machine::LineParams;
using machine::Parity;
using machine::StopBits;

// The clock counts in nanoseconds; this is one millisecond of it.
constexpr std::int64_t kMs = 1'000'000;

using testing::FakeClock;
using testing::ScriptedDevice;
using testing::ScriptedHostLink;
using testing::ScriptedSource;

// Starts with a link that is up on first_. A test sets `gone` to lose the device and `available`
// on the source to let a new one be opened, which then appears as source_->device.
class Reconnecting : public ::testing::Test {
 protected:
  Reconnecting() {
    // The waits below are compared exactly, so time may move only where a test moves it.
    clock_.step = 0;
    clock_.advance_to(1000 * kMs);
    first_ = std::make_shared<ScriptedDevice>();
    auto source = std::make_unique<ScriptedSource>();
    // Taken before the move, which empties the unique_ptr. The pointer stays good as long as the
    // link keeps its source.
    source_ = source.get();
    link_ = std::make_unique<ReconnectingLink>(std::make_unique<ScriptedHostLink>(first_), std::move(source), clock_);
  }
  platform::Nanos now() const { return clock_.peek(); }
  // Pumps at every millisecond up to `until`, as an idle loop woken at wake_at would.
  void run_until(std::int64_t until) {
    // Jumps from one wake time to the next. A wake time that is already past still moves the clock
    // by 1 ns, so the loop makes progress; a negative one, or one beyond `until`, goes straight to
    // `until` for a last pump.
    while (now() < until) {
      const std::int64_t wake = link_->wake_at();
      clock_.advance_to(wake >= 0 && wake <= until ? std::max(wake, now() + 1) : until);
      link_->pump();
    }
  }

  // Declared before link_, so the clock is destroyed after the link that was given it.
  FakeClock clock_;
  std::shared_ptr<ScriptedDevice> first_;
  ScriptedSource* source_ = nullptr;
  std::unique_ptr<ReconnectingLink> link_;
};

TEST_F(Reconnecting, GoneIsToldOnceAndTriesBackOffToASecond) {
  // Both characters are still waiting when the device goes, and losing the device must not lose
  // them.
  first_->to_receive = {{'a', 0}, {'b', 0}};
  first_->gone = "the device hung up";
  link_->pump();
  EXPECT_FALSE(link_->connected());
  const std::string notice = link_->take_notice();
  EXPECT_EQ(notice, "/dev/ttyX: reconnecting, typing dropped (the device hung up)");
  EXPECT_NE(notice.find("dropped"), std::string::npos) << notice;
  // What it had received still reaches the UART.
  EXPECT_EQ(link_->receive(), (machine::RxChar{'a', 0}));
  EXPECT_EQ(link_->receive(), (machine::RxChar{'b', 0}));
  EXPECT_EQ(link_->receive(), std::nullopt);
  EXPECT_EQ(link_->inputs(), machine::ModemInputs{}) << "no device: every input off";
  EXPECT_EQ(link_->fd(), -1);

  // The clock has not moved since the pump that found the device gone, so the first gap is
  // measured from the loss itself.
  const std::int64_t start = now();
  run_until(start + 6000 * kMs);
  std::vector<std::int64_t> gaps;
  std::int64_t last = start;
  for (std::int64_t t : source_->tries) {
    gaps.push_back((t - last) / kMs);
    last = t;
  }
  ASSERT_GE(gaps.size(), 6u);
  // The wait doubles from 100 ms and stops at 1000 where doubling would give 1600. The tries fall
  // at 100, 300, 700, 1500, 2500 ms and so on, eight of them in the 6000 ms.
  EXPECT_EQ(std::vector<std::int64_t>(gaps.begin(), gaps.begin() + 6),
            (std::vector<std::int64_t>{100, 200, 400, 800, 1000, 1000}));
  EXPECT_LE(gaps.size(), 10u) << "tries are paced, not spun";
  EXPECT_EQ(link_->take_notice(), "") << "said once";
}

// The UART's take of several at once: what the link that went had received comes first,
// then what the one made again brings, in order, never more than asked.
TEST_F(Reconnecting, ATakeOfSeveralGivesWhatWasLeftFirst) {
  first_->to_receive = {{'a', 0}, {'b', machine::rx_error::parity}};
  first_->gone = "the device hung up";
  link_->pump();
  source_->available = true;
  run_until(now() + 2000 * kMs);
  ASSERT_TRUE(link_->connected());
  source_->device->to_receive = {{'c', 0}, {'d', 0}};
  machine::RxChar out[16];
  ASSERT_EQ(link_->receive_into(out, 3), 3u);
  EXPECT_EQ(std::vector<machine::RxChar>(out, out + 3),
            (std::vector<machine::RxChar>{{'a', 0}, {'b', machine::rx_error::parity}, {'c', 0}}));
  ASSERT_EQ(link_->receive_into(out, 16), 1u);
  EXPECT_EQ(out[0], (machine::RxChar{'d', 0}));
  EXPECT_EQ(link_->receive_into(out, 16), 0u);
}

// The host loop skips a pump just after a drained read only where the device says so:
// never while the link is away (each pump is a try), nor once the device has gone.
TEST_F(Reconnecting, DrainedOnlyWhileTheDeviceItHoldsSaysSo) {
  first_->drained = true;
  EXPECT_TRUE(link_->last_read_drained());
  first_->drained = false;
  EXPECT_FALSE(link_->last_read_drained());
  first_->drained = true;
  first_->gone = "the device hung up";
  link_->pump();
  ASSERT_FALSE(link_->connected());
  EXPECT_FALSE(link_->last_read_drained()) << "away: a pump is the next try";
  source_->available = true;
  run_until(now() + 2000 * kMs);
  ASSERT_TRUE(link_->connected());
  EXPECT_FALSE(link_->last_read_drained());
  source_->device->drained = true;
  EXPECT_TRUE(link_->last_read_drained());
}

TEST_F(Reconnecting, BackWithTheSettingsInForceAndNothingTypedMeanwhile) {
  const LineParams line{6, 19200, 7, Parity::even, StopBits::one};
  link_->set_line(line);
  link_->set_outputs(true, false);
  link_->send('x');
  first_->gone = "the device hung up";
  link_->pump();
  link_->take_notice();
  link_->send('y');  // typed while it is gone
  link_->set_line({3, 38400, 7, Parity::even, StopBits::one});  // F5 while it is gone
  // The tries at 100 and 300 ms fail. The source becomes available at 500 ms, so the one at 700 ms
  // brings the link back.
  run_until(now() + 500 * kMs);
  source_->available = true;
  run_until(now() + 1500 * kMs);
  ASSERT_TRUE(link_->connected());
  ASSERT_TRUE(source_->device);
  // The whole log of the new device is compared, so an extra call would fail too. Line settings
  // come before the outputs, and the line is the one set during the gap, not the 19200 the old
  // device had.
  EXPECT_EQ(source_->device->calls, (std::vector<std::string>{"line 38400 7E1", "out 1 0"}))
      << "the settings in force, and not the byte typed meanwhile";
  const std::string notice = link_->take_notice();
  EXPECT_NE(notice.find("/dev/ttyX: back"), std::string::npos) << notice;
  EXPECT_NE(notice.find("38400 7E1"), std::string::npos) << notice;
  EXPECT_EQ(link_->line_in_force().bits_per_second, 38400u);
  link_->send('z');
  EXPECT_EQ(source_->device->calls.back(), "send 122");
  // The old device's log ends at 'x' (120): neither 'y' nor the change to 38400 was handed to it
  // after it went.
  EXPECT_EQ(first_->calls, (std::vector<std::string>{"line 19200 7E1", "out 1 0", "send 120"}));
}

// The tap open_link sets reaches the link in use and each link made again, and a tap set
// while the port is away reaches the one that comes back.
TEST_F(Reconnecting, EachLinkMadeAgainFeedsTheSameTap) {
  struct NullTap final : WireTap {
    void add(std::uint8_t) override {}
  } tap, other;
  link_->set_tap(&tap);
  EXPECT_EQ(first_->tap, &tap);
  for (WireTap* expected : {static_cast<WireTap*>(&tap), static_cast<WireTap*>(&other)}) {
    ScriptedDevice& gone = source_->device ? *source_->device : *first_;
    gone.gone = "the device hung up";
    link_->pump();
    ASSERT_FALSE(link_->connected());
    link_->set_tap(expected);
    source_->available = true;
    run_until(now() + 1500 * kMs);
    ASSERT_TRUE(link_->connected());
    EXPECT_EQ(source_->device->tap, expected);
    source_->available = false;
  }
}

TEST_F(Reconnecting, ABreakInForceIsPutBackAndAFlappingDeviceKeepsTheBackoff) {
  link_->set_break(true);
  first_->gone = "gone";
  link_->pump();
  source_->available = true;
  // Long enough for the first try, at 100 ms, but not for the second.
  run_until(now() + 150 * kMs);
  ASSERT_TRUE(link_->connected());
  // Neither the line nor the outputs were set in this test, so the break is all there is to put
  // back.
  EXPECT_EQ(source_->device->calls, (std::vector<std::string>{"break 1"}));
  // It goes again as soon as it is back, and again: each wait is longer, up to a second.
  std::vector<std::int64_t> waits;
  for (int i = 0; i < 5; ++i) {
    source_->device->gone = "gone";
    link_->pump();
    ASSERT_FALSE(link_->connected());
    const std::int64_t went = now();
    while (!link_->connected() && now() < went + 3000 * kMs) run_until(now() + kMs);
    ASSERT_TRUE(link_->connected());
    waits.push_back((now() - went) / kMs);
  }
  // Starts at 200 because the first return already used the 100 ms wait, and the link was then up
  // for only 50 ms.
  EXPECT_EQ(waits, (std::vector<std::int64_t>{200, 400, 800, 1000, 1000}));
}

TEST_F(Reconnecting, ALinkThatStayedUpASecondStartsTheBackoffOver) {
  first_->gone = "gone";
  link_->pump();
  source_->available = true;
  // Up for `up_ms` once back, then gone again: how long until it is back (ms).
  auto up_then_gone = [&](std::int64_t up_ms) {
    while (!link_->connected()) run_until(now() + kMs);
    // With 0 this returns without a pump, so the device goes again at the very moment it came
    // back.
    run_until(now() + up_ms * kMs);
    source_->device->gone = "gone";
    link_->pump();
    const std::int64_t went = now();
    while (!link_->connected() && now() < went + 3000 * kMs) run_until(now() + kMs);
    return (now() - went) / kMs;
  };
  // The first return takes 100 ms; the four losses after it then wait 200, 400, 800 and 1000 ms.
  for (int i = 0; i < 4; ++i) up_then_gone(0);  // flapping: the wait grows to a second
  EXPECT_EQ(up_then_gone(0), 1000);
  EXPECT_EQ(up_then_gone(999), 1000) << "up for less than a second: still flapping";
  EXPECT_EQ(up_then_gone(1000), 100) << "up for a second: the backoff starts over";
  EXPECT_EQ(up_then_gone(0), 200);
}

TEST_F(Reconnecting, ADeviceBackButUnusableIsToldOncePerReason) {
  first_->gone = "the device hung up";
  link_->pump();
  link_->take_notice();
  source_->why = "/dev/ttyX: cannot open: Permission denied";
  // Covers five failed tries, at 100, 300, 700, 1500 and 2500 ms, which together give one notice.
  run_until(now() + 3000 * kMs);
  EXPECT_EQ(link_->take_notice(), "/dev/ttyX: cannot open: Permission denied; still trying");
  run_until(now() + 3000 * kMs);
  EXPECT_EQ(link_->take_notice(), "") << "the same reason again";
  source_->why = "/dev/ttyX: in use by another program";
  // Longer than the longest wait of 1000 ms, so at least one try meets the new reason.
  run_until(now() + 1500 * kMs);
  EXPECT_EQ(link_->take_notice(), "/dev/ttyX: in use by another program; still trying");
  source_->why.clear();
  source_->available = true;
  run_until(now() + 1500 * kMs);
  EXPECT_TRUE(link_->connected());
}

}  // namespace
}  // namespace com1vask::host

namespace com1vask::host {
namespace {

// A wait that keeps descriptors registered must hear of every new descriptor, even one that
// takes the old one's number: the epoch moves when the link goes, at each try and when it
// is back, and stays put while the link works.
TEST_F(Reconnecting, TheDescriptorsEpochMovesWheneverAnotherFileMayTakeItsNumber) {
  std::vector<std::uint64_t> seen{link_->fd_epoch()};
  auto moved = [&] {
    const std::uint64_t now_epoch = link_->fd_epoch();
    const bool changed = now_epoch != seen.back();
    seen.push_back(now_epoch);
    return changed;
  };
  link_->pump();
  EXPECT_FALSE(moved()) << "a working link keeps its epoch";
  first_->gone = "the device hung up";
  link_->pump();
  EXPECT_TRUE(moved()) << "gone";
  run_until(now() + ReconnectingLink::kFirstBackoff + kMs);
  ASSERT_FALSE(source_->tries.empty());
  EXPECT_TRUE(moved()) << "a try";
  source_->available = true;
  run_until(now() + 2 * ReconnectingLink::kFirstBackoff + kMs);
  ASSERT_TRUE(link_->connected());
  EXPECT_TRUE(moved()) << "back";
  link_->pump();
  link_->pump();
  EXPECT_FALSE(moved()) << "working again";
}

}  // namespace
}  // namespace com1vask::host
