// Received bytes from a tty in INPCK|PARMRK mode to characters with error flags.
//
// The line discipline marks what it could not receive cleanly: FF 00 00 for a break (and
// for a 0x00 with a parity or framing error: the same three bytes), FF 00 X for a character
// X with a parity or framing error, FF FF for a real FF. A mark may be split across reads,
// so the decoder keeps its state between feeds.
//
// The marks do not say which error it was. Where the driver counts errors (TIOCGICOUNT),
// the increases of its counters tell a break from a bad 0x00 and parity from framing, and
// show overruns, which the line discipline does not mark at all. Without counters an
// FF 00 00 is a break, and FF 00 X a parity error when parity is on, else a framing error.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/host/link/rx_ring.h"
#include "platform/machine/serial_link.h"

namespace com1vask::host {

// A driver's error counters, as running totals (overrun includes buffer overruns).
struct ErrorCounts {
  std::uint32_t brk = 0;
  std::uint32_t frame = 0;
  std::uint32_t parity = 0;
  std::uint32_t overrun = 0;
};

class ParmrkDecoder {
 public:
  // The driver's totals, read after the bytes of the next feed() were read: each counted
  // error not yet matched with a mark waits for one. The first call sets the baseline.
  void counts(const ErrorCounts& totals);
  void set_parity_enabled(bool on) { parity_enabled_ = on; }
  // Appends the characters completed by `bytes` to `out`, at most bytes.size() + 1 (an FF
  // left from the last feed that turns out to be no mark): `out` must have that much room.
  // An overrun counted since the last character is flagged on the next one, as a UART
  // flags the character after the loss.
  void feed(std::string_view bytes, RxRing& out);

 private:
  enum class State : std::uint8_t { plain, ff, ff00 };
  void emit(std::uint8_t value, std::uint8_t errors, RxRing& out);
  // One byte through the mark states (state_ not plain, or an FF in plain).
  void step(std::uint8_t b, RxRing& out);
  std::uint8_t classify(std::uint8_t value);

  State state_ = State::plain;
  bool parity_enabled_ = false;
  bool have_baseline_ = false;
  ErrorCounts last_{};
  ErrorCounts unmatched_{};  // brk, frame, parity waiting for marks; overrun for a character
};

}  // namespace com1vask::host
