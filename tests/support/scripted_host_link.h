// A scripted host link, for the tests of what holds a link (the reconnecting link, the host
// loop): a device whose calls are recorded and whose received characters, notice, wake-up
// time and end the test sets; and a source that hands out new such devices once available.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/link/host_link.h"
#include "platform/host/link/line_text.h"
#include "platform/host/link/reconnecting_link.h"

namespace com1vask::testing {

// What a scripted device was told and what it will say, shared with the test after a link
// owns it.
struct ScriptedDevice {
  std::string name = "/dev/ttyX";
  std::vector<std::string> calls;  // "line 19200 8N1", "out 1 0", "break 1", "send 41"
  std::deque<machine::RxChar> to_receive;
  std::string notice;              // taken once
  std::string gone;                // why it has gone for good, or empty
  machine::LineParams in_force;    // the last line set, unless the test sets another
  platform::Nanos wake = -1;       // wake_at()
  bool drained = false;            // last_read_drained()
  host::WireTap* tap = nullptr;    // as the link was given it
};

class ScriptedHostLink final : public host::HostLink {
 public:
  explicit ScriptedHostLink(std::shared_ptr<ScriptedDevice> d) : d_(std::move(d)) {}
  void set_line(const machine::LineParams& p) override {
    d_->in_force = p;
    d_->calls.push_back("line " + host::line_text(p));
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
  machine::ModemInputs inputs() override { return host::kNoModemLines; }
  int fd() const override { return -1; }
  short wait_events() const override { return 0; }
  bool receive_waiting() const override { return !d_->to_receive.empty(); }
  void pump() override {}
  std::string describe() const override { return d_->name; }
  std::string take_notice() override { return std::exchange(d_->notice, {}); }
  std::string gone() const override { return d_->gone; }
  platform::Nanos wake_at() const override { return d_->wake; }
  bool last_read_drained() const override { return d_->drained; }
  machine::LineParams line_in_force() const override { return d_->in_force; }
  void set_tap(host::WireTap* tap) override { d_->tap = tap; }

 private:
  std::shared_ptr<ScriptedDevice> d_;
};

// Fails (saying `why`) until `available`, then hands out a link to a fresh device; records
// the time of every try.
class ScriptedSource final : public host::LinkSource {
 public:
  std::unique_ptr<host::HostLink> attempt(platform::Clock& clock) override {
    tries.push_back(clock.now());
    if (!available) return nullptr;
    device = std::make_shared<ScriptedDevice>();
    return std::make_unique<ScriptedHostLink>(device);
  }
  std::string failure() const override { return why; }
  bool available = false;
  std::string why;
  std::vector<platform::Nanos> tries;
  std::shared_ptr<ScriptedDevice> device;  // the latest
};

}  // namespace com1vask::testing
