// What the kernel says a process used: time on a CPU in nanoseconds and how often it was
// scheduled in (from /proc/PID/task/*/schedstat, all threads), and its memory.
#pragma once

#include <sys/types.h>

namespace peer_bench {

using Nanos = long long;

Nanos now_ns();  // CLOCK_MONOTONIC
void sleep_ns(Nanos d);

struct CpuStat {
  Nanos cpu_ns = 0;  // time spent on a CPU
  long runs = 0;     // times scheduled in: each wake-up is one
};
CpuStat cpu_stat(pid_t pid);

struct Memory {
  long rss_kb = 0;
  long hwm_kb = 0;  // peak RSS
};
Memory memory(pid_t pid);

}  // namespace peer_bench
