// A link that comes back, with scripted inner links and a stepped clock: what it says,
// what it keeps, what it drops, when it tries again, and what it re-applies.
#include <gtest/gtest.h>

#include <poll.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/link/reconnecting_link.h"
#include "platform/host/link/line_text.h"

namespace com1vask::host {
namespace {

using machine::LineParams;
using machine::Parity;
using machine::StopBits;

constexpr std::int64_t kMs = 1'000'000;

// What a scripted device was told, shared with the test after the link owns it.
struct Device {
  std::string name = "/dev/ttyX";
  std::vector<std::string> calls;  // "line 19200 8N1", "out 1 0", "break 1", "send 41"
  std::deque<machine::RxChar> to_receive;
  std::string gone;
};

class ScriptedLink final : public HostLink {
 public:
  explicit ScriptedLink(std::shared_ptr<Device> d) : d_(std::move(d)) {}
  void set_line(const LineParams& p) override {
    line_ = p;
    d_->calls.push_back("line " + line_text(p));
  }
  void set_outputs(bool dtr, bool rts) override {
    d_->calls.push_back("out " + std::to_string(dtr) + " " + std::to_string(rts));
  }
  void set_break(bool on) override { d_->calls.push_back("break " + std::to_string(on)); }
  void send(std::uint8_t v) override { d_->calls.push_back("send " + std::to_string(v)); }
  std::optional<machine::RxChar> receive() override {
    if (d_->to_receive.empty()) return std::nullopt;
    auto c = d_->to_receive.front();
    d_->to_receive.pop_front();
    return c;
  }
  machine::ModemInputs inputs() override { return {.cts = true, .dsr = true, .dcd = true, .ri = false}; }
  int fd() const override { return 42; }
  short wait_events() const override { return POLLIN; }
  bool receive_waiting() const override { return !d_->to_receive.empty(); }
  void pump() override {}
  std::string describe() const override { return d_->name; }
  std::string gone() const override { return d_->gone; }
  LineParams line_in_force() const override { return line_; }

 private:
  std::shared_ptr<Device> d_;
  LineParams line_;
};

// Fails until `available`, then hands out a link to a fresh device.
class ScriptedSource final : public LinkSource {
 public:
  std::unique_ptr<HostLink> attempt(platform::Clock& /*clock*/) override {
    tries.push_back(*now);
    if (!available) return nullptr;
    device = std::make_shared<Device>();
    return std::make_unique<ScriptedLink>(device);
  }
  std::string failure() const override { return why; }
  bool available = false;
  std::string why;
  std::vector<std::int64_t> tries;
  std::shared_ptr<Device> device;
  const std::int64_t* now = nullptr;
};

class SteppedClock final : public platform::Clock {
 public:
  platform::Nanos now() override { return now_; }
  platform::Nanos time_of_day(platform::Nanos at) override { return at; }
  platform::Nanos now_ = 1000 * kMs;
};

class Reconnecting : public testing::Test {
 protected:
  Reconnecting() {
    first_ = std::make_shared<Device>();
    auto source = std::make_unique<ScriptedSource>();
    source_ = source.get();
    source_->now = &clock_.now_;
    link_ = std::make_unique<ReconnectingLink>(std::make_unique<ScriptedLink>(first_), std::move(source), clock_);
  }
  // Pumps at every millisecond up to `until`, as an idle loop woken at wake_at would.
  void run_until(std::int64_t until) {
    while (now_ < until) {
      const std::int64_t wake = link_->wake_at();
      now_ = wake >= 0 && wake <= until ? std::max(wake, now_ + 1) : until;
      link_->pump();
    }
  }

