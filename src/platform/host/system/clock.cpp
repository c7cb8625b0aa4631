/*
 * Supplies monotonic nanoseconds, a time of day derived from them, and a test of whether the CPU's
 * time-stamp counter suits timing. The constructor reads the wall clock once and keeps only its
 * offset from the monotonic clock, so later changes to the wall clock or time zone do not show in
 * time_of_day.
 */
#include "platform/host/system/clock.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace com1vask::host {
namespace {

constexpr platform::Nanos kSecond = 1'000'000'000;
constexpr platform::Nanos kDay = 24 * 3600 * kSecond;

platform::Nanos to_nanos(const timespec& t) {
  return static_cast<platform::Nanos>(t.tv_sec) * kSecond + t.tv_nsec;
}

// The kernel's clock source for CLOCK_MONOTONIC is the time-stamp counter.
bool kernel_counts_with_tsc() {
  const int fd = ::open("/sys/devices/system/clocksource/clocksource0/current_clocksource", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char name[16] = {};
  const ssize_t n = ::read(fd, name, sizeof name - 1);
  ::close(fd);
  // A longer name such as "tsc-early" is refused, because its fourth byte is not the newline.
  return n >= 3 && std::strncmp(name, "tsc", 3) == 0 && (n == 3 || name[3] == '\n');
}

}  // namespace

platform::Nanos monotonic_now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return to_nanos(t);
}

bool CpuCounter::usable() {
#if defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // Leaf 8000_0007h, EDX bit 8: the counter is invariant.
  if (__get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx) == 0 || (edx & (1u << 8)) == 0) return false;
  return kernel_counts_with_tsc();
#else
  return false;
#endif
}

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
  // Adding a day between the remainders keeps the offset from being negative. At 01:00 with a
  // monotonic reading of 30 h, -29 h folds to 19 h; time_of_day then folds 49 h back to 01:00.
  day_offset_ = ((since_midnight - mono) % kDay + kDay) % kDay;
}

platform::Nanos SystemClock::time_of_day(platform::Nanos at) {
  return ((at + day_offset_) % kDay + kDay) % kDay;
}

}  // namespace com1vask::host
