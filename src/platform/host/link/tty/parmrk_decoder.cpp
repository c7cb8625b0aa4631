#include "platform/host/link/tty/parmrk_decoder.h"

namespace com1vask::host {

namespace rx_error = machine::rx_error;

void ParmrkDecoder::counts(const ErrorCounts& totals) {
  if (have_baseline_) {
    // Unsigned differences stay right when a counter wraps.
    unmatched_.brk += totals.brk - last_.brk;
    unmatched_.frame += totals.frame - last_.frame;
    unmatched_.parity += totals.parity - last_.parity;
    unmatched_.overrun += totals.overrun - last_.overrun;
  }
  have_baseline_ = true;
  last_ = totals;
}

std::uint8_t ParmrkDecoder::classify(std::uint8_t value) {
  auto take = [](std::uint32_t& n) {
    if (n == 0) return false;
    --n;
    return true;
  };
  if (value == 0 && take(unmatched_.brk)) return rx_error::brk;
  if (take(unmatched_.frame)) return rx_error::framing;
  if (take(unmatched_.parity)) return rx_error::parity;
  if (value == 0) return rx_error::brk;
  return parity_enabled_ ? rx_error::parity : rx_error::framing;
}

void ParmrkDecoder::emit(std::uint8_t value, std::uint8_t errors,
                         RxRing& out) {
  if (unmatched_.overrun != 0) {
    errors |= rx_error::overrun;
    unmatched_.overrun = 0;
  }
  out.push_back({value, errors});
}

void ParmrkDecoder::feed(std::string_view bytes, RxRing& out) {
  for (char ch : bytes) {
    const auto b = static_cast<std::uint8_t>(ch);
    switch (state_) {
      case State::plain:
        if (b == 0xFF) state_ = State::ff;
        else emit(b, 0, out);
        break;
      case State::ff:
        if (b == 0xFF) {
          emit(0xFF, 0, out);
          state_ = State::plain;
        } else if (b == 0x00) {
          state_ = State::ff00;
        } else {
          // Not a mark (the discipline never sends this): keep both bytes as they came.
          emit(0xFF, 0, out);
          emit(b, 0, out);
          state_ = State::plain;
        }
        break;
      case State::ff00:
        emit(b, classify(b), out);
        state_ = State::plain;
        break;
    }
  }
}

}  // namespace com1vask::host
