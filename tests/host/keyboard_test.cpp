// The keyboard on a descriptor that is no terminal: a pipe's keys are read in bounded
// steps, and its end is seen only after every key before it was read.
#include "platform/host/terminal/keyboard.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/test_pc.h"

namespace com1vask::host {
namespace {

TEST(Keyboard, APipeIsReadNoFurtherThanTheQueueHoldsAndEndsAfterItsLastKey) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  const std::size_t total = 3 * TerminalKeyboard::kQueueLimit + 100;
  std::string written;
  for (std::size_t i = 0; i < total; ++i) written.push_back(static_cast<char>('a' + i % 26));
  ASSERT_EQ(::write(fds[1], written.data(), written.size()), static_cast<ssize_t>(written.size()));
  ::close(fds[1]);

  com1vask::testing::FakeClock clock;
  TerminalKeyboard keyboard(fds[0], clock);
  std::string taken;
  for (int round = 0; round < 100 && !keyboard.ended(); ++round) {
    keyboard.read_input();
    EXPECT_FALSE(keyboard.ended() && taken.size() + 1 < total) << "the end came before the keys";
    std::size_t queued = 0;
    while (keyboard.has_byte()) {
      taken.push_back(static_cast<char>(keyboard.take_byte()));
      ++queued;
    }
    // A read of at most 256 bytes may pass the limit once.
    EXPECT_LE(queued, TerminalKeyboard::kQueueLimit + 256);
  }
  EXPECT_TRUE(keyboard.ended());
  EXPECT_EQ(taken, written);
  ::close(fds[0]);
}

}  // namespace
}  // namespace com1vask::host
