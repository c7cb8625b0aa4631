// The host's clocks: CLOCK_MONOTONIC for time (read through the CPU's time-stamp counter
// where that is sound, see CounterClock), the local time zone for the time of day.
#pragma once

#include <algorithm>
#include <cstdint>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include "platform/services.h"

namespace com1vask::host {

// CLOCK_MONOTONIC, as the vDSO reads it.
platform::Nanos monotonic_now();

// A monotonic clock read from a counter that ticks at one fixed rate (the CPU's invariant
// time-stamp counter: about a third of what a vDSO read of CLOCK_MONOTONIC costs here), in
// CLOCK_MONOTONIC's time. `Source` gives `counter()`, `monotonic()` and `usable()`, which is
// asked once, when the first calibration is done.
//
// - Until the counter's rate is known (calibration, over `calibration` of CLOCK_MONOTONIC),
//   and for good where `usable()` said no, every read is a CLOCK_MONOTONIC read.
// - A read extrapolates from the last CLOCK_MONOTONIC reading (the anchor) at the rate
//   measured over the last `rebase` (so it follows a slewed CLOCK_MONOTONIC), for at most
//   `anchor_span`: past it, or with the counter behind the anchor, CLOCK_MONOTONIC is read
//   again and is the new anchor. A reading is CLOCK_MONOTONIC's within the rate's error over
//   anchor_span: a few nanoseconds for the measurement's, and at most 25 us should NTP start
//   or stop a slew of 500 ppm (its most) within the span. The span is longer than the time
//   between a stream's packets at 115200 bit/s (5.7 ms), so their wake-ups read the counter
//   only: an anchor met cold cost about 1.4 us a packet there.
// - A counter found out of step with CLOCK_MONOTONIC at an anchor (another CPU's, reset,
//   stopped) is calibrated again from there.
// - Never backwards: a reading below the last one given is the last one again.
// One thread's: the reads move the anchor.
template <typename Source>
class CounterClock {
 public:
  static constexpr platform::Nanos calibration = 20'000'000;
  static constexpr platform::Nanos rebase = 1'000'000'000;
  static constexpr platform::Nanos anchor_span = 50'000'000;

  explicit CounterClock(Source source = Source{}) : source_(source) { restart(); }

  platform::Nanos now() {
    if (scale_ != 0) [[likely]] {
      const std::uint64_t ticks = source_.counter() - anchor_counter_;
      if (ticks <= span_ticks_) return give(anchor_ns_ + static_cast<platform::Nanos>((ticks * scale_) >> kShift));
    } else if (!calibrating_) {
      return give(source_.monotonic());
    } else if (const platform::Nanos ns = source_.monotonic(); ns - base_ns_ < calibration) {
      return give(ns);
    }
    reanchor();
    return give(anchor_ns_);
  }

  // The counter's rate is in use (calibrated, and the source usable).
  bool counting() const { return scale_ != 0; }

 private:
  // Nanoseconds per tick in fixed point: (ticks * scale_) >> kShift. Only a counter faster
  // than 1 GHz is used: scale_ is below 2^32 and a span's ticks (anchor_span at the
  // counter's rate: 200 million at 4 GHz, below 2^28) times scale_ stay below 2^60.
  static constexpr unsigned kShift = 32;
  // Counter and CLOCK_MONOTONIC disagree by more than this over one anchor's time (plus 1 %):
  // the counter is out of step.
  static constexpr platform::Nanos kStepTolerance = 10'000;
  static constexpr std::uint64_t kTightTicks = 200;

