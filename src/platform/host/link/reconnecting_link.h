// A link that comes back: a tty whose device went away (an adapter unplugged, a board
// reset) or a network port whose connection dropped (a server restarted).
//
// While the inner link works, everything passes through, and the line parameters, DTR,
// RTS and break last set are remembered. When it has gone (HostLink::gone()), the notice
// says so once, what it had received is kept for the UART, the inner link is closed and a
// LinkSource tries to make a new one: after 100 ms, then doubling to at most kMaxBackoff
// between tries (a link that goes again within kMaxBackoff of coming back keeps the
// backoff where it was). Meanwhile the
// terminal goes on as usual: bytes sent are dropped (the notice says so; they are not
// sent later), the inputs read all off (no device: no CTS, DSR, DCD), and the host loop
// sleeps until the next try (wake_at) or the connect in progress (fd, events). Once a new
// link is there, the remembered settings are applied to it, the notice says so once, and
// data flows again. A device that is back but cannot be used (LinkSource::failure) is told
// once per reason, and tried again as before.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "platform/host/link/host_link.h"
#include "platform/host/text/notice_text.h"
#include "platform/services.h"

namespace com1vask::host {

// How to make the link again. attempt() never blocks.
class LinkSource {
 public:
  virtual ~LinkSource() = default;
  // One step towards a new link: the link once it is there; null while not (yet).
  // `clock` is the reconnecting link's, for an attempt that times itself.
  virtual std::unique_ptr<HostLink> attempt(platform::Clock& clock) = 0;
  // Whether an attempt is under way (a connect in progress): then attempt() is called
  // again when fd() is ready, without the backoff.
  virtual bool in_progress() const { return false; }
  // The descriptor of the attempt under way, or -1; wait for POLLOUT on it.
  virtual int fd() const { return -1; }
  // Why the last attempt failed, when that is worth telling the user (the device is back
  // but cannot be used: permissions, in use); empty while it is simply not there.
  virtual std::string failure() const { return {}; }
};

class ReconnectingLink final : public HostLink {
 public:
  static constexpr platform::Nanos kFirstBackoff = 100'000'000;
  static constexpr platform::Nanos kMaxBackoff = 1'000'000'000;

  // `clock`: the host's clock (a test's own).
  ReconnectingLink(std::unique_ptr<HostLink> first, std::unique_ptr<LinkSource> source, platform::Clock& clock);

  void set_line(const machine::LineParams& params) override;
  void set_outputs(bool dtr, bool rts) override;
  void set_break(bool on) override;
  void set_tap(WireTap* tap) override;
  void send(std::uint8_t value) override;
  bool can_send() override { return !inner_ || inner_->can_send(); }
  std::optional<machine::RxChar> receive() override;
  std::size_t receive_into(machine::RxChar* out, std::size_t max) override;
  machine::ModemInputs inputs() override;
  void inputs_read() override {
    if (inner_) inner_->inputs_read();
  }

  int fd() const override;
  std::uint64_t fd_epoch() const override { return epoch_ + (inner_ ? inner_->fd_epoch() : 0); }
  short wait_events() const override;
  void pump() override;
  bool receive_waiting() const override { return !left_.empty() || (inner_ && inner_->receive_waiting()); }
  std::size_t receive_held() const override { return left_.size() + (inner_ ? inner_->receive_held() : 0); }
  // While away, every pump is a try or a look at the connect: never drained.
  bool last_read_drained() const override { return inner_ != nullptr && inner_->last_read_drained(); }
  std::string describe() const override { return port_; }
  machine::LineParams line_in_force() const override;
  std::string take_notice() override;
  platform::Nanos wake_at() const override;

  // Whether the link is there now (for tests and the title).
  bool connected() const override { return inner_ != nullptr; }

 private:
  void notice(const std::string& text) { notice_.add(text); }
  void went_away(const std::string& why);
  void try_again(platform::Nanos now);
  void came_back(std::unique_ptr<HostLink> link);

  std::unique_ptr<HostLink> inner_;
  std::unique_ptr<LinkSource> source_;
  platform::Clock& clock_;
  std::string port_;
  std::optional<machine::LineParams> line_;  // as the UART last set it
  machine::LineParams last_in_force_;         // the gone link's, for the title meanwhile
  std::optional<std::pair<bool, bool>> outputs_;  // DTR, RTS
  bool break_ = false;
  WireTap* tap_ = nullptr;  // handed to each link made again
  std::deque<machine::RxChar> left_;  // received before the link went, not yet taken
  std::uint64_t epoch_ = 0;  // links gone, tries made and links back
  platform::Nanos backoff_ = 0;
  platform::Nanos up_since_ = 0;
  platform::Nanos next_try_ = -1;
  NoticeText notice_;
  std::string failure_told_;
};

}  // namespace com1vask::host
