/*
 * Runs a terminal program between two pseudo-terminals and collects what it shows and logs. The
 * constructor makes a scratch directory and the device pair; start then forks the program on the
 * screen pair, waits for its output to pause and empties the device line. From then on the waiting
 * methods read the screen through drain, so the program's output keeps flowing meanwhile. pid_
 * goes back to -1 once the child is reaped, and signal, wait_exit and the destructor go by that.
 */
#include "session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace peer_bench {

namespace {

// Call it right after the failed call: errno supplies the cause.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::vector<std::string> arguments(const Terminal& t, const std::string& port, const std::string& log, long rate) {
  const std::string r = std::to_string(rate);
  switch (t.kind) {
    case Kind::com1vask:
      if (rate == 0) return {t.binary, "--port", port};
      return {t.binary, "--port", port, "-b", r};
    case Kind::picocom:
      if (rate == 0) return {t.binary, "-q", "--logfile", log, port};
      return {t.binary, "-q", "-b", r, "--logfile", log, port};
    case Kind::tio:
      if (rate == 0) return {t.binary, "--mute", "-l", "--log-file", log, port};
      return {t.binary, "--mute", "-b", r, "-l", "--log-file", log, port};
    case Kind::minicom:
      if (rate == 0) return {t.binary, "-o", "-c", "off", "-D", port, "-C", log};
      return {t.binary, "-o", "-c", "off", "-b", r, "-D", port, "-C", log};
  }
  return {};
}

std::string log_name(const Terminal& t) { return t.is_com1vask() ? "COM1VASK.LOG" : "peer.log"; }

}  // namespace

// The hex escapes end at x and q because these are not hex digits; a letter from a to f there
// would be taken into the escape.
const char* quit_keys(Kind k) {
  switch (k) {
    case Kind::com1vask: return "\x1b";
    case Kind::picocom: return "\x01\x18";  // C-a C-x
    case Kind::tio: return "\x14q";         // C-t q
    case Kind::minicom: return "\x01x\r";   // C-a x, then Yes
  }
  return "";
}

Session::Session(const Terminal& t, const Setup& setup) : term_(t) {
  char tmpl[] = "/tmp/peer_bench.XXXXXX";
  if (!mkdtemp(tmpl)) fail("mkdtemp");
  dir_ = tmpl;
  char name[256];
  termios raw{};
  // Raw before the program opens it, so the line neither echoes the device's bytes nor rewrites
  // line ends.
  cfmakeraw(&raw);
  if (openpty(&dev_, &port_fd_, name, &raw, nullptr) != 0) fail("openpty");
  port_ = name;
  // The loop that empties dev_ at the end of start needs this: read must fail when nothing is
  // left, not block.
  set_nonblocking(dev_);
  start(setup);
}

Session::~Session() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {dev_, port_fd_, screen_})
    if (fd >= 0) close(fd);
  std::system(("rm -rf '" + dir_ + "'").c_str());
}

