// The host's clocks: CLOCK_MONOTONIC for time, the local time zone for the time of day.
#pragma once

#include "platform/services.h"

namespace com1vask::host {

class SystemClock final : public platform::Clock {
 public:
  SystemClock();
  platform::Nanos now() override;
  // Local time of day at monotonic time `at`, taken from the wall clock's offset to the
  // monotonic clock measured once at construction, so the tick count moves smoothly even
  // when the wall clock is stepped.
  platform::Nanos time_of_day(platform::Nanos at) override;

 private:
  platform::Nanos day_offset_;  // local time of day at monotonic 0, modulo a day
};

}  // namespace com1vask::host
