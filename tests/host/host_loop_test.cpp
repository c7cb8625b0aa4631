#include "platform/host/host_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

#include "platform/host/link/queued_link.h"
#include "platform/host/link/wire_capture.h"
#include "platform/host/system/fd_io.h"
#include "platform/host/system/clock.h"
#include "platform/host/system/signals.h"
#include "platform/host/ports/port_kinds.h"
#include "support/test_pc.h"
#include "support/host_clock.h"
#include "support/temp_dir.h"
#include "support/scripted_host_link.h"

namespace com1vask::host {
namespace {

using namespace std::chrono_literals;

// A host loop over pipes for the terminal's input and output, and the loop plug.
class HostLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(in_), 0);
    // A read of the empty pipe must return -1 at once instead of hanging the test. pipe2() sets
    // the flag on both ends, and the next line clears it on the console's end, so that writes
    // there block as usual.
    ASSERT_EQ(pipe2(out_, O_NONBLOCK), 0);
    fcntl(out_[1], F_SETFL, 0);
    reset_signal_flags();
    link_ = open_link("loop", testing::host_clock(), {}).link;
    ASSERT_TRUE(link_);
  }
  void TearDown() override {
    for (int fd : {in_[0], in_[1], out_[0], out_[1]}) close(fd);
    reset_signal_flags();
  }
  // The loop with its console and keyboard on the pipes, the clock the test chose, and the
  // loop plug or the test's own link.
  struct Loop {
    // Members are built in the order of their declaration, so the console and keyboard exist
    // before the loop that is given them.
    Loop(platform::Clock& clock, int in, int out, HostLink& link)
        : console(out, TextDecoder::Mode::mixed, clock), keyboard(in, clock), loop(clock, console, keyboard, link) {}
    TerminalConsole console;
    TerminalKeyboard keyboard;
    TerminalHostLoop loop;
  };
  // The returned object is built directly in the caller's variable, so the console and keyboard
  // keep the addresses the loop was given.
  Loop on(platform::Clock& clock) { return Loop(clock, in_[0], out_[1], *link_); }
  Loop on(platform::Clock& clock, HostLink& link) { return Loop(clock, in_[0], out_[1], link); }

  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  std::unique_ptr<HostLink> link_;
};

TEST_F(HostLoopTest, IdleFlushesTheConsoleAndWakesAtOnceForAKey) {
  SystemClock clock;
  Loop h = on(clock);
  auto& [console, keyboard, loop] = h;
  console.write("shown before the wait");
  std::thread typist([this] {
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(write(in_[1], "k", 1), 1);
  });
  auto start = std::chrono::steady_clock::now();
  loop.idle(clock.now() + 5'000'000'000, true);
  auto waited = std::chrono::steady_clock::now() - start;
  typist.join();
  char buffer[64];
  ssize_t n = read(out_[0], buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n > 0 ? std::size_t(n) : 0), "shown before the wait");
  EXPECT_LT(waited, 2s);  // woken by the key, long before the deadline
  ASSERT_TRUE(keyboard.has_byte());
  EXPECT_EQ(keyboard.take_byte(), 'k');
}

// An idle whose wait is due already does not sleep and costs no system call: the program
// goes on at once, what it wrote goes out at the next idle that sleeps (or once it has
// waited kConsoleHold), and the terminal is read as a pump reads it, once per
// kKeyboardInterval.
TEST_F(HostLoopTest, AnIdleThatDoesNotSleepHoldsTheOutputAndReadsTheTerminalAtItsInterval) {
  testing::FakeClock clock;
  Loop h = on(clock);
  auto& [console, keyboard, loop] = h;
  auto shown = [this] {
    char buffer[64];
    const ssize_t n = read(out_[0], buffer, sizeof buffer);
    return std::string(buffer, n > 0 ? std::size_t(n) : 0);
  };
  ASSERT_EQ(fcntl(out_[0], F_SETFL, O_NONBLOCK), 0);
  loop.pump();  // the terminal read now
  console.write("held");
  ASSERT_EQ(write(in_[1], "k", 1), 1);
  loop.idle(clock.peek(), true);
  EXPECT_EQ(shown(), "") << "written out by an idle that did not sleep";
  EXPECT_FALSE(keyboard.has_byte()) << "the terminal read again within the interval";
  clock.advance(TerminalHostLoop::kConsoleHold);
  loop.idle(clock.peek(), true);
  EXPECT_EQ(shown(), "held") << "held past kConsoleHold";
  clock.advance(TerminalHostLoop::kKeyboardInterval);
  loop.idle(clock.peek(), true);
  ASSERT_TRUE(keyboard.has_byte()) << "the terminal not read after the interval";
  EXPECT_EQ(keyboard.take_byte(), 'k');
  console.write("then a sleep");
  loop.idle(clock.peek() + 1'000'000, true);
  EXPECT_EQ(shown(), "then a sleep");
}

