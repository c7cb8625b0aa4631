// Side-by-side measurement of com1vask and its peers (picocom, and tio and minicom when
// installed) on the same wiring: each terminal runs in
// a pseudo-terminal whose screen this program drains as fast as it can, and talks to a socat
// pty pair whose far end this program plays as the device. Prints idle CPU and wake-ups,
// wire-to-screen and key-to-wire latency percentiles, paced throughput with the log on
// (bytes lost, CPU seconds per MB, peak RSS; com1vask's HEX view too), wire-to-screen
// latency while a paced stream flows, and an unpaced flood (RSS over time, the time
// ESC or SIGTERM takes to end the run, whether the log is exactly a prefix of what was sent).
//
// Not a test: nothing here asserts; the figures are for people to read. See run-peers.sh.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Nanos = long long;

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

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "peer_bench: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

// A deterministic printable stream (no CR, LF or ESC, and no kProbe), so a log can be
// compared with it.
constexpr char kProbe = '~';
std::string payload(std::size_t n, unsigned seed) {
  std::string s(n, ' ');
  unsigned x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(0x21 + (x >> 16) % 0x5D);  // '!'..'}'
  }
  return s;
}

struct ProcStat {
  double cpu_s = 0;     // user + system
  long switches = 0;    // voluntary + involuntary context switches
  long rss_kb = 0;
  long hwm_kb = 0;
};

ProcStat proc_stat(pid_t pid) {
  ProcStat p;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t close = line.rfind(')');
  if (close != std::string::npos) {
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    std::vector<std::string> f;
    while (rest >> field) f.push_back(field);
    // Fields from 3 (state) on: utime is 14, stime 15.
    if (f.size() > 13) p.cpu_s = (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  while (std::getline(status, line)) {
    auto value = [&](const char* key) { return std::atol(line.c_str() + std::strlen(key)); };
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) p.switches += value("voluntary_ctxt_switches:");
    if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) p.switches += value("nonvoluntary_ctxt_switches:");
    if (line.rfind("VmRSS:", 0) == 0) p.rss_kb = value("VmRSS:");
    if (line.rfind("VmHWM:", 0) == 0) p.hwm_kb = value("VmHWM:");
  }
  return p;
}

// What differs between the terminals under test.
enum class Kind { com1vask, picocom, tio, minicom };
struct Terminal {
  std::string name;
  std::string binary;
  Kind kind = Kind::picocom;
  bool is_com1vask() const { return kind == Kind::com1vask; }
};

// The keys that end a run.
const char* quit_keys(Kind k) {
  switch (k) {
    case Kind::com1vask: return "\x1b";
    case Kind::picocom: return "\x01\x18";  // C-a C-x
    case Kind::tio: return "\x14q";         // C-t q
    case Kind::minicom: return "\x01x\r";   // C-a x, then Yes
  }
  return "";
}

// One run of one terminal on fresh wiring.
class Session {
 public:
  Session(const Terminal& t, long rate) : term_(t) {
    char tmpl[] = "/tmp/peer_bench.XXXXXX";
    if (!mkdtemp(tmpl)) die("mkdtemp");
    dir_ = tmpl;
    start_socat();
    start_terminal(rate);
  }
  ~Session() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (socat_ > 0) {
      kill(socat_, SIGTERM);
      waitpid(socat_, nullptr, 0);
    }
    if (dev_ >= 0) close(dev_);
    if (screen_ >= 0) close(screen_);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  pid_t pid() const { return pid_; }
  std::string log_path() const { return dir_ + (term_.is_com1vask() ? "/COM1VASK.LOG" : "/peer.log"); }

