#include "platform/host/link/held_lines_link.h"

#include <utility>

namespace com1vask::host {

HeldLinesLink::HeldLinesLink(std::unique_ptr<HostLink> port, bool dtr_low, bool rts_low)
    : port_(std::move(port)), dtr_low_(dtr_low), rts_low_(rts_low) {
  port_->set_outputs(!dtr_low_, !rts_low_);
}

void HeldLinesLink::set_outputs(bool dtr, bool rts) {
  // A held line the program drops is a pulse (or its start): it never reaches the wire.
  if (dtr_low_ && dtr_ && !dtr) notice_.add("DTR is held low (--lower-dtr): F11 does not pulse it");
  if (rts_low_ && rts_ && !rts) notice_.add("RTS is held low (--lower-rts): Shift-F9 does not pulse it");
  dtr_ = dtr;
  rts_ = rts;
  port_->set_outputs(dtr && !dtr_low_, rts && !rts_low_);
}

std::string HeldLinesLink::take_notice() {
  NoticeText gathered;
  gathered.add(notice_.take());
  gathered.add(port_->take_notice());
  return gathered.take();
}

}  // namespace com1vask::host
