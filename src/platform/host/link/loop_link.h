// The built-in RS-232 loop-back plug: transmit wired to receive, DTR to DSR and DCD, RTS to
// CTS, RI open. It needs no device, so the terminal runs on a machine with nothing attached.
#pragma once

#include <string>

#include "platform/host/link/queued_link.h"

namespace com1vask::host {

class LoopLink final : public QueuedLink {
 public:
  explicit LoopLink(machine::RateTable rates = {});

  // Line parameters matter only for the data bits: both ends share one UART, so rate,
  // parity and stop bits always agree and never cause an error.
  void set_line(const machine::LineParams& params) override;
  void set_outputs(bool dtr, bool rts) override;
  // A break going on is received as one break (0x00 with rx_error::brk). While it is on
  // the transmit line is held at space, so a character sent meanwhile never arrives.
  void set_break(bool on) override;
  void send(std::uint8_t value) override;
  // The plug's far end is its own received queue: full, it takes no more.
  bool can_send() override { return room() > 0; }
  machine::ModemInputs inputs() override;

  int fd() const override { return -1; }
  short wait_events() const override { return 0; }
  void pump() override {}
  // What the plug hands back was sent by the UART just now, not read from a wire: it enters
  // at the line's pace from when it comes, never back-dated.
  std::size_t receive_held() const override { return 0; }
  std::string describe() const override { return "loop"; }
  machine::LineParams line_in_force() const override { return line_; }

 private:
  machine::LineParams line_;
  std::uint8_t data_mask_ = 0xFF;
  bool dtr_ = false;
  bool rts_ = false;
  bool break_ = false;
};

}  // namespace com1vask::host
