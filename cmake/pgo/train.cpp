// The training run of the profile-guided Release build: runs an instrumented com1vask on
// pseudo-terminals (one for its port, one for its screen) as a user would, so that its profile
// shows where a received byte's time goes: streams at 115200, 921600 and 3 Mbit/s, at line pace
// and free, written 1, 64 and 1024 bytes at a time at the line's rate, in the Normal and the HEX
// view, the log on, a few keys typed, then ESC. The profile is written when each run exits.
//
//   com1vask_pgo_train BINARY FOLDER [SECONDS]
//
// FOLDER holds each run's log and is its home (no configuration file of the user's is read).
// The whole training is bounded by SECONDS (default 60): past it, the run is killed and the
// training fails. Exit status 0 only if every run started, showed its screen and ended by
// itself with status 0.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Nanos = long long;

Nanos now_ns() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<Nanos>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

struct Failed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Nanos g_deadline = 0;

// One com1vask run: its port's device end, its screen, its process.
class Run {
 public:
  Run(const std::string& binary, const std::string& folder, long rate, const char* pace) {
    termios raw{};
    cfmakeraw(&raw);
    char name[256];
    if (openpty(&dev_, &port_, name, &raw, nullptr) != 0) throw Failed(std::string("openpty: ") + std::strerror(errno));
    fcntl(dev_, F_SETFL, fcntl(dev_, F_GETFL) | O_NONBLOCK);
    const std::string r = std::to_string(rate);
    std::vector<std::string> args = {binary, "--port", name, "-b", r, "--pace", pace, "--log"};
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    pid_ = forkpty(&screen_, nullptr, nullptr, &ws);
    if (pid_ < 0) throw Failed(std::string("forkpty: ") + std::strerror(errno));
    if (pid_ == 0) {
      if (chdir(folder.c_str()) != 0) _exit(126);
      setenv("HOME", folder.c_str(), 1);
      setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
      setenv("TERM", "xterm", 1);
      unsetenv("COM1VASK_PORT");
      unsetenv("COM1VASK_PRINTER");
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    fcntl(screen_, F_SETFL, fcntl(screen_, F_GETFL) | O_NONBLOCK);
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {dev_, port_, screen_})
      if (fd >= 0) close(fd);
  }

  // Reads what the screen and the device get until `until`; returns the screen's bytes.
  std::size_t pump(Nanos until) {
    std::size_t shown = 0;
    char buf[65536];
    for (Nanos t = now_ns(); t < until; t = now_ns()) {
      if (t > g_deadline) throw Failed("the training took longer than its bound");
      pollfd p[2] = {{screen_, POLLIN, 0}, {dev_, POLLIN, 0}};
      const Nanos wait = until - t;
      const timespec ts{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
      if (ppoll(p, 2, &ts, nullptr) <= 0) continue;
      if (p[0].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = read(screen_, buf, sizeof buf);
        if (n > 0) shown += static_cast<std::size_t>(n);
        else if (p[0].revents & POLLHUP) throw Failed("com1vask ended early");
      }
      if (p[1].revents & POLLIN) (void)!read(dev_, buf, sizeof buf);
    }
    return shown;
  }

  void start() {
    const Nanos limit = now_ns() + 5'000'000'000LL;
    while (pump(now_ns() + 20'000'000) == 0)
      if (now_ns() > limit) throw Failed("com1vask showed nothing within 5 s");
    pump(now_ns() + 50'000'000);
  }

  void key(const char* text) {
    if (write(screen_, text, std::strlen(text)) < 0) throw Failed(std::string("write to the screen: ") + std::strerror(errno));
    pump(now_ns() + 30'000'000);
  }

  // Writes `size`-byte packets at 0.98 of the line's rate for `seconds`.
  void stream(long rate, std::size_t size, double seconds) {
    std::string packet;
    static const char text[] = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n";
    while (packet.size() < size) packet += text;
    packet.resize(size);
    const Nanos gap = static_cast<Nanos>(static_cast<double>(size) * 10 / static_cast<double>(rate) / 0.98 * 1e9);
    const Nanos start = now_ns();
    const Nanos end = start + static_cast<Nanos>(seconds * 1e9);
    for (Nanos next = start; next < end; next += gap) {
      std::size_t off = 0;
      while (off < packet.size()) {
        const ssize_t n = write(dev_, packet.data() + off, packet.size() - off);
        if (n > 0) off += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EAGAIN) throw Failed(std::string("write to the port: ") + std::strerror(errno));
        else pump(now_ns() + 100'000);
      }
      pump(next + gap);
    }
    pump(now_ns() + 30'000'000);
  }

  // ESC, then the run must end by itself with status 0.
  void quit() {
    if (write(screen_, "\x1b", 1) != 1) throw Failed("write to the screen failed");
    const Nanos limit = now_ns() + 3'000'000'000LL;
    char buf[4096];
    while (now_ns() < limit) {
      int status = 0;
      const pid_t got = waitpid(pid_, &status, WNOHANG);
      if (got == pid_) {
        pid_ = -1;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw Failed("com1vask ended with status " + std::to_string(status));
        return;
      }
      (void)!read(screen_, buf, sizeof buf);
      usleep(2000);
    }
    throw Failed("com1vask did not end within 3 s of ESC");
  }

 private:
  int dev_ = -1, port_ = -1, screen_ = -1;
  pid_t pid_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s BINARY FOLDER [SECONDS]\n", argv[0]);
    return 2;
  }
  char binary[PATH_MAX];
  if (!realpath(argv[1], binary)) {
    std::fprintf(stderr, "com1vask_pgo_train: %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  const double bound = argc > 3 ? std::atof(argv[3]) : 60.0;
  g_deadline = now_ns() + static_cast<Nanos>(bound * 1e9);
  signal(SIGPIPE, SIG_IGN);
  const Nanos began = now_ns();
  int runs = 0;
  try {
    for (const long rate : {115200L, 921600L, 3000000L}) {
      for (const char* pace : {"line", "free"}) {
        Run run(binary, argv[2], rate, pace);
        run.start();
        for (const std::size_t size : {1, 64, 1024}) {
          run.stream(rate, size, size == 1 ? 0.1 : 0.2);
          run.key("\x1bOQ");  // F2: the HEX view
          run.stream(rate, size, size == 1 ? 0.1 : 0.2);
          run.key("\x1bOQ");  // and back
        }
        run.key("k");
        run.quit();
        ++runs;
      }
    }
  } catch (const Failed& e) {
    std::fprintf(stderr, "com1vask_pgo_train: %s (after %d runs)\n", e.what(), runs);
    return 1;
  }
  std::printf("com1vask_pgo_train: %d runs in %.1f s\n", runs, static_cast<double>(now_ns() - began) / 1e9);
  return 0;
}