TEST_F(HostLoopTest, IdleWithNothingHappeningSleepsToTheDeadline) {
  SystemClock clock;
  Loop h = on(clock);
  auto& [console, keyboard, loop] = h;
  platform::Nanos deadline = clock.now() + 30'000'000;
  loop.idle(deadline, true);
  EXPECT_GE(clock.now(), deadline);
}

TEST_F(HostLoopTest, ALoneEscapeEndsTheIdleWaitWhenItSettles) {
  SystemClock clock;
  Loop h = on(clock);
  auto& [console, keyboard, loop] = h;
  ASSERT_EQ(write(in_[1], "\x1B", 1), 1);
  loop.pump();
  EXPECT_FALSE(keyboard.has_byte());  // it may still start a sequence
  platform::Nanos start = clock.now();
  loop.idle(start + 5'000'000'000, true);
  EXPECT_LT(clock.now() - start, 1'000'000'000);
  ASSERT_TRUE(keyboard.has_byte());
  EXPECT_EQ(keyboard.take_byte(), 0x1B);
}

TEST_F(HostLoopTest, AnEndRequestTypesEscapeThenLeavesAfterTheGrace) {
  SignalWatch watch;
  testing::FakeClock clock;
  clock.step = 0;
  Loop h = on(clock);
  auto& [console, keyboard, loop] = h;
  loop.pump();
  EXPECT_FALSE(keyboard.has_byte());
  raise(SIGTERM);
  loop.pump();
  ASSERT_TRUE(keyboard.has_byte());
  EXPECT_EQ(keyboard.take_byte(), 0x1B);  // once
  clock.advance(RunEnd::kGrace - 1);
  loop.pump();
  loop.idle(clock.peek(), true);
  EXPECT_FALSE(keyboard.has_byte());
  clock.advance(1);
  try {
    loop.pump();  // the platform pumps only outside interrupt handlers: it may leave
    FAIL() << "the program still runs after the grace";
  } catch (const RunEnded& ended) {
    EXPECT_EQ(ended.signal, SIGTERM);
  }
  // Once only: the unwinding may pass through more waits.
  loop.pump();
  loop.idle(clock.peek(), true);
  loop.pace(clock.peek());
}

TEST_F(HostLoopTest, ASignalEndsASleepWithNoDeadlineAtOnce) {
  // No periodic wake-up bounds an idle sleep: the signal itself must end it.
  SignalWatch watch;
  SystemClock clock;
  Loop h = on(clock);
  auto& [console, keyboard, loop] = h;
  const pthread_t main_thread = pthread_self();
  std::thread sender([main_thread] {
    std::this_thread::sleep_for(50ms);
    pthread_kill(main_thread, SIGTERM);
  });
  const platform::Nanos start = clock.now();
  loop.idle(platform::never, true);
  const platform::Nanos waited = clock.now() - start;
  sender.join();
  EXPECT_LT(waited, 1'000'000'000);
  EXPECT_GE(waited, 40'000'000) << "it slept until the signal";
  loop.pump();
  ASSERT_TRUE(keyboard.has_byte());
  EXPECT_EQ(keyboard.take_byte(), 0x1B) << "the end request types ESC";
  reset_signal_flags();
}

TEST_F(HostLoopTest, APacedWaitLeavesAfterTheGraceToo) {
  SignalWatch watch;
  testing::FakeClock clock;
  clock.step = 0;
  Loop h = on(clock);
  auto& [console, keyboard, loop] = h;
  raise(SIGHUP);
  // Lets the loop see the request. Once the grace is over, pace() must throw as pump() does in the
  // test above.
  loop.pump();
  clock.advance(RunEnd::kGrace);
  EXPECT_THROW(loop.pace(clock.peek()), RunEnded);
}

TEST_F(HostLoopTest, TheEndOfTheTerminalsInputEndsTheRunToo) {
  SystemClock clock;
  Loop h = on(clock);
  auto& [console, keyboard, loop] = h;
  close(in_[1]);
  in_[1] = -1;
  loop.idle(clock.now() + 1'000'000'000, true);
  EXPECT_TRUE(keyboard.ended());
  ASSERT_TRUE(keyboard.has_byte());
  EXPECT_EQ(keyboard.take_byte(), 0x1B);
}

// A scripted link with something to tell the user, once; the test sets its line, its
// wake-up time and its end on `device`.
struct NoticeLink {
  NoticeLink() {
    device.name = "notice";
    device.notice = "/dev/ttyUSB0: the device refused 300 bit/s";
  }
  // The order of the members matters: `shared` has to exist before `device` refers into it and
  // before `link` receives it. The test and the link then use one device, so a change made through
  // `device` shows at the link's next call.
  std::shared_ptr<testing::ScriptedDevice> shared = std::make_shared<testing::ScriptedDevice>();
  testing::ScriptedDevice& device = *shared;
  testing::ScriptedHostLink link{shared};
};

TEST_F(HostLoopTest, ALinkNoticeShowsOnceOnTheMessageLineWhenTheProgramIdles) {
  SystemClock clock;
  NoticeLink scripted;
  auto& [shared, device, link] = scripted;
  Loop h = on(clock, link);
  auto& loop = h.loop;
  loop.pump();
  char buffer[256];
  EXPECT_LT(read(out_[0], buffer, sizeof buffer), 0);  // not while the program is busy
  loop.idle(clock.now(), true);
  ssize_t n = read(out_[0], buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, std::size_t(n)),
            "\x1B" "7\x1B[22;1H\x1B[0;41;37m /dev/ttyUSB0: the device refused 300 bit/s \x1B[K\x1B" "8");
  loop.idle(clock.now(), true);
  EXPECT_LT(read(out_[0], buffer, sizeof buffer), 0);  // once
}

TEST_F(HostLoopTest, ALinkGoneForGoodIsToldOnceAfterWhatItHadToSay) {
  SystemClock clock;
  NoticeLink scripted;
  auto& [shared, device, link] = scripted;
  Loop h = on(clock, link);
  device.notice = "a last word";
  device.gone = "read: Input/output error";
  h.loop.idle(clock.now(), true);
  char buffer[256];
  const ssize_t n = read(out_[0], buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, std::size_t(n)), "\x1B" "7\x1B[22;1H\x1B[0;41;37m a last word; notice: the port is closed "
                                                 "(read: Input/output error) \x1B[K\x1B" "8");
  h.loop.idle(clock.now(), true);
  EXPECT_LT(read(out_[0], buffer, sizeof buffer), 0) << "once, though the link stays gone";
}

TEST_F(HostLoopTest, WithoutColourANoticeIsInReverseVideo) {
  SystemClock clock;
  NoticeLink scripted;
  auto& [shared, device, link] = scripted;
  TerminalConsole console(out_[1], TextDecoder::Mode::mixed, clock, AnsiFilter::Options{.colour = false});
  TerminalKeyboard keyboard(in_[0], clock);
  TerminalHostLoop loop(clock, console, keyboard, link);
  loop.idle(clock.now(), true);
  char buffer[256];
  const ssize_t n = read(out_[0], buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, std::size_t(n)),
            "\x1B" "7\x1B[22;1H\x1B[0;7m /dev/ttyUSB0: the device refused 300 bit/s \x1B[K\x1B" "8");
}

TEST_F(HostLoopTest, ALongNoticeIsCutToTheMessageLine) {
  SystemClock clock;
  NoticeLink scripted;
  auto& [shared, device, link] = scripted;
  device.notice = "/tmp/" + std::string(200, 'd') + "/ttyUSB0: the device hung up";
  Loop h = on(clock, link);
  h.loop.idle(clock.now(), true);
  char buffer[512];
  const ssize_t n = read(out_[0], buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  const std::string out(buffer, std::size_t(n));
  const std::size_t start = out.find("37m ") + 4;
  const std::size_t end = out.find(" \x1B[K");
  ASSERT_NE(end, std::string::npos) << out;
  EXPECT_LE(end - start, 78u) << "runs past one row of 80";
  EXPECT_EQ(out.substr(end - 3, 3), "...");
}

// A kill -9 loses nothing the capture took: what a pump brings from the link is written to
// the file in that pump, before any wait, with no time gone by.
TEST_F(HostLoopTest, WhatThePumpBringsIsInTheCaptureFileAtOnce) {
  testing::FakeClock clock;
  com1vask::testing::TempDir dir{"com1vask-capture-loop"};
  const std::string path = (dir / "capture.bin").string();
  WireCapture::Opened capture = WireCapture::open(path, false, clock);
  ASSERT_TRUE(capture.capture) << capture.error;
  link_->set_tap(capture.capture.get());
  Loop h = on(clock);
  h.loop.set_capture(capture.capture.get());
  for (char c : std::string("read and written")) link_->send(static_cast<std::uint8_t>(c));
  h.loop.pump();
  std::ifstream in(path, std::ios::binary);
  const std::string on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(on_disk, "read and written");
}

// A pump within kLinkRecheck of a read that found the kernel empty leaves the link alone;
// what came meanwhile is read by the next pump after that, by a sleep at once, and by every
// pump while bytes wait to be sent or the last read filled the room (the kernel may hold
// more). Nothing is left unread.
TEST_F(HostLoopTest, APumpJustAfterADrainedReadLeavesTheLinkAloneAndNothingUnread) {
  testing::FakeClock clock;
  com1vask::testing::TempDir dir{"com1vask-loop-pty"};
  const std::string path = (dir / "com1").string();
  OpenedLink opened = open_link("pty:" + path, clock, {});
  ASSERT_TRUE(opened.link) << opened.error;
  HostLink& link = *opened.link;
  UniqueFd peer(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
  ASSERT_GE(peer.get(), 0);
  // The peer's bytes, once the link's descriptor shows them.
  auto arrive = [&](const std::string& bytes) {
    ASSERT_EQ(::write(peer.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    pollfd p{link.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
  };
  Loop h = on(clock, link);
  arrive("a");
  h.loop.pump();
  EXPECT_EQ(link.receive_held(), 1u);
  ASSERT_TRUE(link.last_read_drained());
  arrive("b");
  h.loop.pump();
  EXPECT_EQ(link.receive_held(), 1u) << "read again within the recheck";
  clock.advance(TerminalHostLoop::kLinkRecheck);
  h.loop.pump();
  EXPECT_EQ(link.receive_held(), 2u) << "not read after the recheck";
  // Bytes to send: the pump writes them and reads too.
  arrive("c");
  link.send('x');
  EXPECT_FALSE(link.last_read_drained());
  h.loop.pump();
  EXPECT_EQ(link.receive_held(), 3u);
  char sent = 0;
  pollfd p{peer.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 2000), 1);
  EXPECT_EQ(::read(peer.get(), &sent, 1), 1);
  EXPECT_EQ(sent, 'x');
  // A sleep reads what is ready at once, however soon after the last read.
  arrive("d");
  h.loop.idle(clock.peek() + 1'000'000'000, true);
  EXPECT_EQ(link.receive_held(), 4u);
  // More than the room: the read that fills it leaves the rest to the next pump, at once.
  for (int i = 0; i < 4; ++i) link.receive();
  const std::string many(QueuedLink::receive_capacity + 100, 'm');
  arrive(many);
  // Once the pty shows a room's worth (it hands a long write over in pieces).
  for (int available = 0, tries = 0; tries < 200; ++tries) {
    if (::ioctl(link.fd(), FIONREAD, &available) != 0 ||
        static_cast<std::size_t>(available) >= QueuedLink::receive_capacity - 2)
      break;
    std::this_thread::sleep_for(10ms);
  }
  clock.advance(TerminalHostLoop::kLinkRecheck);
  h.loop.pump();
  const std::size_t first = link.receive_held();
  EXPECT_LT(first, many.size());
  EXPECT_FALSE(link.last_read_drained()) << "a read that filled the room drained nothing: " << first;
  std::string got;
  // The pty hands the rest over in its own time: what it has shown is read as the loop would.
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (got.size() < many.size() && std::chrono::steady_clock::now() < until) {
    while (auto c = link.receive()) got.push_back(static_cast<char>(c->value));
    const std::size_t held = link.receive_held();
    h.loop.pump();
    if (link.receive_held() == held && link.last_read_drained()) {
      pollfd ready{link.fd(), POLLIN, 0};
      ::poll(&ready, 1, 10);
      clock.advance(TerminalHostLoop::kLinkRecheck);
    }
  }
  EXPECT_EQ(got, many);
}

TEST_F(HostLoopTest, IdleWakesWhenALinkBeingReopenedAsksTo) {
  SystemClock clock;
  NoticeLink scripted;
  auto& [shared, device, link] = scripted;
  device.notice.clear();
  device.wake = clock.now() + 20'000'000;
  Loop h = on(clock, link);
  const platform::Nanos start = clock.now();
  h.loop.idle(start + 5'000'000'000, true);
  // Woken for the link's next try, well before the deadline.
  EXPECT_LT(clock.now() - start, 1'000'000'000);
  EXPECT_GE(clock.now(), device.wake);
}

TEST_F(HostLoopTest, TheWindowTitleFollowsTheLineInForceAndIsPoppedAtTheEnd) {
  SystemClock clock;
  TerminalConsole console(out_[1], TextDecoder::Mode::mixed, clock);
  TerminalKeyboard keyboard(in_[0], clock);
  NoticeLink scripted;
  auto& [shared, device, link] = scripted;
  device.notice.clear();
  device.in_force = {3, 38400, 8, machine::Parity::none, machine::StopBits::one};
  auto taken = [this] {
    char buffer[256];
    const ssize_t n = read(out_[0], buffer, sizeof buffer);
    return std::string(buffer, n > 0 ? std::size_t(n) : 0);
  };
  {
    TerminalHostLoop loop(clock, console, keyboard, link);
    loop.pump();
    EXPECT_EQ(taken(), "") << "no title before start()";
    loop.start();
    EXPECT_EQ(taken(), std::string(kTitlePush) + "\x1b]0;COM1 notice 38400 8N1\x07");
    loop.pump();
    loop.idle(clock.now(), true);
    EXPECT_EQ(taken(), "") << "unchanged: not written again";
    device.in_force = {6, 19200, 7, machine::Parity::odd, machine::StopBits::one};
    loop.pump();
    EXPECT_EQ(taken(), "\x1b]0;COM1 notice 19200 7O1\x07");
    device.in_force = {12, 9600, 8, machine::Parity::none, machine::StopBits::two};
    loop.idle(clock.now(), true);
    EXPECT_EQ(taken(), "\x1b]0;COM1 notice 9600 8N2\x07");
    loop.finish();
    EXPECT_EQ(taken(), kTitlePop) << "the user's title comes back at the end";
    loop.finish();
  }
  EXPECT_EQ(taken(), "") << "once";
}

// A line changed just before the program idles (F5, then nothing) is in the title before
// the sleep, not only at the next wake-up.
TEST_F(HostLoopTest, AChangedLineIsInTheWindowTitleBeforeTheLoopSleeps) {
  SystemClock clock;
  NoticeLink scripted;
  auto& [shared, device, link] = scripted;
  device.notice.clear();
  device.in_force = {3, 38400, 8, machine::Parity::none, machine::StopBits::one};
  Loop h = on(clock, link);
  h.loop.start();
  char buffer[256];
  ASSERT_GT(read(out_[0], buffer, sizeof buffer), 0);
  device.in_force = {6, 19200, 8, machine::Parity::none, machine::StopBits::one};
  std::string during_sleep;
  std::thread reader([&] {
    std::this_thread::sleep_for(100ms);
    const ssize_t n = read(out_[0], buffer, sizeof buffer);
    during_sleep.assign(buffer, n > 0 ? std::size_t(n) : 0);
  });
  h.loop.idle(clock.now() + 400'000'000, true);
  reader.join();
  EXPECT_EQ(during_sleep, "\x1b]0;COM1 notice 19200 8N1\x07");
}

}  // namespace
}  // namespace com1vask::host
