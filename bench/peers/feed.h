// The device's side of a run: writes a payload at the device end in writes of a fixed size,
// paced as a line would deliver them or as fast as the terminal takes them, while reading
// the terminal's screen; each probe byte (kProbe) is timed from the write that carried it
// to the screen read that showed it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "session.h"

namespace peer_bench {

struct FeedPlan {
  double bytes_per_s = 0;   // 0: as fast as the terminal takes them
  std::size_t chunk = 64;   // bytes per write (each written when its last byte is due)
  Nanos tail = 1'500'000'000;  // after the last write: how long to wait for a probe still to show
  Nanos limit = 0;          // > 0: stop writing after this long
  // > 0: the line's own rate. A write never follows the one before sooner than that one's
  // bytes take on the line, so a harness that fell behind its pace catches up no faster
  // than a line could deliver (a burst no UART could receive would show as the terminal's
  // lag at the line's pace).
  double line_bytes_per_s = 0;
};

struct FeedResult {
  std::size_t sent = 0;
  std::size_t probes = 0;       // probes written
  std::vector<Nanos> shown;     // per probe shown, in order: from its write to the screen read
  Nanos started = 0;            // the first write
  Nanos last_write = 0;
  Nanos last_shown = 0;         // when the last probe showed
  Nanos late_max = 0;           // the harness's own lag behind the pace, at worst (ns)
};

FeedResult feed(Session& s, const std::string& data, const FeedPlan& plan);

// A printable payload (no CR, LF, ESC or kProbe), the same for the same seed.
std::string payload(std::size_t n, unsigned seed);
// A binary one: every byte value but kProbe, the same for the same seed.
std::string binary_payload(std::size_t n, unsigned seed);

// Puts a probe at the last byte of a write about every `every_s` seconds of the stream, and
// at its last byte, so the end shows when everything did.
void place_probes(std::string& data, double bytes_per_s, std::size_t chunk, double every_s);

}  // namespace peer_bench
