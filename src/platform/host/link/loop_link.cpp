/*
 * Feeds what is sent, and the output levels, straight back through the received queue, so no
 * descriptor or pumping is involved.
 */
#include "platform/host/link/loop_link.h"

namespace com1vask::host {

LoopLink::LoopLink(machine::RateTable rates) : line_(machine::reset_line(rates)) {}

void LoopLink::set_line(const machine::LineParams& params) {
  line_ = params;
  // Clamped to 5 to 8 bits: 7 gives the mask 0x7F, so a sent 0xC1 comes back as 0x41.
  const unsigned bits = params.data_bits < 5 ? 5 : params.data_bits > 8 ? 8 : params.data_bits;
  data_mask_ = static_cast<std::uint8_t>((1u << bits) - 1);
}

void LoopLink::set_outputs(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
}

void LoopLink::set_break(bool on) {
  // Only the change from off to on queues a break; repeating it adds none.
  if (on && !break_ && room() > 0) push_received({0x00, machine::rx_error::brk});
  break_ = on;
}

void LoopLink::send(std::uint8_t value) {
  if (break_ || room() == 0) return;
  push_received({static_cast<std::uint8_t>(value & data_mask_), 0});
}

machine::ModemInputs LoopLink::inputs() {
  return {.cts = rts_, .dsr = dtr_, .dcd = dtr_, .ri = false};
}

}  // namespace com1vask::host