  // Reads whatever the screen has, for up to `wait`; returns it.
  std::string drain(Nanos wait) {
    std::string got;
    const Nanos end = now_ns() + wait;
    for (;;) {
      const Nanos left = end - now_ns();
      pollfd p{screen_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(std::max<Nanos>(left, 0) / 1'000'000)) <= 0) break;
      char buf[65536];
      const ssize_t n = read(screen_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      if (left <= 0) break;
    }
    return got;
  }
  // Drains until the screen has been quiet for `quiet`, at most `limit`.
  void settle(Nanos quiet, Nanos limit) {
    const Nanos end = now_ns() + limit;
    while (now_ns() < end) {
      if (drain(quiet).empty()) return;
    }
  }
  void type(std::string_view keys) {
    if (write(screen_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) die("type");
  }

  // Wire to screen: one byte written at the device end, until it shows on the screen.
  std::optional<Nanos> wire_to_screen(char probe) {
    const Nanos t0 = now_ns();
    if (write(dev_, &probe, 1) != 1) die("device write");
    return wait_for(screen_, probe, t0, true);
  }
  // Key to wire: one key typed, until it comes out at the device end.
  std::optional<Nanos> key_to_wire(char key) {
    const Nanos t0 = now_ns();
    if (write(screen_, &key, 1) != 1) die("key write");
    return wait_for(dev_, key, t0, false);
  }

  // Writes `data` at the device end at `bytes_per_s` (0: as fast as it is taken) while
  // draining the screen; returns when all is written or `stop_at` passes. Returns bytes written.
  // `chunk` > 0: the device writes only whole chunks of that size (as a USB adapter hands
  // the kernel a frame), else whatever is due at each poll. `probes`: the time of each
  // kProbe's write is recorded, and `seen` gets the wire-to-screen time of each shown.
  std::size_t feed(const std::string& data, double bytes_per_s, Nanos stop_at, std::size_t offset = 0,
                   std::size_t chunk = 0, std::vector<Nanos>* probes = nullptr, std::vector<Nanos>* seen = nullptr,
                   std::vector<Nanos>* wire = nullptr, Nanos char_time = 0) {
    const Nanos t0 = now_ns();
    std::size_t sent = offset;
    std::size_t probe_at = offset, shown = 0;
    Nanos on_wire = 0;  // when the last byte written would have ended on a wire
    for (;;) {
      const bool writing = sent < data.size() && now_ns() < stop_at;
      if (!writing && (!probes || shown >= probes->size() || now_ns() >= stop_at + 1'000'000'000LL)) break;
      std::size_t due = data.size();
      if (bytes_per_s > 0) {
        due = offset + static_cast<std::size_t>((now_ns() - t0) * 1e-9 * bytes_per_s) + 1;
        due = std::min(due, data.size());
      }
      if (chunk > 0 && due < data.size()) due = sent + (due - std::min(due, sent)) / chunk * chunk;
      if (writing && due > sent) {
        const Nanos at = now_ns();
        const ssize_t n = write(dev_, data.data() + sent, std::min<std::size_t>(due - sent, 65536));
        if (n > 0) sent += static_cast<std::size_t>(n);
        if (probes) {
          for (; probe_at < sent; ++probe_at) {
            // A wire carries a byte no sooner than a character time after the one before.
            on_wire = std::max(at, on_wire + char_time);
            if (data[probe_at] == kProbe) {
              probes->push_back(at);
              if (wire) wire->push_back(on_wire);
            }
          }
        }
      }
      pollfd p[2] = {{screen_, POLLIN, 0}, {dev_, static_cast<short>(due > sent ? POLLOUT : 0), 0}};
      if (poll(p, 2, 1) > 0 && (p[0].revents & POLLIN)) {
        char buf[65536];
        const ssize_t n = read(screen_, buf, sizeof buf);
        if (probes && seen && n > 0) {
          const Nanos at = now_ns();
          for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == kProbe && shown < probes->size()) {
              seen->push_back(at - (*probes)[shown]);
              if (wire) (*wire)[shown] = at - (*wire)[shown];
              ++shown;
            }
          }
        }
      }
    }
    return sent;
  }

  // Waits for the terminal to end by itself, draining the screen; the time it took, or none.
  std::optional<Nanos> wait_exit(Nanos limit) {
    const Nanos t0 = now_ns();
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return now_ns() - t0;
      }
      if (now_ns() - t0 >= limit) return std::nullopt;
      drain(1'000'000);
    }
  }
  void quit() {
    type(quit_keys(term_.kind));
    if (!wait_exit(3'000'000'000LL)) std::fprintf(stderr, "peer_bench: %s did not quit\n", term_.name.c_str());
  }
  long log_size() const {
    struct stat st{};
    return stat(log_path().c_str(), &st) == 0 ? st.st_size : -1;
  }
  // The log as received bytes: com1vask's text log stores a CR LF every 80 characters.
  std::string log_bytes() const {
    std::ifstream f(log_path(), std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::string out;
    out.reserve(s.size());
    for (char c : s)
      if (c != '\r' && c != '\n') out += c;
    return out;
  }
  void log_on() {
    if (!term_.is_com1vask()) return;  // the peers log from the start
    type("\x1b[24~");                // F12
    settle(200'000'000, 2'000'000'000);
  }
  void hex_view() {
    type("\x1bOQ");  // F2
    settle(200'000'000, 2'000'000'000);
  }

 private:
  void start_socat() {
    const std::string dev = dir_ + "/dev", term = dir_ + "/term";
    socat_ = fork();
    if (socat_ < 0) die("fork");
    if (socat_ == 0) {
      const std::string a = "pty,raw,echo=0,link=" + dev, b = "pty,raw,echo=0,link=" + term;
      int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      execlp("socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    struct stat st{};
    for (int i = 0; i < 500 && (stat(dev.c_str(), &st) != 0 || stat(term.c_str(), &st) != 0); ++i) sleep_ns(10'000'000);
    dev_ = open(dev.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (dev_ < 0) die("open " + dev);
  }

  void start_terminal(long rate) {
    const std::string term = dir_ + "/term";
    std::vector<std::string> args;
    if (term_.is_com1vask()) {
      // The program starts at divisor 3: the base that makes it the rate asked for.
      args = {term_.binary, "--port", term, "--baud-base", std::to_string(rate * 3)};
    } else if (term_.kind == Kind::picocom) {
      args = {term_.binary, "-q", "-b", std::to_string(rate), "--logfile", log_path(), term};
    } else if (term_.kind == Kind::tio) {
      args = {term_.binary, "--mute", "-b", std::to_string(rate), "-l", "--log-file", log_path(), term};
    } else {
      args = {term_.binary, "-o", "-c", "off", "-b", std::to_string(rate), "-D", term, "-C", log_path()};
    }
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    pid_ = forkpty(&screen_, nullptr, nullptr, &ws);
    if (pid_ < 0) die("forkpty");
    if (pid_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      setenv("TERM", "xterm", 1);
      unsetenv("COM1VASK_PORT");
      unsetenv("COM1VASK_PRINTER");
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    fcntl(screen_, F_SETFL, fcntl(screen_, F_GETFL) | O_NONBLOCK);
    settle(500'000'000, 10'000'000'000LL);
  }

  std::optional<Nanos> wait_for(int fd, char c, Nanos t0, bool is_screen) {
    const Nanos limit = t0 + 1'000'000'000;
    while (now_ns() < limit) {
      pollfd p[2] = {{fd, POLLIN, 0}, {screen_, POLLIN, 0}};
      const nfds_t n = is_screen ? 1 : 2;
      if (poll(p, n, 100) <= 0) continue;
      char buf[4096];
      if (p[0].revents & POLLIN) {
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got > 0 && std::memchr(buf, c, static_cast<std::size_t>(got))) return now_ns() - t0;
      }
      if (!is_screen && (p[1].revents & POLLIN)) (void)!read(screen_, buf, sizeof buf);
    }
    return std::nullopt;
  }

  Terminal term_;
  std::string dir_;
  pid_t socat_ = -1;
  pid_t pid_ = -1;
  int dev_ = -1;
  int screen_ = -1;
};

double percentile(std::vector<Nanos> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size())));
  return static_cast<double>(v[i]) / 1e6;
}

struct Options {
  std::string com1vask;
  std::string picocom = "picocom";
  int samples = 100;
  double idle_s = 10;
  std::size_t bytes_slow = 256 * 1024;  // at 115200 bit/s and below
  std::size_t bytes_fast = 2 * 1024 * 1024;
  double flood_s = 60;
  bool only_flood = false;
  long only_stream = 0;       // > 0: latency while streaming at this rate, com1vask and picocom only
  bool hex = false;           // --only-rate: the HEX view
  bool peers = true;          // tio and minicom too, when installed
  std::size_t chunk = 0;      // > 0: device writes of this many bytes
  double stream_s = 5;        // length of the streaming-latency runs
  long only_rate = 0;  // > 0: com1vask's paced throughput at this rate alone (for profiling)
};

void latency_and_idle(const Terminal& t, const Options& o) {
  Session s(t, 38400);
  s.settle(300'000'000, 3'000'000'000LL);
  const ProcStat a = proc_stat(s.pid());
  const Nanos t0 = now_ns();
  s.drain(static_cast<Nanos>(o.idle_s * 1e9));
  const double secs = static_cast<double>(now_ns() - t0) / 1e9;
  const ProcStat b = proc_stat(s.pid());
  std::vector<Nanos> w2s, k2w;
  int lost_w2s = 0, lost_k2w = 0;
  unsigned r = 7;
  for (int i = 0; i < o.samples; ++i) {
    r = r * 1103515245u + 12345u;
    s.drain(5'000'000 + (r >> 16) % 10'000'000);
    if (auto d = s.wire_to_screen('#')) w2s.push_back(*d); else ++lost_w2s;
    s.drain(5'000'000 + (r >> 8) % 10'000'000);
    if (auto d = s.key_to_wire('k')) k2w.push_back(*d); else ++lost_k2w;
  }
  std::printf("%-10s idle %5.2f %% CPU, %6.1f wake-ups/s over %.0f s | wire->screen p50 %.3f p99 %.3f ms%s"
              " | key->wire p50 %.3f p99 %.3f ms%s\n",
              t.name.c_str(), (b.cpu_s - a.cpu_s) / secs * 100.0,
              static_cast<double>(b.switches - a.switches) / secs, secs, percentile(w2s, 50), percentile(w2s, 99),
              lost_w2s ? (" (" + std::to_string(lost_w2s) + " not seen)").c_str() : "", percentile(k2w, 50),
              percentile(k2w, 99), lost_k2w ? (" (" + std::to_string(lost_k2w) + " not seen)").c_str() : "");
  std::fflush(stdout);
  s.quit();
}

void throughput(const Terminal& t, long rate, std::size_t bytes, std::size_t chunk, bool hex = false) {
  Session s(t, rate);
  s.log_on();
  if (hex) s.hex_view();
  const std::string data = payload(bytes, static_cast<unsigned>(rate));
  const ProcStat a = proc_stat(s.pid());
  const Nanos t0 = now_ns();
  // A device at that rate, 8N1: rate / 10 characters a second, sent a little slower.
  s.feed(data, 0.98 * static_cast<double>(rate) / 10.0, t0 + 3600'000'000'000LL, 0, chunk);
  const Nanos sent_at = now_ns();
  // The log is complete once it stops growing.
  long last = -2;
  Nanos still_since = now_ns();
  while (now_ns() - still_since < 1'500'000'000LL && now_ns() - sent_at < 60'000'000'000LL) {
    s.drain(100'000'000);
    const long size = s.log_size();
    if (size != last) {
      last = size;
      still_since = now_ns();
    }
  }
  const ProcStat b = proc_stat(s.pid());
  const double secs = static_cast<double>(sent_at - t0) / 1e9;
  s.quit();
  const std::string log = s.log_bytes();
  std::size_t same = 0;
  while (same < log.size() && same < data.size() && log[same] == data[same]) ++same;
  const long lost = static_cast<long>(data.size()) - static_cast<long>(log.size());
  const std::string differs = "LOG DIFFERS from byte " + std::to_string(same);
  const double line_s = static_cast<double>(bytes) * 10.0 / static_cast<double>(rate);
  std::printf("%-10s %-4s %7ld bit/s %8zu B in %6.2f s (line %.2f s): lost %ld, %s, CPU %.3f s/MB, peak RSS %ld KiB\n",
              t.name.c_str(), hex ? "HEX" : "", rate, data.size(), secs, line_s, lost, same == data.size() && log.size() == data.size() ? "log == sent" : differs.c_str(),
              (b.cpu_s - a.cpu_s) / (static_cast<double>(bytes) / 1e6), b.hwm_kb);
  std::fflush(stdout);
}

// Wire-to-screen latency while a paced stream flows: a probe byte every 10 ms inside the
// stream, timed from the device write that carried it to the screen read that showed it.
void stream_latency(const Terminal& t, long rate, double seconds, std::size_t chunk) {
  Session s(t, rate);
  const double bytes_per_s = 0.98 * static_cast<double>(rate) / 10.0;
  std::string data = payload(static_cast<std::size_t>(bytes_per_s * seconds), 3);
  const std::size_t every = std::max<std::size_t>(1, static_cast<std::size_t>(bytes_per_s / 100));
  for (std::size_t i = every / 2; i < data.size(); i += every) data[i] = kProbe;
  std::vector<Nanos> probes, seen, wire;
  const ProcStat a = proc_stat(s.pid());
  s.feed(data, bytes_per_s, now_ns() + 3600'000'000'000LL, 0, chunk, &probes, &seen, &wire, 10'000'000'000LL / rate);
  const ProcStat b = proc_stat(s.pid());
  wire.resize(seen.size());
  // From the write, and from when the probe would have ended on a wire: a harness that
  // fell behind writes a burst, which a wire (and a UART paced like one) spreads out.
  std::printf("%-10s stream %7ld bit/s: wire->screen p50 %.3f p99 %.3f max %.3f ms (from the wire's time p50 %.3f p99 %.3f),"
              " %zu of %zu probes seen; CPU %.3f s/MB\n",
              t.name.c_str(), rate, percentile(seen, 50), percentile(seen, 99), percentile(seen, 100), percentile(wire, 50),
              percentile(wire, 99), seen.size(), probes.size(), (b.cpu_s - a.cpu_s) / (static_cast<double>(data.size()) / 1e6));
  std::fflush(stdout);
  s.quit();
}

// An unpaced flood: the device end writes as fast as the terminal takes it.
void flood(const Terminal& t, long rate, double seconds, bool by_signal) {
  Session s(t, rate);
  s.log_on();
  const std::string data = payload(64 * 1024 * 1024, 99);
  const Nanos t0 = now_ns();
  const ProcStat start = proc_stat(s.pid());
  long rss_max = start.rss_kb, rss_after1s = -1;
  std::size_t sent = 0;
  while (now_ns() - t0 < static_cast<Nanos>(seconds * 1e9)) {
    sent = s.feed(data, 0, now_ns() + 1'000'000'000LL, sent);
    const ProcStat p = proc_stat(s.pid());
    if (rss_after1s < 0) rss_after1s = p.rss_kb;
    rss_max = std::max(rss_max, p.rss_kb);
  }
  const ProcStat before_end = proc_stat(s.pid());
  const Nanos end_asked = now_ns();
  if (by_signal) kill(s.pid(), SIGTERM);
  else s.type(quit_keys(t.kind));
  // The flood goes on while the terminal ends.
  std::optional<Nanos> ended;
  while (now_ns() - end_asked < 5'000'000'000LL) {
    sent = s.feed(data, 0, now_ns() + 20'000'000, sent);
    if (s.wait_exit(0)) {
      ended = now_ns() - end_asked;
      break;
    }
  }
  const std::string log = s.log_bytes();
  const bool prefix = log.size() <= data.size() && std::equal(log.begin(), log.end(), data.begin());
  std::printf("%-10s flood %ld bit/s %.0f s, end by %s: ended in %s, RSS %ld KiB at 1 s, max %ld, last %ld;"
              " log %zu B, %s; CPU %.1f s\n",
              t.name.c_str(), rate, seconds, by_signal ? "SIGTERM" : (t.is_com1vask() ? "ESC" : "C-a C-x"),
              ended ? (std::to_string(*ended / 1'000'000) + " ms").c_str() : "NOT WITHIN 5 s", rss_after1s, rss_max,
              before_end.rss_kb, log.size(), prefix ? "a prefix of what was sent" : "NOT A PREFIX",
              before_end.cpu_s - start.cpu_s);
  std::fflush(stdout);
}

// The full path of `name` on PATH, or empty.
std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string full = dir + "/" + name;
    if (access(full.c_str(), X_OK) == 0) return full;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--com1vask") o.com1vask = next();
    else if (a == "--picocom") o.picocom = next();
    else if (a == "--samples") o.samples = std::stoi(next());
    else if (a == "--idle") o.idle_s = std::stod(next());
    else if (a == "--bytes") o.bytes_fast = std::stoul(next());
    else if (a == "--bytes-slow") o.bytes_slow = std::stoul(next());
    else if (a == "--flood") o.flood_s = std::stod(next());
    else if (a == "--only-flood") o.only_flood = true;
    else if (a == "--only-rate") o.only_rate = std::stol(next());
    else if (a == "--chunk") o.chunk = std::stoul(next());
    else if (a == "--only-stream") o.only_stream = std::stol(next());
    else if (a == "--stream") o.stream_s = std::stod(next());
    else if (a == "--hex") o.hex = true;
    else if (a == "--no-peers") o.peers = false;
    else {
      std::fprintf(stderr,
                   "usage: peer_bench --com1vask BINARY [--picocom BINARY] [--samples N] [--idle S]\n"
                   "                  [--bytes N] [--bytes-slow N] [--flood S] [--only-flood]\n"
                   "                  [--only-rate RATE [--hex]] [--only-stream RATE] [--chunk BYTES] [--stream S] [--no-peers]\n");
      return 2;
    }
  }
  if (o.com1vask.empty()) {
    std::fprintf(stderr, "peer_bench: --com1vask BINARY is needed\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  // The terminals start in their own directory (their logs go there).
  for (std::string* path : {&o.com1vask, &o.picocom}) {
    if (path->find('/') == std::string::npos) continue;
    if (char* full = realpath(path->c_str(), nullptr)) {
      *path = full;
      std::free(full);
    }
  }
  std::vector<Terminal> terminals = {{"com1vask", o.com1vask, Kind::com1vask}, {"picocom", o.picocom, Kind::picocom}};
  if (o.peers) {
    if (!on_path("tio").empty()) terminals.push_back({"tio", on_path("tio"), Kind::tio});
    if (!on_path("minicom").empty()) terminals.push_back({"minicom", on_path("minicom"), Kind::minicom});
  }
  auto bytes_at = [&](long rate) { return rate <= 115200 ? o.bytes_slow : o.bytes_fast; };
  if (o.only_rate > 0) {
    throughput(terminals[0], o.only_rate, bytes_at(o.only_rate), o.chunk, o.hex);
    return 0;
  }
  if (o.only_stream > 0) {
    for (int i = 0; i < 2; ++i) stream_latency(terminals[i], o.only_stream, o.stream_s, o.chunk);
    return 0;
  }
  if (o.only_flood) {
    flood(terminals[0], 3000000, o.flood_s, false);
    flood(terminals[0], 3000000, std::min(o.flood_s, 10.0), true);
    return 0;
  }
  std::printf("== idle and latency (38400 bit/s, %d samples each way) ==\n", o.samples);
  for (const Terminal& t : terminals) latency_and_idle(t, o);
  std::printf("== paced throughput, log on%s ==\n",
              o.chunk ? (", device writes of " + std::to_string(o.chunk) + " B").c_str() : "");
  for (long rate : {115200L, 921600L, 3000000L}) {
    for (const Terminal& t : terminals) throughput(t, rate, bytes_at(rate), o.chunk);
    throughput(terminals[0], rate, bytes_at(rate), o.chunk, true);
  }
  std::printf("== wire to screen while a stream flows ==\n");
  for (long rate : {115200L, 921600L, 3000000L})
    for (const Terminal& t : terminals) stream_latency(t, rate, o.stream_s, o.chunk);
  std::printf("== unpaced flood, log on ==\n");
  for (const Terminal& t : terminals) flood(t, 3000000, o.flood_s, false);
  flood(terminals[0], 3000000, std::min(o.flood_s, 10.0), true);
  return 0;
}
