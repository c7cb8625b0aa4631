/*
 * Turns a request to work a modem line or a break into one line of text for the user, or an empty
 * string when nothing needs saying. Only the DTR and RTS levels last asked are kept between calls.
 */
#include "platform/host/link/fixed_lines.h"

#include "platform/host/link/host_link.h"

namespace com1vask::host {
namespace {

std::string on_off(bool on) { return on ? "ON" : "OFF"; }

}  // namespace

std::string FixedLines::outputs(bool dtr, bool rts) {
  const bool dtr_dropped = dtr_ && !dtr;
  const bool rts_dropped = rts_ && !rts;
  // Stored before any return, so a line that stays off is not reported again until it has been on.
  dtr_ = dtr;
  rts_ = rts;
  if (dtr_dropped && rts_dropped) return port_ + ": no DTR and RTS lines; nothing changes there";
  if (dtr_dropped) return port_ + ": no DTR line; the pulse changes nothing there";
  if (rts_dropped) return port_ + ": no RTS line; the pulse changes nothing there";
  return {};
}

std::string FixedLines::brk(bool on) const {
  if (!on) return {};
  return port_ + ": no break; it carries bytes only";
}

std::string FixedLines::inputs_read() const {
  const machine::ModemInputs& in = kNoModemLines;
  return port_ + ": no modem lines; fixed at CTS " + on_off(in.cts) + ", DSR " + on_off(in.dsr) +
         ", DCD " + on_off(in.dcd) + ", RING " + on_off(in.ri);
}

}  // namespace com1vask::host
