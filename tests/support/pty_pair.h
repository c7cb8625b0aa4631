// A pseudo-terminal pair for tests: the master (non-blocking) is the far end of a line, the
// slave the device a link opens by its name.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "platform/host/system/fd_io.h"
#include "platform/host/link/tty/termios_line.h"

namespace com1vask::testing {

// The terminal's number as /proc/PID/stat's tty_nr field gives it (0 when fstat fails).
inline unsigned long stat_tty_nr(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return 0;
  const unsigned major = ::major(st.st_rdev), minor = ::minor(st.st_rdev);
  return (minor & 0xFFul) | (static_cast<unsigned long>(major) << 8) |
         (static_cast<unsigned long>(minor & ~0xFFu) << 12);
}

class PtyPair {
 public:
  PtyPair() { open(); }
  int master() const { return master_.get(); }
  int slave() const { return slave_.get(); }
  const std::string& name() const { return name_; }
  void close_master() { master_ = host::UniqueFd(); }

  // Everything the far end has received within `wait`.
  std::string read_master(std::size_t want, std::chrono::milliseconds wait = std::chrono::milliseconds{2000}) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
      pollfd p{master(), POLLIN, 0};
      ::poll(&p, 1, 10);
      char buffer[4096];
      const ssize_t n = ::read(master(), buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  void write_master(std::string_view bytes) {
    ASSERT_EQ(::write(master(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  host::TermiosFields far_settings() const {
    auto f = host::read_termios(master());
    EXPECT_TRUE(f);
    return f.value_or(host::TermiosFields{});
  }

 private:
  // A failure here is fatal: a fixture holding the pair does not run its test.
  void open() {
    char name[256] = {};
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0) << "openpty failed";
    master_ = host::UniqueFd(master);
    slave_ = host::UniqueFd(slave);
    name_ = name;
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  host::UniqueFd master_, slave_;
  std::string name_;
};

}  // namespace com1vask::testing