  platform::Nanos give(platform::Nanos t) {
    last_ = std::max(last_, t);
    return last_;
  }
  // A CLOCK_MONOTONIC reading with the counter read on both sides, the tightest of three.
  void anchor() {
    std::uint64_t best = ~std::uint64_t{0};
    for (int i = 0; i < 3 && best > kTightTicks; ++i) {
      const std::uint64_t before = source_.counter();
      const platform::Nanos ns = source_.monotonic();
      const std::uint64_t after = source_.counter();
      if (after >= before && after - before < best) {
        best = after - before;
        anchor_counter_ = before + (after - before) / 2;
        anchor_ns_ = ns;
      }
    }
    if (best == ~std::uint64_t{0}) {  // the counter ran back in every try
      anchor_counter_ = source_.counter();
      anchor_ns_ = source_.monotonic();
    }
  }
  // Calibration from a fresh anchor.
  void restart() {
    anchor();
    base_counter_ = anchor_counter_;
    base_ns_ = anchor_ns_;
    scale_ = 0;
    calibrating_ = true;
  }
  void reanchor() {
    const std::uint64_t counter = anchor_counter_;
    const platform::Nanos ns = anchor_ns_;
    anchor();
    if (scale_ != 0 && !in_step(counter, ns)) return restart();
    if (anchor_ns_ - base_ns_ >= (scale_ == 0 ? calibration : rebase)) measure_rate();
  }
  // The counter moved on from the anchor before as CLOCK_MONOTONIC did.
  bool in_step(std::uint64_t counter, platform::Nanos ns) const {
    if (anchor_counter_ < counter) return false;
    const unsigned __int128 counted = (static_cast<unsigned __int128>(anchor_counter_ - counter) * scale_) >> kShift;
    const auto elapsed = static_cast<unsigned __int128>(std::max<platform::Nanos>(anchor_ns_ - ns, 0));
    const unsigned __int128 apart = counted > elapsed ? counted - elapsed : elapsed - counted;
    return apart <= kStepTolerance + elapsed / 100;
  }
  void measure_rate() {
    if (calibrating_) {
      calibrating_ = false;
      if (!checked_) {
        checked_ = true;
        usable_ = source_.usable();
      }
      if (!usable_) return;
    }
    const std::uint64_t ticks = anchor_counter_ - base_counter_;
    const auto ns = static_cast<std::uint64_t>(anchor_ns_ - base_ns_);
    if (anchor_counter_ > base_counter_ && ticks > ns) {
      scale_ = static_cast<std::uint64_t>((static_cast<unsigned __int128>(ns) << kShift) / ticks);
      span_ticks_ = static_cast<std::uint64_t>((static_cast<unsigned __int128>(anchor_span) << kShift) / scale_);
    } else {
      scale_ = 0;  // slower than 1 GHz, or standing: CLOCK_MONOTONIC from now on
    }
    base_counter_ = anchor_counter_;
    base_ns_ = anchor_ns_;
  }

  Source source_;
  bool calibrating_ = true;
  bool checked_ = false;  // usable() was asked
  bool usable_ = false;
  std::uint64_t scale_ = 0;  // 0: not counting
  std::uint64_t span_ticks_ = 0;
  std::uint64_t anchor_counter_ = 0;
  platform::Nanos anchor_ns_ = 0;
  std::uint64_t base_counter_ = 0;  // where the rate is measured from
  platform::Nanos base_ns_ = 0;
  platform::Nanos last_ = 0;
};

// The CPU's time-stamp counter, where it is invariant (CPUID: it ticks at one rate in every
// power state) and the kernel keeps CLOCK_MONOTONIC with it (its clock source is "tsc": it
// found the counters of all CPUs in step). Elsewhere, and off x86-64, not usable.
struct CpuCounter {
  static std::uint64_t counter() {
#if defined(__x86_64__)
    return __rdtsc();
#else
    return 0;
#endif
  }
  static platform::Nanos monotonic() { return monotonic_now(); }
  static bool usable();
};

class SystemClock final : public platform::Clock {
 public:
  SystemClock();
  platform::Nanos now() override { return clock_.now(); }
  // Local time of day at monotonic time `at`, taken from the wall clock's offset to the
  // monotonic clock measured once at construction, so the tick count moves smoothly even
  // when the wall clock is stepped.
  platform::Nanos time_of_day(platform::Nanos at) override;

 private:
  CounterClock<CpuCounter> clock_;
  platform::Nanos day_offset_;  // local time of day at monotonic 0, modulo a day
};

}  // namespace com1vask::host
