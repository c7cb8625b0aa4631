// --lower-dtr and --lower-rts: the port's link with DTR or RTS held low on the wire from the
// open on, whatever the program's modem control says, so a board wired for auto-reset
// (an Arduino, an ESP32) is not reset by the terminal. Held at once when made (the kernel
// raises both lines when it opens a tty) and at every later level the program sets; a
// reconnected port gets the held levels again from its ReconnectingLink, which sits inside.
//
// When the program drops a held line for a pulse (F11 for DTR, Shift-F9 for RTS), the
// message line says that the line is held.
#pragma once

#include <memory>
#include <string>

#include "platform/host/link/host_link.h"
#include "platform/host/text/notice_text.h"

namespace com1vask::host {

class HeldLinesLink final : public HostLink {
 public:
  HeldLinesLink(std::unique_ptr<HostLink> port, bool dtr_low, bool rts_low);

  void set_line(const machine::LineParams& params) override { port_->set_line(params); }
  void set_outputs(bool dtr, bool rts) override;
  void set_break(bool on) override { port_->set_break(on); }
  void send(std::uint8_t value) override { port_->send(value); }
  bool can_send() override { return port_->can_send(); }
  std::optional<machine::RxChar> receive() override { return port_->receive(); }
  std::size_t receive_into(machine::RxChar* out, std::size_t max) override { return port_->receive_into(out, max); }
  machine::ModemInputs inputs() override { return port_->inputs(); }
  void inputs_read() override { port_->inputs_read(); }

  int fd() const override { return port_->fd(); }
  std::uint64_t fd_epoch() const override { return port_->fd_epoch(); }
  short wait_events() const override { return port_->wait_events(); }
  void pump() override { port_->pump(); }
  bool receive_waiting() const override { return port_->receive_waiting(); }
  std::size_t receive_held() const override { return port_->receive_held(); }
  bool last_read_drained() const override { return port_->last_read_drained(); }
  std::string describe() const override { return port_->describe(); }
  machine::LineParams line_in_force() const override { return port_->line_in_force(); }
  std::string take_notice() override;
  std::string gone() const override { return port_->gone(); }
  bool connected() const override { return port_->connected(); }
  platform::Nanos wake_at() const override { return port_->wake_at(); }
  void set_tap(WireTap* tap) override { port_->set_tap(tap); }

 private:
  std::unique_ptr<HostLink> port_;
  bool dtr_low_;
  bool rts_low_;
  // The levels the program asks for: a drop after it has raised a line is a pulse.
  bool dtr_ = false;
  bool rts_ = false;
  NoticeText notice_;
};

}  // namespace com1vask::host
