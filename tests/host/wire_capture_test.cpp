// The wire capture: exact bytes appended, timestamps at line starts, written out by age and
// size, one notice for a failed write, and the links' read paths feeding it.
#include "platform/host/link/wire_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/host/link/host_link.h"
#include "platform/host/link/loop_link.h"
#include "platform/host/ports/port_kinds.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"
#include "support/test_pc.h"
#include "support/host_clock.h"

namespace com1vask::host {
namespace {

using com1vask::testing::FakeClock;

constexpr platform::Nanos kMs = 1'000'000;

// Each test gets a folder of its own, and the captures are locals of the test bodies, so they end,
// writing out what they still hold, before the clock and the folder go.
class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (dir_ / "wire.cap").string();
  }

  // Reads path_ at the call, so a test may point it elsewhere first. The check does not stop the
  // test: after a failed open the caller gets a null pointer.
  std::unique_ptr<WireCapture> open(bool timestamps, WireCapture::WallClock wall = {}) {
    WireCapture::Opened o = WireCapture::open(path_, timestamps, clock_, std::move(wall));
    EXPECT_TRUE(o.capture) << o.error;
    return std::move(o.capture);
  }
  // Opens the path anew at every call, so it shows only what has been written out, and the file
  // that bears the name now. A missing file reads as "".
  std::string file() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  FakeClock clock_;
  com1vask::testing::TempDir dir_{"com1vask-capture"};
  std::string path_;
};

TEST_F(Capture, EveryByteValueIsAppendedExactly) {
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the capture opens it; its survival shows that opening does not truncate.
  std::ofstream(path_, std::ios::binary) << "before\n";
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  {
    auto capture = open(false);
    // Where char is signed, bytes from 0x80 up are negative in the string; the cast gives back 128
    // to 255.
    for (char c : all + all) capture->add(static_cast<std::uint8_t>(c));
  }  // the end writes out what waits
  EXPECT_EQ(file(), "before\n" + all + all);
}

TEST_F(Capture, WrittenOutOnceTheOldestByteHasWaitedOrTheBufferIsLarge) {
  clock_.step = 0;
  auto capture = open(false);
  capture->add('a');
  // Age counts from the oldest byte: here 'a' is 1 ms short of kFlushAge and nothing is written.
  // One more millisecond makes it exactly kFlushAge old, which is enough, and 'b' goes with it
  // though only 1 ms old.
  clock_.advance(WireCapture::kFlushAge - kMs);
  capture->add('b');
  capture->flush_if_older(clock_.peek());
  EXPECT_EQ(file(), "") << "written before its age";
  clock_.advance(kMs);
  capture->flush_if_older(clock_.peek());
  EXPECT_EQ(file(), "ab");
  // A burst is written as it grows, whatever its age.
  for (std::size_t i = 0; i < WireCapture::kFlushSize; ++i) capture->add('x');
  // The 2 is the "ab" already there. Neither flush call was made and the clock stood still, so
  // add() itself wrote the burst on reaching kFlushSize.
  EXPECT_EQ(file().size(), 2 + WireCapture::kFlushSize);
  capture->add('y');
  capture->flush();
  EXPECT_EQ(file().back(), 'y');
}

TEST_F(Capture, EachLineStartsWithItsArrivalTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  std::int64_t wall = 1'766'235'909'123'000'000;  // 2025-12-20T13:05:09.123Z
  // Each reading moves the time on by 1 ms, starting from .123, so the stamps .124 to .127 also
  // show that the clock is read once a line: a reading for every byte would leave gaps between
  // them.
  auto capture = open(true, [&wall] { return wall += 1'000'000; });
  // LF, CR LF and CR alone each end a line; the stamp is the line's first byte's time.
  for (char c : std::string("one\r\ntwo\nthree\rfour")) capture->add(static_cast<std::uint8_t>(c));
  capture->flush();
  EXPECT_EQ(file(),
            "2025-12-20T13:05:09.124+00:00 one\r\n"
            "2025-12-20T13:05:09.125+00:00 two\n"
            "2025-12-20T13:05:09.126+00:00 three\r"
            "2025-12-20T13:05:09.127+00:00 four");
}

