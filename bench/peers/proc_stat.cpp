/*
 * Takes snapshots of a process's CPU use and memory from /proc, and supplies the monotonic clock
 * and the sleep used for timing. Nothing is kept between calls, so use over an interval is the
 * difference of two snapshots. A process that cannot be read gives zeros, not an error.
 */
#include "proc_stat.h"

#include <dirent.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace peer_bench {

Nanos now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<Nanos>(t.tv_sec) * 1'000'000'000LL + t.tv_nsec;
}

void sleep_ns(Nanos d) {
  if (d <= 0) return;
  timespec t{static_cast<time_t>(d / 1'000'000'000), static_cast<long>(d % 1'000'000'000)};
  nanosleep(&t, nullptr);
}

CpuStat cpu_stat(pid_t pid) {
  CpuStat s;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return s;
  // Sums the threads listed right now: one that ends takes its share with it, so a later total can
  // be smaller.
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    FILE* f = std::fopen((tasks + "/" + e->d_name + "/schedstat").c_str(), "r");
    if (!f) continue;  // the thread ended meanwhile
    long long on_cpu = 0, waited = 0;
    long runs = 0;
    if (std::fscanf(f, "%lld %lld %ld", &on_cpu, &waited, &runs) == 3) {
      s.cpu_ns += on_cpu;
      s.runs += runs;
    }
    std::fclose(f);
  }
  closedir(dir);
  return s;
}

Memory memory(pid_t pid) {
  Memory m;
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return m;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) m.rss_kb = std::atol(line + 6);
    if (std::strncmp(line, "VmHWM:", 6) == 0) m.hwm_kb = std::atol(line + 6);
  }
  std::fclose(f);
  return m;
}

}  // namespace peer_bench
