// A pseudo-terminal that is the controlling terminal of another session, as a shell's is:
// a child process makes a session of its own and opens the slave, then waits until the
// fixture goes away.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/host/system/fd_io.h"

namespace com1vask::testing {

class SessionTerminal {
 public:
  SessionTerminal() {
    char name[256] = {};
    int master = -1, slave = -1;
    EXPECT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    master_ = host::UniqueFd(master);
    ::close(slave);
    name_ = name;
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    child_ = ::fork();
    if (child_ == 0) {
      ::setsid();
      // A session leader opening a terminal without O_NOCTTY makes it its own.
      const int fd = ::open(name, O_RDWR);
      ::ioctl(fd, TIOCSCTTY, 0);
      ::close(ready[0]);
      ::write(ready[1], "r", 1);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
  }
  ~SessionTerminal() {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
  }
  SessionTerminal(const SessionTerminal&) = delete;
  SessionTerminal& operator=(const SessionTerminal&) = delete;

  const std::string& name() const { return name_; }
  int master() const { return master_.get(); }
  pid_t leader() const { return child_; }

 private:
  host::UniqueFd master_;
  std::string name_;
  pid_t child_ = -1;
};

}  // namespace com1vask::testing
