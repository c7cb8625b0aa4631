#include "platform/host/link/tty/parmrk_decoder.h"

#include <bit>
#include <cstring>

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
  // A nonzero value cannot be a break, so a break credit is left for a later 00 mark. With brk 1
  // and frame 1, FF 00 41 gives framing and the FF 00 00 after it gives break.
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

namespace {

// Bytes before the first FF in [p, end): the run a read copies as it is. Eight at a time:
// a byte of ~word is zero where the word holds FF; the lowest flag the test raises marks the
// first such byte (a borrow can raise flags only above a zero byte).
std::size_t plain_run(const std::uint8_t* p, const std::uint8_t* end) {
  constexpr std::uint64_t ones = 0x0101010101010101u;
  constexpr std::uint64_t highs = 0x8080808080808080u;
  const std::uint8_t* q = p;
  while (end - q >= 8) {
    std::uint64_t word;
    std::memcpy(&word, q, sizeof word);
    const std::uint64_t inverse = ~word;
    if (const std::uint64_t flags = (inverse - ones) & ~inverse & highs; flags != 0)
      return static_cast<std::size_t>(q - p) + static_cast<std::size_t>(std::countr_zero(flags)) / 8;
    q += 8;
  }
  while (q != end && *q != 0xFF) ++q;
  return static_cast<std::size_t>(q - p);
}

}  // namespace

void ParmrkDecoder::feed(std::string_view bytes, RxRing& out) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p != end) {
    if (state_ == State::plain) {
      // What a clean line brings is one run with no FF: copied in one pass.
      std::size_t run = plain_run(p, end);
      if (run > 0 && unmatched_.overrun != 0) {
        emit(*p++, 0, out);  // the one the overrun flags
        --run;
      }
      out.append_clean(p, run);
      p += run;
      if (p == end) return;
    }
    step(*p++, out);
  }
}

void ParmrkDecoder::step(std::uint8_t b, RxRing& out) {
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

}  // namespace com1vask::host
