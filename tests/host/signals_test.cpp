// What the crash path puts back, run as the handler runs it: the port's settings, the
// console's, and the files' buffered bytes (each without the rest of the process).
#include "platform/host/system/signals.h"

#include <gtest/gtest.h>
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

}  // namespace
}  // namespace com1vask::host
