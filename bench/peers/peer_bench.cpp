// Side-by-side measurement of com1vask (one build or several) and picocom on the same
// wiring, in interleaved rounds: every run of a round goes through the terminals in turn
// (the order turning each round), so a busy machine weighs on all of them alike. Every
// com1vask figure is given as a ratio to picocom's in the same round, min / median / max.
//
// Sections: paced streams (CPU per MB with the log on, Normal and HEX views, and
// wire-to-screen times while the stream flows, for each rate and device write size), a
// burst on a lineless port, idle (latency, wake-ups, start-up to the first byte shown) and a
// flood that ends by ESC and by SIGTERM (RSS, the time to end, the log a prefix of what was
// sent). The last section names each goal with its limit and PASS or MISS.
//
// Not a test: the figures are for people to read. See run-peers.sh.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "feed.h"
#include "proc_stat.h"
#include "session.h"
#include "shell_run.h"
#include "stats.h"

namespace peer_bench {
namespace {

// What the command line asks for. The values set here are the full run; parse() replaces them
// option by option, and --quick then overwrites a group of them. run() later writes into the
// builds too (resolved path, knows_pace), so it takes the options by non-const reference.
struct Options {
  std::vector<Terminal> builds;  // com1vask builds under test
  std::string picocom = "picocom";
  bool peers = false;            // tio and minicom in the burst too
  bool quick = false;
  int rounds = 3;
  int idle_rounds = 5;
  double seconds = 2;            // of line time per paced run
  std::vector<long> rates = {115200, 921600, 3000000, 12000000};
  std::vector<std::size_t> writes = {1, 64, 1024};
  bool hex = true;
  // The paced streams carry every byte value (but the probe's) and run the HEX view only
  // (the Normal view's filter would swallow probes inside the sequences binary data makes).
  bool binary = false;
  // com1vask's paces on the pty, for builds that have --pace: "line" as behind a UART
  // adapter, "free" as a lineless port (a CDC-ACM board).
  std::vector<std::string> paces = {"line", "free"};
  std::size_t burst_bytes = 4 * 1024 * 1024;
  double burst_limit_s = 30;     // a terminal that has not taken the burst by then is cut off
  double idle_s = 3;
  // A sample is two measurements, one byte written at the device and one key typed, so 40 samples
  // give up to 40 times for each direction.
  int idle_samples = 40;
  double flood_s = 5;
  std::vector<std::string> sections = {"paced", "burst", "idle", "shell", "flood"};
  double shell_s = 5;            // the child shell's time while a stream flows
  std::optional<std::string> profile;  // RATE:WRITE[:hex]: one run of the first build only
};

// Only asks whether the name is listed. run() goes through the sections in its own fixed order, so
// the order given to --only changes nothing, and a name it does not know matches nothing and is
// passed over without an error.
bool wanted(const Options& o, const std::string& section) {
  return std::find(o.sections.begin(), o.sections.end(), section) != o.sections.end();
}

// Nanoseconds as milliseconds with three decimals, so down to a microsecond: 1234567 gives
// "1.235".
std::string ms(double ns) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", ns / 1e6);
  return b;
}

std::string fixed(double v, int digits = 2) {
  char b[32];
  std::snprintf(b, sizeof b, "%.*f", digits, v);
  return b;
}

// The median first, then the range over the rounds, as in "1.25x [1.10-1.40]". A "-" means that no
// round gave a ratio, which keeps a missing figure from reading as 0.00x.
std::string ratio(const Spread& s) {
  if (s.empty) return "-";
  return fixed(s.median) + "x [" + fixed(s.min) + "-" + fixed(s.max) + "]";
}

// Shortens whole megabits only: 3000000 becomes "3M", while 921600 stays as it is.
std::string rate_name(long r) {
  if (r % 1'000'000 == 0) return std::to_string(r / 1'000'000) + "M";
  return std::to_string(r);
}

// ---- paced streams ----

struct Paced {
  double cpu_s_per_mb = 0;
  double p50_ns = 0, p99_ns = 0;
  // Fewer seen than probes means that marked bytes were written but did not come back on the
  // screen before feed() gave up waiting.
  std::size_t probes = 0, seen = 0;
  long lost = 0;           // bytes missing from the log
  bool log_exact = false;  // the log is what was sent
  double pace = 0;         // line time over the time the writes took (1: the harness kept up)
  Nanos late_max = 0;      // the harness's own lag behind its pace, at worst
  long hwm_kb = 0;
  double wakeups_per_s = 0;  // while the stream flowed
  std::string failed;        // the terminal would not run so
  bool ran() const { return failed.empty(); }
};

// One terminal (in a view) at one rate and device write size.
struct Variant {
  Terminal term;
  bool hex = false;
  std::string pace;  // com1vask's --pace; empty: the build's own (it has no --pace)
  // Used in the tables and the progress lines, for example "com1vask line HEX". A build without
  // --pace has an empty pace and so keeps its bare label.
  std::string name() const { return term.label + (pace.empty() ? "" : " " + pace) + (hex ? " HEX" : ""); }
};

// One measurement in a fresh session. The function-level try turns StartFailed into a result with
// `failed` set, so the caller gets exactly one Paced per run and the rounds stay aligned by index
// for ratio_to(). Exceptions of unrelated types go on to main() and end the benchmark. The session
// is a local of the try block, so it is already destroyed when the handler runs; the handler may
// use the parameters but not `s`.
Paced paced_run(const Variant& v, long rate, std::size_t chunk, double seconds, bool binary = false) try {
  Session s(v.term, {rate, false, v.pace.empty() ? std::vector<std::string>{} : std::vector<std::string>{"--pace", v.pace}});
  s.log_on();
  if (v.hex) s.hex_view();
  // Ten bits a byte on the wire: 115200 bit/s is 11520 bytes/s, and 0.98 of that is the pace of
  // 11289.6 bytes/s used below.
  const double bytes_per_s = 0.98 * static_cast<double>(rate) / 10.0;  // 8N1, a little slower
  std::size_t n = static_cast<std::size_t>(bytes_per_s * seconds);
  // Cuts the payload to whole writes, but to one at least, so that the last write is as long as
  // the others. At 115200 for 2 s, 22579 bytes become 352 writes of 64, which is 22528.
  n = std::max(chunk, n / chunk * chunk);
  // The seed depends on the cell alone, so each terminal and each round gets the same bytes at a
  // given rate and write size.
  std::string data = (binary ? binary_payload : payload)(n, static_cast<unsigned>(rate + chunk));
  // A probe about every 10 ms of stream, rounded up to whole writes. At 11289.6 bytes/s that is
  // 112 bytes, so 128 with 64-byte writes, giving 176 probes in 22528 bytes; with 1024-byte writes
  // each write ends in one, 22 in all.
  place_probes(data, bytes_per_s, chunk, 0.01);
  // Taken after the log and the view are switched on, so the start-up and the keys for that do not
  // count towards the CPU per MB.
  const CpuStat a = cpu_stat(s.pid());
  // The fields go by position: pace, write size, 1.5 s of waiting for late probes, a cut-off, and
  // the line's full rate. The cut-off is three times the planned time plus 5 s, so 11 s for a 2 s
  // run. The full rate, slightly above the pace, lets a harness that fell behind catch up, but no
  // faster than a line could.
  const FeedResult f = feed(s, data, {bytes_per_s, chunk, 1'500'000'000, static_cast<Nanos>(seconds * 3e9) + 5'000'000'000LL,
                                      static_cast<double>(rate) / 10.0});
  s.drain(20'000'000);  // what the last read set off
  const CpuStat b = cpu_stat(s.pid());
  // Caught by this function's own handler, so a terminal that dies in the middle of a run is
  // reported in the same way as one that did not start.
  if (!s.running()) throw StartFailed(v.term.label + " ended during the run");
  Paced p;
  // The process must still be there to be asked for its memory, so this comes before quit().
  p.hwm_kb = memory(s.pid()).hwm_kb;
  p.wakeups_per_s = static_cast<double>(b.runs - a.runs) / (static_cast<double>(std::max<Nanos>(f.last_shown - f.started, 1)) / 1e9);
  p.cpu_s_per_mb = static_cast<double>(b.cpu_ns - a.cpu_ns) / 1e9 / (static_cast<double>(data.size()) / 1e6);
  p.p50_ns = percentile(f.shown, 50);
  p.p99_ns = percentile(f.shown, 99);
  p.probes = f.probes;
  p.seen = f.shown.size();
  p.late_max = f.late_max;
  // For 22528 bytes at 11289.6 bytes/s the line time is 1.995 s. If the writes took 2.1 s the
  // result is 0.95, and being below 0.97 it is mentioned in the progress line, because the
  // terminal was then tested at less than the stated rate.
  p.pace = static_cast<double>(data.size()) / bytes_per_s * 1e9 / static_cast<double>(std::max<Nanos>(f.last_write - f.started, 1));
  s.quit();
  const std::string log = s.log_bytes();
  std::string sent = data;  // as log_bytes() reads a log: without CR and LF
  std::erase_if(sent, [](char c) { return c == '\r' || c == '\n'; });
  // Signed on purpose: a log longer than what was sent gives a negative count. Equal lengths give
  // 0 even when the contents differ, so log_exact is the figure to judge by.
  p.lost = static_cast<long>(sent.size()) - static_cast<long>(log.size());
  p.log_exact = log == sent;
  // The c_str() pointers into temporary strings stay valid because temporaries live to the end of
  // the full expression, which is the whole printf call. Moving one into a pointer variable
  // beforehand would leave it dangling.
  std::printf("  %-18s %8s %4zu B: %7.3f s/MB, wire->screen p50 %s p99 %s ms, %.0f wake-ups/s, %zu/%zu probes, %s%s\n", v.name().c_str(),
              rate_name(rate).c_str(), chunk, p.cpu_s_per_mb, ms(p.p50_ns).c_str(), ms(p.p99_ns).c_str(), p.wakeups_per_s, p.seen, p.probes,
              p.log_exact ? "log == sent" : ("LOG DIFFERS (" + std::to_string(p.lost) + " B short)").c_str(),
              p.pace < 0.97 ? (", harness kept " + fixed(p.pace) + " of the pace, " + ms(static_cast<double>(p.late_max)) + " ms behind at worst").c_str() : "");
  std::fflush(stdout);
  return p;
} catch (const StartFailed& e) {
  Paced p;
  p.failed = e.what();
  std::printf("  %-18s %8s %4zu B: %s\n", v.name().c_str(), rate_name(rate).c_str(), chunk, p.failed.c_str());
  std::fflush(stdout);
  return p;
}

struct Cell {
  long rate;
  std::size_t chunk;
  // Rate first, then write size. As the map's key order it is also the row order of the printed
  // tables, whatever order --rates and --writes were given in.
  bool operator<(const Cell& o) const { return rate != o.rate ? rate < o.rate : chunk < o.chunk; }
};

// Results per cell, per variant (0: picocom), per round.
using PacedTable = std::map<Cell, std::vector<std::vector<Paced>>>;

// The order is relied on elsewhere. Picocom has to be at index 0, where the ratios look for it,
// and a HEX variant has to follow directly after the Normal one of the same build and pace, where
// paced_verdicts() looks for it. One build with both paces gives picocom, line, line HEX, free,
// free HEX. With --binary there are no Normal variants of com1vask.
std::vector<Variant> paced_variants(const Options& o, const Terminal& picocom) {
  std::vector<Variant> v = {{picocom, false, ""}};
  for (const Terminal& b : o.builds) {
    std::vector<std::string> paces = {""};
    if (b.knows_pace) paces = o.paces;
    for (const std::string& pace : paces) {
      if (!o.binary) v.push_back({b, false, pace});
      if (o.hex || o.binary) v.push_back({b, true, pace});
    }
  }
  return v;
}

// The grid of rates and write sizes. The defaults, four rates by three sizes, give 11 cells, as
// one of the 12 is left out below.
std::vector<Cell> cells(const Options& o) {
  std::vector<Cell> c;
  for (long r : o.rates)
    for (std::size_t w : o.writes) {
      // Single-byte writes at 12 Mbit/s are more than a million writes a second: no adapter
      // at that rate delivers them (it hands over USB packets), nor can this harness.
      if (w == 1 && r > 3'000'000) continue;
      c.push_back({r, w});
    }
  return c;
}

// Collects one result per cell, variant and round. The variants loop is innermost, so the runs
// that are compared with each other follow one another closely in time.
PacedTable run_paced(const Options& o, const std::vector<Variant>& variants) {
  PacedTable t;
  for (int round = 0; round < o.rounds; ++round) {
    std::printf("-- paced streams, round %d of %d --\n", round + 1, o.rounds);
    for (const Cell& c : cells(o)) {
      auto& per = t[c];
      // Makes room in the first round; in later rounds the size is already right and the results
      // gathered so far stay.
      per.resize(variants.size());
      for (std::size_t k = 0; k < variants.size(); ++k) {
        // Shifts the starting variant by one each round: with five variants, round 0 runs 0 1 2 3
        // 4 and round 1 runs 1 2 3 4 0. The result is still stored under the variant's own index.
        const std::size_t i = (k + static_cast<std::size_t>(round)) % variants.size();
        per[i].push_back(paced_run(variants[i], c.rate, c.chunk, o.seconds, o.binary));
      }
    }
  }
  return t;
}

// The ratio to picocom of a figure, round by round.
Spread ratio_to(const std::vector<Paced>& mine, const std::vector<Paced>& pico, double Paced::*f) {
  // Entry i of both vectors comes from the same round. A round counts only if both terminals ran
  // and picocom's figure is above zero, which also rules out a division by zero. The outcome is
  // the spread of the ratios, not a ratio of medians: 0.15, 0.30 and 0.15 against 0.10, 0.20 and
  // 0.10 is 1.5 in each round, even though the second was slow for both.
  std::vector<double> r;
  for (std::size_t i = 0; i < mine.size() && i < pico.size(); ++i)
    if (mine[i].ran() && pico[i].ran() && pico[i].*f > 0) r.push_back(mine[i].*f / (pico[i].*f));
  return spread(r);
}

// Leaves out failed runs: their fields are still zero and would pull the median and the minimum
// down.
Spread over_rounds(const std::vector<Paced>& runs, double Paced::*f) {
  std::vector<double> v;
  for (const Paced& p : runs)
    if (p.ran()) v.push_back(p.*f);
  return spread(v);
}

// Prints two Markdown tables, one for CPU and one for latency, with a row per cell, and then the
// runs that lost something. The column headings and the row cells both go by the index in
// `variants`, so the two loops must keep the same bounds.
void print_paced(const Options& o, const std::vector<Variant>& variants, const PacedTable& t) {
  std::printf("\n== CPU per MB, log on, paced at 0.98 of the line rate: ratio to picocom, median [min-max] over %d rounds"
              " (picocom and the medians in s/MB) ==\n",
              o.rounds);
  std::printf("| bit/s | writes | picocom |");
  for (std::size_t i = 1; i < variants.size(); ++i) std::printf(" %s |", variants[i].name().c_str());
  std::printf("\n|---|---|---|");
  for (std::size_t i = 1; i < variants.size(); ++i) std::printf("---|");
  std::printf("\n");
  for (const auto& [c, per] : t) {
    std::printf("| %s | %zu B | %.3f |", rate_name(c.rate).c_str(), c.chunk, over_rounds(per[0], &Paced::cpu_s_per_mb).median);
    for (std::size_t i = 1; i < variants.size(); ++i) {
      const Spread r = ratio_to(per[i], per[0], &Paced::cpu_s_per_mb);
      if (r.empty) std::printf(" did not run |");
      else std::printf(" %s (%.3f) |", ratio(r).c_str(), over_rounds(per[i], &Paced::cpu_s_per_mb).median);
    }
    std::printf("\n");
  }
  std::printf("\n== wire to screen while the stream flows, from the device's write: p50 / p99 ms, medians over %d rounds"
              " [worst p99] ==\n",
              o.rounds);
  std::printf("| bit/s | writes |");
  for (const Variant& v : variants) std::printf(" %s |", v.name().c_str());
  std::printf("\n|---|---|");
  for (std::size_t i = 0; i < variants.size(); ++i) std::printf("---|");
  std::printf("\n");
  for (const auto& [c, per] : t) {
    std::printf("| %s | %zu B |", rate_name(c.rate).c_str(), c.chunk);
    for (std::size_t i = 0; i < variants.size(); ++i)
      if (over_rounds(per[i], &Paced::p50_ns).empty) std::printf(" did not run |");
      else std::printf(" %s / %s [%s] |", ms(over_rounds(per[i], &Paced::p50_ns).median).c_str(),
                  ms(over_rounds(per[i], &Paced::p99_ns).median).c_str(), ms(over_rounds(per[i], &Paced::p99_ns).max).c_str());
    std::printf("\n");
  }
  // The heading waits for the first loss, and the closing sentence is printed only if there was
  // none. Runs that failed are passed over here, as they have no log to compare.
  bool any = false;
  for (const auto& [c, per] : t)
    for (std::size_t i = 0; i < variants.size(); ++i)
      for (const Paced& p : per[i])
        if (p.ran() && (!p.log_exact || p.seen < p.probes)) {
          if (!any) std::printf("\nRuns that lost bytes or probes:\n");
          any = true;
          std::printf("  %s %s %zu B: %ld B short, %zu/%zu probes\n", variants[i].name().c_str(), rate_name(c.rate).c_str(),
                      c.chunk, p.lost, p.seen, p.probes);
        }
  if (!any) std::printf("\nEvery paced run's log was exactly what was sent, and every probe showed.\n");
}

// ---- a burst on a lineless port ----

struct Burst {
  double mb_per_s = 0;
  double cpu_s_per_mb = 0;
  bool log_exact = false;
  long lost = 0;
  bool finished = false;  // the last byte showed within the limit
};

// Sends the payload as fast as the terminal takes it and times it up to the moment its last byte
// is on the screen. The time therefore includes the terminal's work on its backlog, not just the
// writes.
Burst burst_run(const Terminal& t, std::size_t bytes, double limit_s) {
  Session s(t, {0, false, {}});  // the terminal's default settings
  s.log_on();
  std::string data = payload(bytes, 4);
  // payload() does not produce kProbe, so this is the only probe in the data and its appearance
  // marks the end of the burst.
  data.back() = kProbe;
  const CpuStat a = cpu_stat(s.pid());
  // A pace of 0 means no pacing. Writes are offered in pieces of up to 64 KiB, and after limit_s
  // no more are made.
  const FeedResult f = feed(s, data, {0, 65536, 2'000'000'000, static_cast<Nanos>(limit_s * 1e9)});
  const CpuStat b = cpu_stat(s.pid());
  Burst r;
  // At the limit the last byte has not been written, so there is no probe to show and `shown`
  // stays empty.
  r.finished = f.shown.size() == 1;
  // An unfinished burst is timed up to now instead, and its throughput counts only the bytes that
  // were taken.
  const Nanos took = (r.finished ? f.last_shown : now_ns()) - f.started;
  r.mb_per_s = static_cast<double>(f.sent) / 1e6 / (static_cast<double>(took) / 1e9);
  r.cpu_s_per_mb = static_cast<double>(b.cpu_ns - a.cpu_ns) / 1e9 / (static_cast<double>(f.sent) / 1e6);
  s.quit();
  const std::string log = s.log_bytes();
  r.lost = static_cast<long>(data.size()) - static_cast<long>(log.size());
  // Can be compared directly, as the payload has no CR or LF for log_bytes() to leave out.
  r.log_exact = log == data;
  std::printf("  %-18s burst %zu B: %.3f MB/s%s, %.3f s/MB, %s\n", t.label.c_str(), bytes, r.mb_per_s,
              r.finished ? "" : (" (" + std::to_string(f.sent) + " B taken, NOT DONE WITHIN " + fixed(limit_s, 0) + " s)").c_str(),
              r.cpu_s_per_mb,
              r.log_exact ? "log == sent" : ("LOG DIFFERS (" + std::to_string(r.lost) + " B short)").c_str());
  std::fflush(stdout);
  return r;
}

// ---- idle: start-up, wake-ups, latency ----

struct Idle {
  double startup_ns = 0;  // fork to the first byte shown
  double wakeups_per_s = 0;
  double cpu_percent = 0;
  long wakeups = 0;
  double w2s_ns = 0, w2s_p99_ns = 0;  // one byte written while all is quiet, to the screen
  double k2w_ns = 0;                  // one key typed, to the device
  int unseen = 0;
};

// Waits up to about a second for `c` to arrive on `fd` and returns the time since t0, or nothing
// if it did not come. Other bytes read on the way are dropped. The poll timeout of 100 ms bounds
// how far the deadline can be overrun.
std::optional<Nanos> first_seen(Session& s, int fd, char c, Nanos t0) {
  const Nanos limit = t0 + 1'000'000'000;
  char buf[4096];
  while (now_ns() < limit) {
    // While the device is being watched the screen is read as well, so that output does not pile
    // up there and hold the terminal back. When `fd` is the screen itself, only the first entry is
    // polled.
    pollfd p[2] = {{fd, POLLIN, 0}, {s.screen(), POLLIN, 0}};
    const bool screen = fd == s.screen();
    if (poll(p, screen ? 1 : 2, 100) <= 0) continue;
    if (p[0].revents & POLLIN) {
      const ssize_t got = read(fd, buf, sizeof buf);
      if (got > 0 && std::memchr(buf, c, static_cast<std::size_t>(got))) return now_ns() - t0;
    }
    if (!screen && (p[1].revents & POLLIN)) (void)!read(s.screen(), buf, sizeof buf);
  }
  return std::nullopt;
}

// Three things in one session: the start-up time, a quiet stretch in which the wake-ups are
// counted, and then single bytes and keys. The quiet stretch must come before the samples, since
// each of those wakes the terminal. The caller passes the same seed to each terminal of a round,
// so they get the same sequence of pauses.
Idle idle_run(const Terminal& t, const Options& o, unsigned seed) {
  Session s(t, {38400, true, {}});
  Idle r;
  // 0 stands for a start-up time that was not measured.
  r.startup_ns = s.startup() ? static_cast<double>(*s.startup()) : 0;
  const CpuStat a = cpu_stat(s.pid());
  const Nanos t0 = now_ns();
  // Nothing is sent meanwhile, so the wake-ups between the two readings are the terminal's own
  // doing.
  s.drain(static_cast<Nanos>(o.idle_s * 1e9));
  const double secs = static_cast<double>(now_ns() - t0) / 1e9;
  const CpuStat b = cpu_stat(s.pid());
  r.wakeups = b.runs - a.runs;
  r.wakeups_per_s = static_cast<double>(r.wakeups) / secs;
  r.cpu_percent = static_cast<double>(b.cpu_ns - a.cpu_ns) / 1e9 / secs * 100;
  std::vector<Nanos> w2s, k2w;
  unsigned x = seed;
  for (int i = 0; i < o.idle_samples; ++i) {
    x = x * 1103515245u + 12345u;
    s.drain(5'000'000 + (x >> 16) % 10'000'000);
    Nanos at = now_ns();
    if (write(s.device(), &kProbe, 1) != 1) throw std::runtime_error("device write");
    // A byte that does not show is counted in `unseen` and stays out of the percentiles, which
    // cover only those that arrived.
    if (auto d = first_seen(s, s.screen(), kProbe, at)) w2s.push_back(*d);
    else ++r.unseen;
    s.drain(5'000'000 + (x >> 8) % 10'000'000);
    at = now_ns();
    s.type("k");
    if (auto d = first_seen(s, s.device(), 'k', at)) k2w.push_back(*d);
    else ++r.unseen;
  }
  r.w2s_ns = percentile(w2s, 50);
  r.w2s_p99_ns = percentile(w2s, 99);
  r.k2w_ns = percentile(k2w, 50);
  s.quit();
  std::printf("  %-18s start-up to first byte %s ms; idle %ld wake-ups in %.1f s, %.3f %% CPU; wire->screen p50 %s p99 %s,"
              " key->wire p50 %s ms%s\n",
              t.label.c_str(), ms(r.startup_ns).c_str(), r.wakeups, secs, r.cpu_percent, ms(r.w2s_ns).c_str(),
              ms(r.w2s_p99_ns).c_str(), ms(r.k2w_ns).c_str(), r.unseen ? (" (" + std::to_string(r.unseen) + " NOT SEEN)").c_str() : "");
  std::fflush(stdout);
  return r;
}

// ---- a flood, ended by its quit keys or SIGTERM while it goes on ----

struct Flood {
  std::optional<Nanos> ended;  // from the quit keys or SIGTERM to the end
  long rss_growth_kb = 0;      // the most RSS beyond what it had at 1 s
  bool prefix = false;         // the log is a prefix of what was sent
};

// Floods the terminal without pacing for `seconds`, asks it to end by its keys or by SIGTERM, and
// keeps the flood going while it waits for that. The log is then held against the endless
// repetition of the payload.
Flood flood_run(const Terminal& t, double seconds, bool by_signal) {
  Session s(t, {3000000, false, {}});
  s.log_on();
  const std::string data = payload(16 * 1024 * 1024, 99);  // sent over and over
  std::size_t sent = 0;
  char buf[65536];
  // Writes while the terminal takes them and reads its screen; returns at `until`.
  auto flow = [&](Nanos until, const std::function<bool()>& done) {
    while (now_ns() < until) {
      // `sent` is the running total and its remainder is the place in the payload. A write stops
      // at the payload's end and the next one starts over, so after a short write the sequence
      // still goes on without a gap.
      const std::size_t at = sent % data.size();
      const ssize_t w = write(s.device(), data.data() + at, std::min<std::size_t>(65536, data.size() - at));
      if (w > 0) sent += static_cast<std::size_t>(w);
      while (read(s.screen(), buf, sizeof buf) > 0) {
      }
      // Asked once a turn, and a turn waits at most 1 ms in poll(), which keeps the measured time
      // to the end fine enough for a limit in seconds.
      if (done && done()) return true;
      pollfd p[2] = {{s.screen(), POLLIN, 0}, {s.device(), POLLOUT, 0}};
      poll(p, 2, 1);
    }
    return false;
  };
  const CpuStat a = cpu_stat(s.pid());
  const Nanos t0 = now_ns();
  long rss_1s = -1, rss_max = 0;
  // The flow goes in slices of half a second with a memory reading after each one.
  while (now_ns() - t0 < static_cast<Nanos>(seconds * 1e9)) {
    flow(now_ns() + 500'000'000, nullptr);
    const long rss = memory(s.pid()).rss_kb;
    // The first reading at or after one second is the baseline, so buffers that fill at the start
    // do not count as growth. As the baseline is itself part of the maximum, the difference cannot
    // be negative once it is set.
    if (rss_1s < 0 && now_ns() - t0 >= 1'000'000'000) rss_1s = rss;
    rss_max = std::max(rss_max, rss);
  }
  const long rss_last = memory(s.pid()).rss_kb;
  const CpuStat b = cpu_stat(s.pid());
  // Noted before the request to end, so that the MB/s covers the flood alone. The prefix check
  // needs the full `sent`, which goes on growing during the wait.
  const std::size_t before_end = sent;
  const Nanos asked = now_ns();
  if (by_signal) s.signal(SIGTERM);
  else s.type(quit_keys(t.kind));
  std::optional<Nanos> ended;
  // Up to 5 s, well beyond the goal of 1 s, so that a slow end gets a figure and not just a miss.
  // If it does not end in that time, `ended` stays empty.
  flow(asked + 5'000'000'000LL, [&] {
    if (s.wait_exit(0)) ended = now_ns() - asked;
    return ended.has_value();
  });
  const std::string log = s.log_bytes();
  // The log may be shorter than what was sent, as bytes under way at the end are not in it, but it
  // must not be longer or differ anywhere. The remainder follows the repetition, since `sent` can
  // pass 16 MiB.
  bool prefix = log.size() <= sent;
  for (std::size_t i = 0; prefix && i < log.size(); ++i) prefix = log[i] == data[i % data.size()];
  std::printf("  %-18s flood %.0f s, ended by %s in %s; RSS %ld KiB at 1 s, max %ld, last %ld; took %.2f MB/s at %.3f s/MB;"
              " log %zu B, %s\n",
              t.label.c_str(), seconds, by_signal ? "SIGTERM" : "its quit keys",
              ended ? (ms(static_cast<double>(*ended)) + " ms").c_str() : "NOT WITHIN 5 s", rss_1s, rss_max, rss_last,
              static_cast<double>(before_end) / 1e6 / seconds,
              static_cast<double>(b.cpu_ns - a.cpu_ns) / 1e9 / std::max(static_cast<double>(before_end) / 1e6, 1e-6), log.size(),
              prefix ? "a prefix of what was sent" : "NOT A PREFIX of what was sent");
  std::fflush(stdout);
  return {ended, rss_max - rss_1s, prefix};
}

// ---- the goals ----

struct Verdict {
  std::string what, limit, figure;
  // Decided where the verdict is made; the strings beside it are for printing only.
  bool pass;
};

// Only prints. A MISS does not reach the exit status, which run() leaves at 0.
void print_verdicts(const std::string& build, const std::vector<Verdict>& v) {
  std::printf("\n== goals for %s (medians over the rounds above) ==\n", build.c_str());
  int missed = 0;
  for (const Verdict& x : v) {
    std::printf("  %-4s %-74s %-26s limit %s\n", x.pass ? "PASS" : "MISS", x.what.c_str(), x.figure.c_str(), x.limit.c_str());
    if (!x.pass) ++missed;
  }
  std::printf("  %d of %zu goals missed\n", missed, v.size());
}

// The goals for one build at one pace, where `normal` is the index of its Normal variant. Each
// cell gets a latency goal, and some get CPU or lossless goals as well.
std::vector<Verdict> paced_verdicts(const Options& o, const std::vector<Variant>& variants, const PacedTable& t,
                                    std::size_t normal) {
  std::vector<Verdict> out;
  // The bound is tested before the neighbour is looked at, as a Normal variant can be the last in
  // the list, for instance with --no-hex.
  const bool has_hex = o.hex && normal + 1 < variants.size() && variants[normal + 1].hex;
  const std::string pace = variants[normal].pace.empty() ? "" : variants[normal].pace + " pace, ";
  for (const auto& [c, per] : t) {
    // 0 means no CPU goal. Writes of 1 or 64 bytes up to 3M must cost no more than picocom, and
    // 1024-byte writes from 921600 to 3M at most twice as much. So 115200 with 1024-byte writes
    // has no CPU goal, nor has 12M.
    double limit = 0;
    if (c.rate <= 3'000'000 && (c.chunk == 1 || c.chunk == 64)) limit = 1.0;
    if (c.rate >= 921600 && c.rate <= 3'000'000 && c.chunk == 1024) limit = 2.0;
    const std::string where = pace + rate_name(c.rate) + " bit/s, " + std::to_string(c.chunk) + "-byte writes";
    if (limit > 0) {
      const Spread n = ratio_to(per[normal], per[0], &Paced::cpu_s_per_mb);
      // The unrounded median is compared: 1.004 is printed as 1.00x and still misses a limit of
      // 1.0x.
      out.push_back({"CPU/MB to picocom, Normal view, " + where, fixed(limit, 1) + "x", fixed(n.median) + "x", n.median <= limit});
      if (has_hex) {
        // The HEX view is allowed half as much again, so 1.5x where the Normal view has 1.0x and
        // 3.0x where it has 2.0x.
        const Spread h = ratio_to(per[normal + 1], per[0], &Paced::cpu_s_per_mb);
        out.push_back({"CPU/MB to picocom, HEX view, " + where, fixed(1.5 * limit, 1) + "x", fixed(h.median) + "x",
                       h.median <= 1.5 * limit});
      }
    }
    const Spread p50 = over_rounds(per[normal], &Paced::p50_ns), p99 = over_rounds(per[normal], &Paced::p99_ns);
    // The latency goal needs each round to have run with its probes all shown. Otherwise the
    // percentiles would cover only the probes that arrived and could look good because the late
    // ones are absent.
    bool all_seen = true;
    for (const Paced& p : per[normal]) all_seen = all_seen && p.ran() && p.seen == p.probes && p.seen > 0;
    out.push_back({"wire to screen while streaming, " + where, "0.5 / 1.5 ms",
                   all_seen ? ms(p50.median) + " / " + ms(p99.median) + " ms" : "PROBES NOT SHOWN",
                   all_seen && p50.median <= 0.5e6 && p99.median <= 1.5e6});
  }
  // A pty at its default settings: where a line paces it, the ring's rule may drop what a
  // program slower than the line cannot take, as it should.
  for (const auto& [c, per] : t) {
    if (c.rate < 12'000'000 || variants[normal].pace == "line") continue;
    // One turn for the Normal view and a second for the HEX variant right after it, if there is
    // one. A single inexact or failed round misses the goal.
    for (std::size_t i = normal; i <= normal + (has_hex ? 1 : 0); ++i) {
      bool exact = !per[i].empty();
      for (const Paced& p : per[i]) exact = exact && p.ran() && p.log_exact;
      out.push_back({"12M lossless, " + std::string(variants[i].hex ? "HEX" : "Normal") + " view, " + pace + std::to_string(c.chunk) +
                         "-byte writes",
                     "log == sent", exact ? "every round exact" : over_rounds(per[i], &Paced::p50_ns).empty ? "DID NOT RUN" : "LOST BYTES",
                     exact});
    }
  }
  return out;
}

// Reads the arguments from left to right. A bad number makes std::stoi and its relatives throw,
// and main() shows that with the usage text, like the errors thrown here.
Options parse(int argc, char** argv) {
  Options o;
  auto list = [](const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    std::string item;
    while (std::getline(in, item, ',')) v.push_back(item);
    return v;
  };
  bool rounds_set = false, seconds_set = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the option's value and moves the loop's index past it, so it must
    // be called exactly once for an option with a value.
    auto next = [&] {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return std::string(argv[++i]);
    };
    if (a == "--com1vask") {
      const std::string v = next();
      // Split at the first '=': "old=./build/com1vask" has the label "old". A path that contains a
      // '=' itself therefore needs a label in front.
      const std::size_t eq = v.find('=');
      Terminal t{eq == std::string::npos ? "" : v.substr(0, eq), eq == std::string::npos ? v : v.substr(eq + 1), Kind::com1vask};
      // Unlabelled builds become "com1vask", "com1vask2" and so on. The verdicts are kyed by
      // label, so two builds given the same one would have their goals listed together.
      if (t.label.empty()) t.label = o.builds.empty() ? "com1vask" : "com1vask" + std::to_string(o.builds.size() + 1);
      o.builds.push_back(t);
    } else if (a == "--picocom") o.picocom = next();
    else if (a == "--quick") o.quick = true;
    else if (a == "--peers") o.peers = true;
    else if (a == "--rounds") o.rounds = std::stoi(next()), rounds_set = true;
    else if (a == "--idle-rounds") o.idle_rounds = std::stoi(next());
    else if (a == "--seconds") o.seconds = std::stod(next()), seconds_set = true;
    else if (a == "--rates") {
      o.rates.clear();
      for (const std::string& r : list(next())) o.rates.push_back(std::stol(r));
    } else if (a == "--writes") {
      o.writes.clear();
      for (const std::string& w : list(next())) o.writes.push_back(std::stoul(w));
    } else if (a == "--no-hex") o.hex = false;
    else if (a == "--binary") o.binary = true;
    else if (a == "--burst") o.burst_bytes = std::stoul(next());
    else if (a == "--flood") o.flood_s = std::stod(next());
    else if (a == "--only") o.sections = list(next());
    else if (a == "--profile") o.profile = next();
    else if (a == "--pace") {
      o.paces = list(next());
      for (const std::string& p : o.paces)
        if (p != "line" && p != "free") throw std::invalid_argument("--pace line,free");
    }
    else throw std::invalid_argument("unknown argument " + a);
  }
  if (o.builds.empty()) throw std::invalid_argument("--com1vask [LABEL=]BINARY is needed");
  // Applied after the loop, so these values win over --rates, --writes, --burst and --flood
  // wherever they stood on the command line. Only --seconds is kept.
  if (o.quick) {
    // A smoke check of every section in about two minutes; three rounds still.
    o.rates = {115200, 3000000, 12000000};
    o.writes = {64};
    if (!seconds_set) o.seconds = 0.5;
    o.burst_bytes = 1024 * 1024;
    o.burst_limit_s = 5;
    o.idle_s = 1;
    o.idle_samples = 10;
    o.flood_s = 2;
    o.shell_s = 2;
  }
  if (!rounds_set && o.rounds < 3) o.rounds = 3;
  return o;
}

// A bare name is looked up on PATH and a name with a slash is resolved by realpath(). An empty
// result means not found, and the callers test for that.
std::string absolute(const std::string& path) {
  if (path.find('/') == std::string::npos) {
    // On PATH.
    const char* p = std::getenv("PATH");
    std::istringstream dirs(p ? p : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
      if (access((dir + "/" + path).c_str(), X_OK) == 0) return dir + "/" + path;
    return {};
  }
  // With a null buffer realpath() allocates the result, so it has to be freed here once it is
  // copied.
  char* full = realpath(path.c_str(), nullptr);
  if (!full) return {};
  std::string s = full;
  std::free(full);
  return s;
}

// Whether `binary --help` names `option`.
bool knows_option(const std::string& binary, const std::string& option) {
  // The quotes keep a path with spaces in one piece, and 2>&1 also catches a usage text that goes
  // to stderr. The output is read to its end before pclose(). A plain substring search decides, so
  // a longer option that starts the same would match too.
  FILE* p = popen(("'" + binary + "' --help 2>&1").c_str(), "r");
  if (!p) return false;
  std::string text;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  pclose(p);
  return text.find(option) != std::string::npos;
}

// Resolves the binaries first, so a missing one stops the benchmark before anything is measured.
// Then the wanted sections run one after another, each adding its goals to `verdicts`, which are
// printed together at the end.
int run(Options& o) {
  for (Terminal& b : o.builds) {
    b.binary = absolute(b.binary);
    if (b.binary.empty()) throw std::invalid_argument("no com1vask binary for " + b.label);
    b.knows_pace = knows_option(b.binary, "--pace");
  }
  const Terminal picocom{"picocom", absolute(o.picocom), Kind::picocom};
  if (picocom.binary.empty()) throw std::invalid_argument("picocom not found");
  if (o.profile) {
    const std::vector<std::string> f = [&] {
      std::vector<std::string> v;
      std::istringstream in(*o.profile);
      std::string item;
      while (std::getline(in, item, ':')) v.push_back(item);
      return v;
    }();
    // "3000000:64:hex" runs the HEX view at 3M with 64-byte writes, at the first of the paces if
    // the build knows them. A missing rate or write size makes at() throw, which ends in the usage
    // text.
    paced_run({o.builds[0], f.size() > 2 && f[2] == "hex", o.builds[0].knows_pace ? o.paces[0] : ""}, std::stol(f.at(0)), std::stoul(f.at(1)), o.seconds, o.binary);
    return 0;
  }
  std::printf("peer_bench: %d rounds, %.1f s of line time per paced run; builds:", o.rounds, o.seconds);
  for (const Terminal& b : o.builds) std::printf(" %s=%s%s", b.label.c_str(), b.binary.c_str(), b.knows_pace ? "" : " (no --pace)");
  std::printf("; %s%s\n", picocom.binary.c_str(), o.binary ? "; paced streams of every byte value but '~', HEX view only" : "");
  std::map<std::string, std::vector<Verdict>> verdicts;

  if (wanted(o, "paced")) {
    const std::vector<Variant> variants = paced_variants(o, picocom);
    const PacedTable t = run_paced(o, variants);
    print_paced(o, variants, t);
    // Starts after picocom, which is the yardstick and has no goals. A build tested at two paces
    // comes by twice, and its goals are appended under the one label. With --binary no variant
    // here is a Normal one, so the paced section yields no goals.
    for (std::size_t i = 1; i < variants.size(); ++i)
      if (!variants[i].hex) {
        auto v = paced_verdicts(o, variants, t, i);
        auto& dst = verdicts[variants[i].term.label];
        dst.insert(dst.end(), v.begin(), v.end());
      }
  }

  if (wanted(o, "burst")) {
    std::vector<Terminal> terms = {picocom};
    terms.insert(terms.end(), o.builds.begin(), o.builds.end());
    if (o.peers) {
      // The extra peers are optional: one that is not on PATH is left out without a message. They
      // take part in the burst only.
      if (std::string p = absolute("tio"); !p.empty()) terms.push_back({"tio", p, Kind::tio});
      if (std::string p = absolute("minicom"); !p.empty()) terms.push_back({"minicom", p, Kind::minicom});
    }
    std::vector<std::vector<Burst>> runs(terms.size());
    for (int round = 0; round < o.rounds; ++round) {
      std::printf("-- burst on a lineless port at the default settings, round %d of %d --\n", round + 1, o.rounds);
      for (std::size_t k = 0; k < terms.size(); ++k) {
        const std::size_t i = (k + static_cast<std::size_t>(round)) % terms.size();
        runs[i].push_back(burst_run(terms[i], o.burst_bytes, o.burst_limit_s));
      }
    }
    std::printf("\n== burst of %zu B on a pty at the default settings, log on, median [min-max] over %d rounds ==\n",
                o.burst_bytes, o.rounds);
    std::printf("| terminal | MB/s | CPU s/MB | CPU/MB to picocom | logs exact |\n|---|---|---|---|---|\n");
    for (std::size_t i = 0; i < terms.size(); ++i) {
      std::vector<double> mbs, cpu, rel;
      int exact = 0;
      // Round r of each terminal is divided by round r of picocom at index 0, so load on the
      // machine during a round affects both sides of the ratio.
      for (std::size_t r = 0; r < runs[i].size(); ++r) {
        mbs.push_back(runs[i][r].mb_per_s);
        cpu.push_back(runs[i][r].cpu_s_per_mb);
        rel.push_back(runs[i][r].cpu_s_per_mb / runs[0][r].cpu_s_per_mb);
        exact += runs[i][r].log_exact;
      }
      const Spread m = spread(mbs), c = spread(cpu), q = spread(rel);
      std::printf("| %s | %.3f [%.3f-%.3f] | %.3f [%.3f-%.3f] | %s | %d of %zu |\n", terms[i].label.c_str(), m.median, m.min,
                  m.max, c.median, c.min, c.max, i ? ratio(q).c_str() : "1", exact, runs[i].size());
      if (terms[i].is_com1vask()) {
        auto& dst = verdicts[terms[i].label];
        int cut = 0;
        // If some bursts were cut off, the figure below names their number in place of the exact
        // logs. Whether the goal passes still depends on the exact logs alone.
        for (const Burst& b : runs[i]) cut += !b.finished;
        dst.push_back({"lineless burst drained, log on", "5 MB/s", fixed(m.median, 3) + " MB/s", m.median >= 5});
        dst.push_back({"lineless burst, nothing lost", "log == sent",
                       cut ? std::to_string(cut) + " of " + std::to_string(runs[i].size()) + " CUT OFF"
                           : std::to_string(exact) + " of " + std::to_string(runs[i].size()) + " exact",
                       exact == static_cast<int>(runs[i].size())});
        dst.push_back({"lineless burst, CPU/MB to picocom", "4.0x", fixed(q.median) + "x", q.median <= 4});
      }
    }
  }

  if (wanted(o, "idle")) {
    std::vector<Terminal> terms = {picocom};
    terms.insert(terms.end(), o.builds.begin(), o.builds.end());
    std::vector<std::vector<Idle>> runs(terms.size());
    for (int round = 0; round < o.idle_rounds; ++round) {
      std::printf("-- idle, round %d of %d --\n", round + 1, o.idle_rounds);
      for (std::size_t k = 0; k < terms.size(); ++k) {
        const std::size_t i = (k + static_cast<std::size_t>(round)) % terms.size();
        runs[i].push_back(idle_run(terms[i], o, static_cast<unsigned>(round * 31 + 7)));
      }
    }
    std::printf("\n== idle at 38400 bit/s, median [min-max] over %d rounds (ratios to picocom round by round) ==\n",
                o.idle_rounds);
    std::printf("| terminal | start-up to first byte ms | ratio | wake-ups/s | CPU %% | wire->screen p50 ms | ratio | key->wire p50 ms | ratio |\n"
                "|---|---|---|---|---|---|---|---|---|\n");
    for (std::size_t i = 0; i < terms.size(); ++i) {
      std::vector<double> st, st_r, wk, cpu, w, w_r, k, k_r;
      long wakeups = 0;
      for (std::size_t r = 0; r < runs[i].size(); ++r) {
        const Idle& x = runs[i][r];
        const Idle& p = runs[0][r];
        st.push_back(x.startup_ns);
        wk.push_back(x.wakeups_per_s);
        cpu.push_back(x.cpu_percent);
        w.push_back(x.w2s_ns);
        k.push_back(x.k2w_ns);
        wakeups += x.wakeups;
        // A round in which picocom has no figure gives no ratio, so these vectors can be shorter
        // than the number of rounds.
        if (p.startup_ns > 0) st_r.push_back(x.startup_ns / p.startup_ns);
        if (p.w2s_ns > 0) w_r.push_back(x.w2s_ns / p.w2s_ns);
        if (p.k2w_ns > 0) k_r.push_back(x.k2w_ns / p.k2w_ns);
      }
      const Spread sts = spread(st), wks = spread(wk), ws = spread(w), ks = spread(k), str = spread(st_r), wr = spread(w_r),
                   kr = spread(k_r);
      std::printf("| %s | %s [%s-%s] | %s | %.2f [%.2f-%.2f] | %.3f | %s [%s-%s] | %s | %s [%s-%s] | %s |\n", terms[i].label.c_str(),
                  ms(sts.median).c_str(), ms(sts.min).c_str(), ms(sts.max).c_str(), i ? ratio(str).c_str() : "1", wks.median,
                  wks.min, wks.max, spread(cpu).median, ms(ws.median).c_str(), ms(ws.min).c_str(), ms(ws.max).c_str(),
                  i ? ratio(wr).c_str() : "1", ms(ks.median).c_str(), ms(ks.min).c_str(), ms(ks.max).c_str(),
                  i ? ratio(kr).c_str() : "1");
      if (terms[i].is_com1vask()) {
        auto& dst = verdicts[terms[i].label];
        // An empty spread must count as a miss here, since without a single ratio there is nothing
        // to show that the limit was kept.
        dst.push_back({"idle latency (wire to screen p50) to picocom", "1.1x", fixed(wr.median) + "x", !wr.empty && wr.median <= 1.1});
        // The sum over the rounds, not a median: one wake-up in the 15 s of five 3 s stretches is
        // enough to miss.
        dst.push_back({"wake-ups while idle, all rounds", "0", std::to_string(wakeups) + " in " + fixed(o.idle_s * o.idle_rounds, 0) + " s",
                       wakeups == 0});
        dst.push_back({"start-up to the first byte shown, to picocom", "2.0x", fixed(str.median) + "x", !str.empty && str.median <= 2.0});
      }
    }
  }

  if (wanted(o, "shell")) {
    std::vector<std::vector<ShellResult>> runs(o.builds.size());
    for (int round = 0; round < o.rounds; ++round) {
      std::printf("-- child shell while 115200 flows, round %d of %d --\n", round + 1, o.rounds);
      for (std::size_t k = 0; k < o.builds.size(); ++k) {
        const std::size_t i = (k + static_cast<std::size_t>(round)) % o.builds.size();
        runs[i].push_back(shell_run(o.builds[i], o.shell_s));
      }
    }
    for (std::size_t i = 0; i < o.builds.size(); ++i) {
      std::vector<double> newest;
      bool never = false, rule = true;
      long gaps = 0, expected = 0;
      for (const ShellResult& r : runs[i]) {
        // A negative time stands for a newest line that was not shown. One such round misses the
        // goal, whatever the median says.
        never = never || r.newest_ns < 0;
        newest.push_back(r.newest_ns);
        // Within the link's queue (4 KiB) of what the rule drops.
        rule = rule && r.one_gap && std::abs(r.gap - r.expected_gap) <= 4096;
        gaps += r.gap;
        expected += r.expected_gap;
      }
      const Spread n = spread(newest);
      auto& dst = verdicts[o.builds[i].label];
      dst.push_back({"child shell " + fixed(o.shell_s, 0) + " s at 115200: newest line after exit", "0.5 s",
                     never ? "NEVER SHOWN" : fixed(n.median / 1e9, 3) + " s", !never && n.median <= 0.5e9});
      dst.push_back({"child shell: the log lost what the ring's rule drops, no more", "within 4 KiB",
                     std::to_string(gaps) + " B against " + std::to_string(expected) + " B", rule});
    }
  }

  if (wanted(o, "flood")) {
    std::printf("\n== unpaced flood at 3M, log on (ended while it goes on) ==\n");
    std::vector<Terminal> terms = {picocom};
    terms.insert(terms.end(), o.builds.begin(), o.builds.end());
    for (const Terminal& t : terms) {
      const Flood f = flood_run(t, o.flood_s, false);
      // Picocom is flooded once, for its printed line only. A com1vask build is flooded a second
      // time, so that both ways of ending are tried.
      if (!t.is_com1vask()) continue;
      const Flood g = flood_run(t, o.flood_s, true);
      auto& dst = verdicts[t.label];
      auto took = [](const Flood& x) { return x.ended ? ms(static_cast<double>(*x.ended)) + " ms" : std::string("NOT WITHIN 5 s"); };
      dst.push_back({"flood: ESC ends the run", "1 s", took(f), f.ended && *f.ended <= 1'000'000'000});
      dst.push_back({"flood: SIGTERM ends the run", "1 s", took(g), g.ended && *g.ended <= 1'000'000'000});
      // The worse of the two floods counts for memory, and the prefix goal below needs both logs
      // to be right.
      const long growth = std::max(f.rss_growth_kb, g.rss_growth_kb);
      dst.push_back({"flood: RSS flat (growth after the first second)", "256 KiB", std::to_string(growth) + " KiB", growth <= 256});
      dst.push_back({"flood: the log a prefix of what was sent", "prefix", f.prefix && g.prefix ? "prefix" : "NOT A PREFIX",
                     f.prefix && g.prefix});
    }
  }

  for (const auto& [build, v] : verdicts) print_verdicts(build, v);
  return 0;
}

}  // namespace
}  // namespace peer_bench

int main(int argc, char** argv) {
  // A write to a peer that has gone should come back as an error the code can handle, not kill the
  // harness in the middle of a run.
  signal(SIGPIPE, SIG_IGN);
  // Linux by default may let a sleep run 50 us over, more than the 40 us that feed() leaves
  // between waking up and the time a write is due.
  prctl(PR_SET_TIMERSLACK, 1UL);  // the harness's sleeps end when asked
  try {
    peer_bench::Options o = peer_bench::parse(argc, argv);
    return peer_bench::run(o);
  } catch (const std::exception& e) {
    // Reached by bad arguments and also by errors during a run, such as a failed device write, so
    // the usage text does not by itself mean that the command line was wrong.
    std::fprintf(stderr,
                 "peer_bench: %s\n"
                 "usage: peer_bench --com1vask [LABEL=]BINARY [--com1vask LABEL=BINARY ...] [--picocom BINARY]\n"
                 "                  [--quick] [--rounds N] [--idle-rounds N] [--seconds S] [--rates R,R] [--writes N,N]\n"
                 "                  [--no-hex] [--binary] [--burst BYTES] [--flood S] [--peers] [--only paced,burst,idle,shell,flood]\n"
                 "                  [--pace line,free]\n"
                 "                  [--profile RATE:WRITE[:hex]]\n",
                 e.what());
    return 2;
  }
}
