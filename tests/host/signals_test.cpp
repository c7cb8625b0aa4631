// What the crash path puts back, run as the handler runs it: the port's settings, the
// console's, and the files' buffered bytes (each without the rest of the process); and
// which SIGPIPE ends the run.
#include "platform/host/system/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/host/link/tty/termios_line.h"
#include "support/pty_pair.h"

namespace com1vask::host {
namespace {

class CrashRestore : public ::testing::Test {
 protected:
  com1vask::testing::PtyPair pty_;
  const int master_ = pty_.master(), slave_ = pty_.slave();
};

bool same(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && cfgetospeed(&a) == cfgetospeed(&b);
}

TEST_F(CrashRestore, TheCrashPathPutsThePortsSettingsBack) {
  termios before{};
  ASSERT_EQ(tcgetattr(slave_, &before), 0);
  std::string error;
  auto line = TermiosLine::take(slave_, error);
  ASSERT_TRUE(line) << error;
  ASSERT_EQ(line->make_raw(), "");
  termios raw{};
  tcgetattr(slave_, &raw);
  ASSERT_FALSE(same(raw, before));
  restore_for_crash();
  termios after{};
  tcgetattr(slave_, &after);
  EXPECT_TRUE(same(after, before));
  line.reset();  // the line's end takes its settings away from the crash path
  cfmakeraw(&raw);
  tcsetattr(slave_, TCSANOW, &raw);
  restore_for_crash();
  tcgetattr(slave_, &after);
  EXPECT_TRUE(same(after, raw)) << "a port no longer held was changed";
}

TEST_F(CrashRestore, TheCrashPathPutsTheConsolesOwnSettingsBackNotTheRawOnes) {
  termios saved{};
  ASSERT_EQ(tcgetattr(slave_, &saved), 0);
  termios raw = saved;
  cfmakeraw(&raw);
  tcsetattr(slave_, TCSANOW, &raw);
  set_console_modes(slave_, &saved, &raw);
  const int out = dup(STDOUT_FILENO);
  dup2(slave_, STDOUT_FILENO);  // the reset sequence goes to the console, not the test's log
  restore_for_crash();
  dup2(out, STDOUT_FILENO);
  close(out);
  set_console_modes(-1, nullptr, nullptr);
  termios after{};
  tcgetattr(slave_, &after);
  EXPECT_TRUE(same(after, saved));
  char buffer[64] = {};
  const ssize_t n = read(master_, buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  EXPECT_NE(std::string(buffer, static_cast<std::size_t>(n)).find("\x1B[0m"), std::string::npos);
}

// A write into a pipe nobody reads (a printer command that ended) fails with EPIPE and the
// run goes on; a SIGPIPE another process sends ends it as SIGTERM does.
TEST(EndSignals, OnlyASigpipeFromAnotherProcessEndsTheRun) {
  reset_signal_flags();
  {
    SignalWatch watch;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    EXPECT_EQ(::write(fds[1], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(fds[1]);
    EXPECT_EQ(termination_signal(), 0) << "our own write's SIGPIPE ended the run";
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
      ::kill(parent, SIGPIPE);
      ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    for (int i = 0; i < 100 && termination_signal() == 0; ++i) ::usleep(1000);
    EXPECT_EQ(termination_signal(), SIGPIPE);
  }
  reset_signal_flags();
}

}  // namespace
}  // namespace com1vask::host
