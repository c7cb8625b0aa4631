#include "feed.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace peer_bench {

std::string payload(std::size_t n, unsigned seed) {
  std::string s(n, ' ');
  unsigned x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(0x21 + (x >> 16) % 0x5D);  // '!'..'}'
  }
  return s;
}

std::string binary_payload(std::size_t n, unsigned seed) {
  std::string s(n, ' ');
  unsigned x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    unsigned v = (x >> 16) % 255;
    if (v >= static_cast<unsigned char>(kProbe)) ++v;
    s[i] = static_cast<char>(v);
  }
  return s;
}

void place_probes(std::string& data, double bytes_per_s, std::size_t chunk, double every_s) {
  if (data.empty()) return;
  std::size_t every = std::max<std::size_t>(1, static_cast<std::size_t>(bytes_per_s * every_s));
  every = std::max(chunk, (every + chunk - 1) / chunk * chunk);
  for (std::size_t end = every; end <= data.size(); end += every) data[end - 1] = kProbe;
  data.back() = kProbe;
}

namespace {

void wait_for(int screen, int device, bool want_out, Nanos wait) {
  pollfd p[2] = {{screen, POLLIN, 0}, {device, static_cast<short>(want_out ? POLLOUT : 0), 0}};
  wait = std::max<Nanos>(wait, 0);
  const timespec t{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
  ppoll(p, want_out ? 2 : 1, &t, nullptr);
}

}  // namespace

FeedResult feed(Session& s, const std::string& data, const FeedPlan& plan) {
  FeedResult r;
  std::vector<Nanos> written;  // when each probe was written
  const std::size_t chunk = std::max<std::size_t>(plan.chunk, 1);
  const Nanos t0 = now_ns();
  r.started = t0;
  // When the write ending at byte `end` is due: its last byte has come off the line.
  auto paced = [&](std::size_t end) {
    return plan.bytes_per_s > 0 ? t0 + static_cast<Nanos>(static_cast<double>(end) / plan.bytes_per_s * 1e9) : t0;
  };
  // The line is busy with the last write's bytes until then.
  Nanos line_free = t0;
  auto due = [&](std::size_t end) { return std::max(paced(end), line_free); };
  Nanos news = t0;  // the last write or probe shown
  char buf[65536];
  for (;;) {
    bool blocked = false;
    const bool stop = plan.limit > 0 && now_ns() - t0 >= plan.limit;
    // Write what is due; a backlog of small writes yields to the screen now and then.
    for (int writes = 0; r.sent < data.size() && !stop && writes < 64; ++writes) {
      const std::size_t n = std::min(chunk, data.size() - r.sent);
      const Nanos now = now_ns();
      if (now < due(r.sent + n)) break;
      if (plan.bytes_per_s > 0) r.late_max = std::max(r.late_max, now - paced(r.sent + n));
      const ssize_t w = write(s.device(), data.data() + r.sent, n);
      if (w <= 0) {
        blocked = true;  // the terminal is not taking them
        break;
      }
      if (plan.line_bytes_per_s > 0)
        line_free = now + static_cast<Nanos>(static_cast<double>(w) / plan.line_bytes_per_s * 1e9);
      for (std::size_t i = r.sent; i < r.sent + static_cast<std::size_t>(w); ++i)
        if (data[i] == kProbe) written.push_back(now);
      r.sent += static_cast<std::size_t>(w);
      r.last_write = news = now;
    }
    for (;;) {
      const ssize_t n = read(s.screen(), buf, sizeof buf);
      if (n <= 0) break;
      const Nanos at = now_ns();
      for (const char* p = buf; (p = static_cast<const char*>(std::memchr(p, kProbe, static_cast<std::size_t>(buf + n - p))));
           ++p) {
        if (r.shown.size() < written.size()) {
          r.shown.push_back(at - written[r.shown.size()]);
          r.last_shown = news = at;
        }
      }
    }
    const bool done_writing = r.sent == data.size() || stop;
    if (done_writing && (r.shown.size() >= written.size() || now_ns() - news > plan.tail)) break;
    if (!done_writing && !blocked && plan.bytes_per_s > 0) {
      const Nanos now = now_ns();
      const Nanos wait = due(r.sent + std::min(chunk, data.size() - r.sent)) - now;
      // Short waits spin on the clock (a sleep's wake-up comes tens of microseconds late, and
      // a system call per turn would keep the harness from the pace of 1-byte writes at
      // 3 Mbit/s); the screen is read again at least every 10 us meanwhile.
      if (wait > 80'000) {
        wait_for(s.screen(), s.device(), false, wait - 40'000);
      } else {
        const Nanos until = now + std::min<Nanos>(wait, 10'000);
        while (now_ns() < until) {
        }
      }
    } else if (done_writing) {
      wait_for(s.screen(), s.device(), false, 10'000'000);
    } else {
      wait_for(s.screen(), s.device(), blocked, blocked ? 10'000'000 : 0);
    }
  }
  r.probes = written.size();
  return r;
}

}  // namespace peer_bench
