// The keyboard on a pipe, whose keys are read in bounded steps and whose end is seen only
// after every key before it was read, and on a terminal, where a typed ESC discards the
// keys queued ahead of it.
#include "platform/host/terminal/keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/pty_pair.h"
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

// The keyboard on the slave of a pty in raw mode; the test types on the master.
class TypedKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    termios raw{};
    ASSERT_EQ(::tcgetattr(pty_.slave(), &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(pty_.slave(), TCSANOW, &raw), 0);
  }
  // Types `keys` and reads them; a lone ESC at the end settles after its timeout.
  void type(std::string_view keys) {
    pty_.write_master(keys);
    for (int i = 0; i < 50 && !readable(); ++i) ::poll(nullptr, 0, 2);
    keyboard_.read_input();
    clock_.advance(100'000'000);
    keyboard_.read_input();
  }
  bool readable() {
    pollfd p{pty_.slave(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
  std::string take_all() {
    std::string got;
    while (keyboard_.has_byte()) got.push_back(static_cast<char>(keyboard_.take_byte()));
    return got;
  }

  com1vask::testing::PtyPair pty_;
  com1vask::testing::FakeClock clock_;
  TerminalKeyboard keyboard_{pty_.slave(), clock_};
};

TEST_F(TypedKeys, ATypedEscapeTakesItsTurnBehindTheKeysTypedBeforeIt) {
  type("abc");
  EXPECT_EQ(keyboard_.take_byte(), 'a');
  type("def\x1B");
  type("gh\x1B");  // typed after it: behind it; the first ESC is the one that waits
  std::string got;
  while (keyboard_.escape_waiting()) {
    ASSERT_TRUE(keyboard_.has_byte());
    got.push_back(static_cast<char>(keyboard_.take_byte()));
  }
  EXPECT_EQ(got, "bcdef\x1B") << "the keys typed before it went first, in order";
  EXPECT_EQ(take_all(), "gh\x1B");
  EXPECT_EQ(keyboard_.taken(), 10u);
}

TEST_F(TypedKeys, TheScanCodeOfAKeyHalfTakenStaysInFrontOfAnEscapeFirst) {
  type("\x1BOP");  // F1: 00 3B
  EXPECT_EQ(keyboard_.take_byte(), 0x00);
  type("x");
  keyboard_.escape_first();
  EXPECT_EQ(take_all(), "\x3B\x1B");
}

TEST_F(TypedKeys, AnEscapeBehindALongPasteIsSeen) {
  const std::string paste(5 * TerminalKeyboard::kQueueLimit, 'p');
  std::size_t written = 0;
  while (written < paste.size()) {
    const ssize_t n = ::write(pty_.master(), paste.data() + written, paste.size() - written);
    if (n > 0) written += static_cast<std::size_t>(n);
    keyboard_.read_input();
  }
  // The pty hands a write over in the kernel's own time, so the paste may still be coming
  // when the ESC is typed: read on (boundedly) until it is seen.
  pty_.write_master("\x1B");
  for (int i = 0; i < 1000 && !keyboard_.escape_waiting(); ++i) {
    pollfd p{pty_.slave(), POLLIN, 0};
    ::poll(&p, 1, 2);
    keyboard_.read_input();
    clock_.advance(100'000'000);
    keyboard_.read_input();
  }
  EXPECT_TRUE(keyboard_.escape_waiting()) << "not seen behind the paste";
  const std::string got = take_all();
  EXPECT_EQ(got.size(), paste.size() + 1);
  EXPECT_TRUE(got.ends_with("p\x1B"));
}

TEST_F(TypedKeys, AnEscapeFirstIsPutInFrontOfTheKeysNotTaken) {
  type("abc");
  keyboard_.escape_first();
  EXPECT_TRUE(keyboard_.escape_waiting());
  EXPECT_EQ(take_all(), "\x1B");
}

// kbhit answers from the quiet flag without asking: it must never say quiet while a key is
// queued or a typed sequence waits to settle (a key kbhit would not see), and it must say so
// again once everything is taken (or every pass of the program's loop makes a call).
TEST_F(TypedKeys, TheQuietFlagHoldsExactlyWhileNothingIsQueuedOrUnfinished) {
  const bool* quiet = keyboard_.quiet_look();
  ASSERT_NE(quiet, nullptr);
  const auto expect = [&](bool want, const char* after) {
    EXPECT_EQ(*quiet, want) << after;
    EXPECT_EQ(*quiet, !keyboard_.has_queued() && !keyboard_.deadline()) << after;
  };
  expect(true, "at start");
  type("ab");
  expect(false, "typed keys");
  keyboard_.take_byte();
  expect(false, "one of two taken");
  keyboard_.take_byte();
  expect(true, "both taken");
  pty_.write_master("\x1B");  // a lone ESC: unfinished until its timeout
  for (int i = 0; i < 50 && !readable(); ++i) ::poll(nullptr, 0, 2);
  keyboard_.read_input();
  expect(false, "an unfinished ESC");
  clock_.advance(100'000'000);
  EXPECT_TRUE(keyboard_.has_byte()) << "it settles at the look";
  expect(false, "the settled ESC");
  EXPECT_EQ(keyboard_.take_byte(), 0x1B);
  expect(true, "the ESC taken");
  keyboard_.inject("x");
  expect(false, "an injected key");
  keyboard_.escape_first();
  expect(false, "an ESC put first");
  EXPECT_EQ(take_all(), "\x1B");
  expect(true, "all taken");
}

TEST(Keyboard, APipedEscapeIsAKeyLikeTheOthers) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  com1vask::testing::FakeClock clock;
  TerminalKeyboard keyboard(fds[0], clock);
  ASSERT_EQ(::write(fds[1], "ab\x1B", 3), 3);
  keyboard.read_input();
  clock.advance(100'000'000);
  ASSERT_EQ(::write(fds[1], "cd", 2), 2);
  keyboard.has_byte();
  keyboard.read_input();
  EXPECT_FALSE(keyboard.escape_waiting());
  std::string got;
  while (keyboard.has_byte()) got.push_back(static_cast<char>(keyboard.take_byte()));
  EXPECT_EQ(got, "ab\x1B" "cd");
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace com1vask::host
