#include "shell_run.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace peer_bench {

namespace {

constexpr std::size_t kLine = 64;
constexpr long kRingRoom = 16383;  // bytes that may wait in the program's ring

// Line k: "<" k in 8 digits ">", letters, CR LF: 64 bytes, its number findable on the screen.
std::string line(std::size_t k) {
  char head[16];
  std::snprintf(head, sizeof head, "<%08zu>", k);
  std::string s = head;
  for (std::size_t i = s.size(); i < kLine - 2; ++i) s += static_cast<char>('a' + (k + i) % 26);
  return s + "\r\n";
}

std::string without_line_ends(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

}  // namespace

ShellResult shell_run(const Terminal& t, double shell_s) {
  // A line at 115200 (a UART), so the ring's rule applies when the line outruns the program.
  Session s(t, {115200, false, t.knows_pace ? std::vector<std::string>{"--pace", "line"} : std::vector<std::string>{}});
  s.log_on();
  const double bytes_per_s = 0.98 * 11520;
  const double before_s = 1, after_s = 3;
  const std::size_t lines = static_cast<std::size_t>((before_s + shell_s + after_s) * bytes_per_s / kLine);
  std::string data;
  for (std::size_t k = 0; k < lines; ++k) data += line(k);
  const Nanos t0 = now_ns();
  const Nanos shell_at = t0 + static_cast<Nanos>(before_s * 1e9);
  const Nanos exit_at = shell_at + static_cast<Nanos>(shell_s * 1e9);
  bool shell_typed = false, exit_typed = false;
  std::size_t sent = 0, sent_at_shell = 0, sent_at_exit = 0;
  long newest_at_exit = -1, newest_shown = -1;
  std::string tail;  // the screen's last bytes, for a number split across reads
  ShellResult r;
  char buf[65536];
  // Until the last line shows, or 10 s after it was written.
  const Nanos end = t0 + static_cast<Nanos>((before_s + shell_s + after_s + 10) * 1e9);
  while (now_ns() < end && newest_shown < static_cast<long>(lines) - 1) {
    const Nanos now = now_ns();
    if (!shell_typed && now >= shell_at) {
      s.type("\x1b[24;2~");  // Shift-F12
      shell_typed = true;
      sent_at_shell = sent;
    }
    if (!exit_typed && now >= exit_at) {
      s.type("exit\r");
      exit_typed = true;
      sent_at_exit = sent;
      newest_at_exit = static_cast<long>(sent / kLine) - 1;
    }
    const std::size_t due = std::min(data.size(), static_cast<std::size_t>(static_cast<double>(now - t0) / 1e9 * bytes_per_s) / kLine * kLine);
    if (due > sent) {
      const ssize_t w = write(s.device(), data.data() + sent, due - sent);
      if (w > 0) sent += static_cast<std::size_t>(w);
    }
    for (ssize_t n; (n = read(s.screen(), buf, sizeof buf)) > 0;) {
      tail.append(buf, static_cast<std::size_t>(n));
      for (std::size_t at = 0; (at = tail.find('<', at)) != std::string::npos && at + 10 <= tail.size(); ++at) {
        if (tail[at + 9] != '>') continue;
        const long k = std::strtol(tail.c_str() + at + 1, nullptr, 10);
        newest_shown = std::max(newest_shown, k);
        if (exit_typed && r.newest_ns < 0 && newest_shown >= newest_at_exit) r.newest_ns = static_cast<double>(now_ns() - exit_at);
      }
      if (tail.size() > 16) tail.erase(0, tail.size() - 16);
    }
    pollfd p{s.screen(), POLLIN, 0};
    poll(&p, 1, 1);
  }
  s.quit();
  r.written_in_shell = static_cast<long>(sent_at_exit - sent_at_shell);
  r.expected_gap = std::max(0L, r.written_in_shell - kRingRoom);
  const std::string sent_bytes = without_line_ends(data.substr(0, sent));
  const std::string log = s.log_bytes();
  // The log against what was sent: runs of bytes missing from it, each found again by the
  // next 62 bytes the log holds.
  std::size_t in_log = 0, in_sent = 0;
  int gaps = 0;
  r.gap = 0;
  bool whole = true;
  for (;;) {
    while (in_log < log.size() && in_sent < sent_bytes.size() && log[in_log] == sent_bytes[in_sent]) ++in_log, ++in_sent;
    if (in_log == log.size()) {
      r.gap += static_cast<long>(sent_bytes.size() - in_sent);
      if (in_sent < sent_bytes.size()) ++gaps;
      break;
    }
    const std::size_t b = sent_bytes.find(log.substr(in_log, 62), in_sent);
    if (b == std::string::npos) {
      whole = false;  // bytes in the log that were never sent there
      break;
    }
    r.gap += static_cast<long>(b - in_sent);
    ++gaps;
    in_sent = b;
  }
  r.gaps = gaps;
  r.one_gap = whole && gaps <= 1;
  std::printf("  %-18s shell %.0f s at 115200: newest line shown %s after exit; %ld B written in the shell, log %s%ld B"
              " (the rule drops %ld)\n",
              t.label.c_str(), shell_s, r.newest_ns < 0 ? "NEVER" : (std::to_string(static_cast<long>(r.newest_ns / 1e6)) + " ms").c_str(),
              r.written_in_shell, r.one_gap ? "whole but for one run of " : ("NOT WHOLE (" + std::to_string(r.gaps) + " runs missing) ").c_str(), r.gap, r.expected_gap);
  std::fflush(stdout);
  return r;
}

}  // namespace peer_bench