void Session::start(const Setup& setup) {
  std::vector<std::string> args = arguments(term_, port_, dir_ + "/" + log_name(term_), setup.rate);
  if (term_.is_com1vask()) args.insert(args.end(), setup.extra.begin(), setup.extra.end());
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  // Taken before the fork, so the startup time includes fork and exec.
  const Nanos forked = now_ns();
  pid_ = forkpty(&screen_, nullptr, nullptr, &ws);
  if (pid_ < 0) fail("forkpty");
  if (pid_ == 0) {
    // The child leaves by _exit, which skips exit handlers and does not flush stdio buffers copied
    // from the parent.
    if (chdir(dir_.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm", 1);
    unsetenv("COM1VASK_PORT");
    unsetenv("COM1VASK_PRINTER");
    setenv("SHELL", "/bin/sh", 1);  // the child shell a run may start
    std::vector<char*> argv;
    // argv points into the strings of args, which must stay unchanged until execv.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  set_nonblocking(screen_);
  if (setup.time_start) {
    // A probe every 100 us until one shows: what a device already talking sees.
    const Nanos limit = forked + 5'000'000'000LL;
    Nanos next = 0;
    char buf[65536];
    while (!startup_ && now_ns() < limit) {
      if (now_ns() >= next) {
        (void)!write(dev_, &kProbe, 1);
        next = now_ns() + 100'000;
      }
      pollfd p{screen_, POLLIN, 0};
      const timespec wait{0, 50'000};
      if (ppoll(&p, 1, &wait, nullptr) <= 0) continue;
      const ssize_t n = read(screen_, buf, sizeof buf);
      if (n <= 0) break;
      if (std::memchr(buf, kProbe, static_cast<std::size_t>(n))) startup_ = now_ns() - forked;
    }
  }
  std::string shown;
  const Nanos end = now_ns() + 10'000'000'000LL;
  // Each drain collects for a whole 150 ms window, and the first empty window ends the loop:
  // output that stops at 400 ms lets it go on at about 600 ms.
  for (std::string got; now_ns() < end && !(got = drain(150'000'000)).empty();) shown += got;
  // A terminal that refuses its arguments closes the screen and ends a moment later.
  if (wait_exit(screen_closed_ ? 1'000'000'000 : 0)) {
    shown = shown.substr(0, 200);
    while (!shown.empty() && std::isspace(static_cast<unsigned char>(shown.back()))) shown.pop_back();
    throw StartFailed(term_.label + " ended at start: " + shown);
  }
  tcflush(port_fd_, TCIOFLUSH);  // what the probes left behind either way
  char buf[4096];
  // Empties the other end too: bytes already waiting for the device.
  while (read(dev_, buf, sizeof buf) > 0) {
  }
}

// The deadline is set once, so arriving output does not extend it. A wait of 0 still does one poll
// and, if something is there, one read.
std::string Session::drain(Nanos wait) {
  std::string got;
  const Nanos end = now_ns() + wait;
  for (;;) {
    const Nanos left = std::max<Nanos>(end - now_ns(), 0);
    pollfd p{screen_, POLLIN, 0};
    const timespec t{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
    if (ppoll(&p, 1, &t, nullptr) <= 0) break;
    char buf[65536];
    const ssize_t n = read(screen_, buf, sizeof buf);
    if (n <= 0) {
      // On Linux a pty master reads EIO once the other side is closed; EAGAIN only means nothing
      // to read now.
      screen_closed_ = n == 0 || errno == EIO;
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
    // Without this, steady output would hold the loop past its deadline, as a zero timeout still
    // reports waiting data.
    if (left == 0) break;
  }
  return got;
}

// The limit is checked only between drains, so 150 ms of quiet with a 2 s limit can take about
// 2.15 s.
void Session::settle(Nanos quiet, Nanos limit) {
  const Nanos end = now_ns() + limit;
  while (now_ns() < end)
    if (drain(quiet).empty()) return;
}

void Session::type(std::string_view keys) {
  if (write(screen_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) fail("typing");
}

void Session::log_on() {
  if (!term_.is_com1vask()) return;
  type("\x1b[24~");  // F12
  settle(150'000'000, 2'000'000'000);
}

void Session::hex_view() {
  type("\x1bOQ");  // F2
  settle(150'000'000, 2'000'000'000);
}

// Checks the child before the time, so a limit of 0 is a single look. A child reaped earlier gives
// 0, which still counts as ended because callers test for a value.
std::optional<Nanos> Session::wait_exit(Nanos limit) {
  const Nanos t0 = now_ns();
  for (;;) {
    if (pid_ < 0) return 0;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return now_ns() - t0;
    }
    if (now_ns() - t0 >= limit) return std::nullopt;
    // Serves as the pause between checks and keeps the program from blocking on a full screen pty
    // while it ends.
    drain(500'000);
  }
}

bool Session::quit() {
  type(quit_keys(term_.kind));
  if (wait_exit(3'000'000'000LL)) return true;
  std::fprintf(stderr, "peer_bench: %s did not quit within 3 s\n", term_.label.c_str());
  return false;
}

void Session::signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

// Drops every CR and LF, also those the device sent, so the sent data needs the same treatment
// before comparing. A log that cannot be opened gives an empty string.
std::string Session::log_bytes() const {
  std::ifstream f(dir_ + "/" + log_name(term_), std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

}  // namespace peer_bench