TEST(CaptureTime, Iso8601WithMillisecondsAndTheZone) {
  // POSIX zone strings count westward: "JST-9" is nine hours ahead of UTC, so 13:05:09 becomes
  // 22:05:09+09:00. Fractions are cut, not rounded: 999'999'999 ns stays .999 and does not become
  // the next second.
  const struct {
    const char* tz;
    std::int64_t ns;
    const char* text;
  } cases[] = {
      {"UTC", 0, "1970-01-01T00:00:00.000+00:00"},
      {"UTC", 999'999'999, "1970-01-01T00:00:00.999+00:00"},
      {"JST-9", 1'766'235'909'123'456'789, "2025-12-20T22:05:09.123+09:00"},
      {"EST5", 1'766'235'909'001'000'000, "2025-12-20T08:05:09.001-05:00"},
      {"IST-5:30", 0, "1970-01-01T05:30:00.000+05:30"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(iso8601_local(c.ns), c.text) << c.tz;
  }
  // TZ belongs to the whole process, so the last case's zone would otherwise reach the tests run
  // after this one.
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST_F(Capture, AFailedWriteIsToldOnceAndTheCaptureStops) {
  FakeClock clock;
  // /dev/full opens like any file but fails every write with ENOSPC, so the error comes at the
  // flush and not here.
  WireCapture::Opened o = WireCapture::open("/dev/full", false, clock);
  ASSERT_TRUE(o.capture) << o.error;
  o.capture->add('a');
  o.capture->flush();
  EXPECT_EQ(o.capture->take_notice(), "capture /dev/full: write failed: No space left on device; capture stopped");
  o.capture->add('b');
  o.capture->flush();
  EXPECT_EQ(o.capture->take_notice(), "");

  WireCapture::Opened refused = WireCapture::open((dir_ / "no-such-dir" / "x").string(), false, clock);
  EXPECT_FALSE(refused.capture);
  EXPECT_EQ(refused.error, "com1vask: --capture " + (dir_ / "no-such-dir" / "x").string() +
                               ": cannot open: No such file or directory");
}

TEST_F(Capture, AFileRemovedWhileOpenIsToldOnceAndMadeAgainWhereItCanBe) {
  const std::filesystem::path sub = dir_ / "sub";
  std::filesystem::create_directories(sub);
  path_ = (sub / "wire.cap").string();
  auto capture = open(false);
  capture->add('a');
  capture->flush();
  // Writes to the still open descriptor would go on succeeding after this, into a file without a
  // name, so no write error gives the removal away. 'a' is lost with the old file, and the new one
  // starts at 'b'.
  std::filesystem::remove(path_);
  capture->add('b');
  capture->flush();
  EXPECT_EQ(capture->take_notice(), "capture " + path_ + " was removed while open; it is made again and written on");
  EXPECT_EQ(file(), "b");
  capture->add('c');
  capture->flush();
  EXPECT_EQ(capture->take_notice(), "");
  EXPECT_EQ(file(), "bc");
  std::filesystem::remove_all(sub);  // its directory too: nowhere to make it again
  capture->add('d');
  capture->flush();
  EXPECT_EQ(capture->take_notice(), "capture " + path_ +
                                        " was removed while open and cannot be made again (No such file or "
                                        "directory); what is captured is lost");
  capture->add('e');
  capture->flush();
  EXPECT_EQ(capture->take_notice(), "") << "said once";
}

TEST_F(Capture, LinksFeedItWhatTheyReceiveButNoBreak) {
  auto capture = open(false);
  const LinkOptions options;
  // The loop plug: what is sent is received.
  auto loop = open_link("loop", testing::host_clock(), options, capture.get());
  ASSERT_TRUE(loop.link);
  // A real zero byte is among those sent, so it must be kept while the break below adds nothing: a
  // break recorded as a zero would make the total one too many.
  for (std::uint8_t b : {0x41, 0x00, 0xFF}) loop.link->send(b);
  loop.link->set_break(true);
  loop.link->set_break(false);
  // A tty (a pty's slave): a 0xFF from the device arrives doubled by the kernel's marking
  // and is captured once, as the device sent it.
  com1vask::testing::PtyPair device;
  auto tty = open_link(device.name(), testing::host_clock(), options, capture.get());
  ASSERT_TRUE(tty.link) << tty.error;
  const std::string sent = "tty\xFF\x01";
  ASSERT_EQ(::write(device.master(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  // A pty link: the other program writes to the symlinked slave.
  const std::string pty_path = (dir_ / "com1").string();
  auto pty = open_link("pty:" + pty_path, testing::host_clock(), options, capture.get());
  ASSERT_TRUE(pty.link) << pty.error;
  const int peer = ::open(pty_path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(peer, 0);
  ASSERT_EQ(::write(peer, "pty", 3), 3);
  // The length is given because the zero byte would otherwise end the literal after "A". In all 3
  // + 5 + 3 = 11 bytes are expected.
  std::string expected = std::string("A\0\xFF", 3) + sent + "pty";
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end) {
    tty.link->pump();
    pty.link->pump();
    // file() sees only what is written out, so without this the loop could run to its deadline
    // with the bytes still in the buffer.
    capture->flush();
    if (file().size() >= expected.size()) break;
    ::poll(nullptr, 0, 5);
  }
  // The tty's and the pty's bytes may come in either order after the loop's.
  const std::string got = file();
  ASSERT_EQ(got.size(), expected.size()) << ::testing::PrintToString(got);
  // The loop link is never pumped, so its bytes are captured during the calls on it above, ahead
  // of the other two links'.
  EXPECT_EQ(got.substr(0, 3), expected.substr(0, 3));
  const std::string rest = got.substr(3);
  EXPECT_TRUE(rest == sent + "pty" || rest == "pty" + sent) << ::testing::PrintToString(rest);
  ::close(peer);
}

}  // namespace
}  // namespace com1vask::host
