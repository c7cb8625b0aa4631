/*
 * Checks how TerminalConsole passes output to a file descriptor: text is decoded or guarded and
 * filtered, then held until a flush, a large burst or its age sends it. Most tests give it a pipe
 * and read the other end, with a fake clock in place of waiting. The last one needs a real
 * pseudo-terminal, because a pipe has no window size to follow.
 */
#include "platform/host/terminal/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "platform/host/system/clock.h"
#include "support/test_pc.h"
#include "platform/host/system/signals.h"

namespace com1vask::host {
namespace {

// A console writing into a pipe, and what came out of the pipe so far.
class PipeConsole : public ::testing::Test {
 protected:
  // Both ends start non-blocking, and the read end has to stay so: out() reads until nothing is
  // left and would otherwise hang on the empty pipe.
  void SetUp() override {
    ASSERT_EQ(pipe2(fds_, O_NONBLOCK), 0);
    fcntl(fds_[1], F_SETFL, 0);  // the console's end blocks as a terminal does
  }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  // Returns everything written since the test began, not just the new part, so a later expectation
  // repeats the earlier bytes.
  std::string out() {
    char buffer[65536];
    ssize_t n;
    while ((n = read(fds_[0], buffer, sizeof buffer)) > 0) taken_.append(buffer, std::size_t(n));
    return taken_;
  }
  int fds_[2] = {-1, -1};
  std::string taken_;
  testing::FakeClock clock_;
};

TEST_F(PipeConsole, OutputWaitsForAFlushAndComesOutFilteredAndDecoded) {
  TerminalConsole console(fds_[1], TextDecoder::Mode::mixed, clock_);
  console.write("\x1B[2J");
  console.write("COM1\r\n");
  console.write("\x82");  // a character written a byte at a time, as received bytes are
  console.write("\xA0");
  // This clipboard sequence is dropped, while the two bytes 82 A0 before it join into one
  // character, E3 81 82 in UTF-8, although they came in separate writes.
  console.write("\x1B]52;c;eA==\x07");
  EXPECT_EQ(out(), "");
  console.flush();
  EXPECT_EQ(out(), "\x1B[2J\x1B[HCOM1\r\n\xE3\x81\x82");
}

// Raw mode skips the decoding but not the filter: the double-byte character stays as it is, and
// ESC [ s still becomes ESC 7.
TEST_F(PipeConsole, RawModePassesTheProgramsBytes) {
  TerminalConsole console(fds_[1], TextDecoder::Mode::raw, clock_, {}, C1Guard::Charset::shift_jis);
  console.write("\x83\x60\x1B[s");
  console.flush();
  EXPECT_EQ(out(), "\x83\x60\x1B" "7");
}

TEST_F(PipeConsole, RawModeOnAnEightBitTerminalLetsNoC1ControlThrough) {
  // 9B 63 is a double-byte character to code page 932 and "CSI c" (send your attributes)
  // to an 8-bit terminal.
  TerminalConsole console(fds_[1], TextDecoder::Mode::raw, clock_, {}, C1Guard::Charset::eight_bit);
  console.write("\x9B" "c|\x90q");
  console.flush();
  EXPECT_EQ(out(), "?c|?q");
}

TEST_F(PipeConsole, ALargeBurstGoesOutWithoutWaitingForAFlush) {
  TerminalConsole console(fds_[1], TextDecoder::Mode::mixed, clock_);
  // The burst has to fit in the pipe, which holds 65536 bytes by default on Linux: nobody reads
  // until write() returns, so a larger one would block for ever.
  std::string burst(20000, 'x');
  console.write(burst);
  EXPECT_EQ(out(), burst);
}

TEST_F(PipeConsole, OutputThatHasWaitedLongEnoughGoesOutWithoutAFlush) {
  TerminalConsole console(fds_[1], TextDecoder::Mode::mixed, clock_);
  console.write("x");
  platform::Nanos now = clock_.peek();
  console.flush_if_older(now, 1'000'000'000);
  EXPECT_EQ(out(), "");
  // The limit is one second in nanoseconds, and output that is exactly that old already goes.
  console.flush_if_older(now + 1'000'000'000, 1'000'000'000);
  EXPECT_EQ(out(), "x");
}

TEST_F(PipeConsole, FinishSettlesAHalfCharacterAndLineWrap) {
  TerminalConsole console(fds_[1], TextDecoder::Mode::mixed, clock_);
  // 88 is a lead byte whose trail never comes. finish() turns it into the replacement character,
  // EF BF BD, and only then turns the wrap back on.
  console.write("\x1B[?7lA\x88");
  console.finish();
  EXPECT_EQ(out(), "\x1B[?7lA\xEF\xBF\xBD\x1B[?7h");
}

// The filter would drop a bare ESC 7 and ESC 8. Direct bytes also go out at once, with no flush.
TEST_F(PipeConsole, DirectBytesSkipTheFilter) {
  TerminalConsole console(fds_[1], TextDecoder::Mode::mixed, clock_);
  console.write_direct("\x1B" "7\x1B[22;1Hnotice\x1B" "8");
  EXPECT_EQ(out(), "\x1B" "7\x1B[22;1Hnotice\x1B" "8");
}

TEST_F(PipeConsole, WithoutATerminalTheSizeIs25By80) {
  TerminalConsole console(fds_[1], TextDecoder::Mode::mixed, clock_);
  EXPECT_EQ(console.rows(), 25);
  EXPECT_EQ(console.columns(), 80);
}

TEST(TerminalConsoleSize, FollowsTheTerminalAfterEachResize) {
  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_row = 30;
  ws.ws_col = 100;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  SignalWatch watch;
  // Clears a SIGWINCH noted earlier in the process, which would make the console read its size
  // again too soon.
  reset_signal_flags();
  SystemClock clock;
  TerminalConsole console(slave, TextDecoder::Mode::mixed, clock);
  EXPECT_EQ(console.rows(), 30);
  EXPECT_EQ(console.columns(), 100);
  ws.ws_row = 50;
  ws.ws_col = 132;
  ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
  EXPECT_EQ(console.rows(), 30);  // no SIGWINCH yet: the size known stays
  // The resize signals the foreground group of that pseudo-terminal, to which this process does
  // not belong, so the test raises the signal itself. The next rows() then reads the size anew.
  raise(SIGWINCH);
  EXPECT_EQ(console.rows(), 50);
  EXPECT_EQ(console.columns(), 132);
  close(master);
  close(slave);
}

}  // namespace
}  // namespace com1vask::host
