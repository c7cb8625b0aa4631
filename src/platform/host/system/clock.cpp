/*
 * Time comes straight from the monotonic clock; the time of day adds an offset fixed at
 * construction.
 */
#include "platform/host/system/clock.h"

#include <time.h>

namespace com1vask::host {
namespace {

constexpr platform::Nanos kSecond = 1'000'000'000;
constexpr platform::Nanos kDay = 24 * 3600 * kSecond;

platform::Nanos to_nanos(const timespec& t) {
  return static_cast<platform::Nanos>(t.tv_sec) * kSecond + t.tv_nsec;
}

platform::Nanos monotonic_now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return to_nanos(t);
}

}  // namespace

SystemClock::SystemClock() {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  platform::Nanos mono = monotonic_now();
  tm local{};
  time_t seconds = wall.tv_sec;
  localtime_r(&seconds, &local);
  platform::Nanos since_midnight =
      (static_cast<platform::Nanos>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec) *
          kSecond +
      wall.tv_nsec;
  // In C++ % keeps the dividend's sign, hence the second step. At 01:00 with the monotonic clock
  // at 30 h, -29 h becomes -5 h, then 19 h; time_of_day(30 h) gives 49 h modulo 24 h, 01:00 again.
  day_offset_ = ((since_midnight - mono) % kDay + kDay) % kDay;
}

platform::Nanos SystemClock::now() { return monotonic_now(); }

platform::Nanos SystemClock::time_of_day(platform::Nanos at) {
  return ((at + day_offset_) % kDay + kDay) % kDay;
}

}  // namespace com1vask::host
