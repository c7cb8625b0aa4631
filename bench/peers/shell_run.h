// com1vask's child shell while a stream flows at 115200: how soon after `exit` the newest
// line shows, and whether the log kept what the ring's overflow rule keeps (the newest bytes;
// the oldest waiting ones dropped once 16383 wait).
#pragma once

#include "session.h"

namespace peer_bench {

struct ShellResult {
  double newest_ns = -1;     // from `exit` typed to the newest line written before it shown
  long written_in_shell = 0;  // bytes the device wrote while the shell ran
  long gap = -1;             // bytes missing from the log, in one run of them
  long expected_gap = 0;     // what the rule drops: written in the shell beyond the ring's room
  int gaps = 0;              // runs of bytes missing from the log
  bool one_gap = false;      // the log is what was sent but for one run of bytes, and ends whole
};

ShellResult shell_run(const Terminal& t, double shell_s);

}  // namespace peer_bench