  SteppedClock clock_;
  platform::Nanos& now_ = clock_.now_;
  std::shared_ptr<Device> first_;
  ScriptedSource* source_ = nullptr;
  std::unique_ptr<ReconnectingLink> link_;
};

TEST_F(Reconnecting, GoneIsToldOnceAndTriesBackOffToASecond) {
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

  const std::int64_t start = now_;
  run_until(start + 6000 * kMs);
  std::vector<std::int64_t> gaps;
  std::int64_t last = start;
  for (std::int64_t t : source_->tries) {
    gaps.push_back((t - last) / kMs);
    last = t;
  }
  ASSERT_GE(gaps.size(), 6u);
  EXPECT_EQ(std::vector<std::int64_t>(gaps.begin(), gaps.begin() + 6),
            (std::vector<std::int64_t>{100, 200, 400, 800, 1000, 1000}));
  EXPECT_LE(gaps.size(), 10u) << "tries are paced, not spun";
  EXPECT_EQ(link_->take_notice(), "") << "said once";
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
  run_until(now_ + 500 * kMs);
  source_->available = true;
  run_until(now_ + 1500 * kMs);
  ASSERT_TRUE(link_->connected());
  ASSERT_TRUE(source_->device);
  EXPECT_EQ(source_->device->calls, (std::vector<std::string>{"line 38400 7E1", "out 1 0"}))
      << "the settings in force, and not the byte typed meanwhile";
  const std::string notice = link_->take_notice();
  EXPECT_NE(notice.find("/dev/ttyX: back"), std::string::npos) << notice;
  EXPECT_NE(notice.find("38400 7E1"), std::string::npos) << notice;
  EXPECT_EQ(link_->line_in_force().bits_per_second, 38400u);
  link_->send('z');
  EXPECT_EQ(source_->device->calls.back(), "send 122");
  EXPECT_EQ(first_->calls, (std::vector<std::string>{"line 19200 7E1", "out 1 0", "send 120"}));
}

TEST_F(Reconnecting, ABreakInForceIsPutBackAndAFlappingDeviceKeepsTheBackoff) {
  link_->set_break(true);
  first_->gone = "gone";
  link_->pump();
  source_->available = true;
  run_until(now_ + 150 * kMs);
  ASSERT_TRUE(link_->connected());
  EXPECT_EQ(source_->device->calls, (std::vector<std::string>{"break 1"}));
  // It goes again as soon as it is back, and again: each wait is longer, up to a second.
  std::vector<std::int64_t> waits;
  for (int i = 0; i < 5; ++i) {
    source_->device->gone = "gone";
    link_->pump();
    ASSERT_FALSE(link_->connected());
    const std::int64_t went = now_;
    while (!link_->connected() && now_ < went + 3000 * kMs) run_until(now_ + kMs);
    ASSERT_TRUE(link_->connected());
    waits.push_back((now_ - went) / kMs);
  }
  EXPECT_EQ(waits, (std::vector<std::int64_t>{200, 400, 800, 1000, 1000}));
}

TEST_F(Reconnecting, ALinkThatStayedUpASecondStartsTheBackoffOver) {
  first_->gone = "gone";
  link_->pump();
  source_->available = true;
  // Up for `up_ms` once back, then gone again: how long until it is back (ms).
  auto up_then_gone = [&](std::int64_t up_ms) {
    while (!link_->connected()) run_until(now_ + kMs);
    run_until(now_ + up_ms * kMs);
    source_->device->gone = "gone";
    link_->pump();
    const std::int64_t went = now_;
    while (!link_->connected() && now_ < went + 3000 * kMs) run_until(now_ + kMs);
    return (now_ - went) / kMs;
  };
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
  run_until(now_ + 3000 * kMs);
  EXPECT_EQ(link_->take_notice(), "/dev/ttyX: cannot open: Permission denied; still trying");
  run_until(now_ + 3000 * kMs);
  EXPECT_EQ(link_->take_notice(), "") << "the same reason again";
  source_->why = "/dev/ttyX: in use by another program";
  run_until(now_ + 1500 * kMs);
  EXPECT_EQ(link_->take_notice(), "/dev/ttyX: in use by another program; still trying");
  source_->why.clear();
  source_->available = true;
  run_until(now_ + 1500 * kMs);
  EXPECT_TRUE(link_->connected());
}

}  // namespace
}  // namespace com1vask::host
