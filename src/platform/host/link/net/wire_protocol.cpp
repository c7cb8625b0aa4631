#include "platform/host/link/net/wire_protocol.h"

#include <utility>

#include "platform/host/link/host_link.h"

namespace com1vask::host {

void RawProtocol::set_line(const machine::LineParams& params, std::string&) {
  // The first one is the program's own start-up (or the settings re-applied after a
  // reconnection), not a key the user pressed.
  if (seen_line_ && params != line_) cannot_reach();
  seen_line_ = true;
  line_ = params;
}

void RawProtocol::set_break(bool on, std::string&) {
  say(fixed_.brk(on));
}

void RawProtocol::received(std::string_view in, RxRing& chars, std::string&) {
  for (char c : in) chars.push_back({static_cast<std::uint8_t>(c), 0});
}

machine::ModemInputs RawProtocol::inputs() const { return kNoModemLines; }

void RawProtocol::cannot_reach() {
  if (std::exchange(told_, true)) return;
  notice_ = port_ + ": raw bytes only; settings cannot reach the port";
}

std::string RawProtocol::take_notice() { return std::exchange(notice_, {}); }

}  // namespace com1vask::host
