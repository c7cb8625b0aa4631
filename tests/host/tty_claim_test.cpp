// A tty is taken in two parts (TtyLink::claim, then finish): the check that it is nobody's
// terminal runs on threads of its own meanwhile, and nothing of the device is read or set
// before its verdict. The check is held up here by a /proc of the test's own whose first
// process's record is a FIFO: reading it waits until the test writes the record.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/host/link/tty/tty_identity.h"
#include "platform/host/link/tty/tty_link.h"
#include "platform/host/system/fd_io.h"
#include "support/host_clock.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace com1vask::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::size_t threads_of_this_process() {
  std::size_t n = 0;
  for ([[maybe_unused]] const fs::directory_entry& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

int input_waiting(int fd) {
  int n = -1;
  EXPECT_EQ(::ioctl(fd, FIONREAD, &n), 0);
  return n;
}

bool exclusive(int fd) {
  int on = 0;
  EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &on), 0);
  return on != 0;
}

// A /proc of two processes: 1's record is a FIFO the check waits on (held()), 2's a plain one
// with no terminal.
class HeldProc {
 public:
  HeldProc() {
    fs::create_directories(dir_.path() / "1");
    fs::create_directories(dir_.path() / "2");
    EXPECT_EQ(::mkfifo((dir_.path() / "1/stat").c_str(), 0600), 0);
    std::ofstream(dir_.path() / "2/stat") << "2 (idle) S 1 2 2 0 0 4194560\n";
  }
  ~HeldProc() { release(""); }
  SystemPaths paths() const { return {.proc = dir_.path().string()}; }

  // Whether the check has opened the FIFO and waits on it, within `limit`.
  bool held(std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (writer_.get() < 0 && std::chrono::steady_clock::now() < end) {
      // A writer's open without a reader fails at once (ENXIO): the check is not there yet.
      writer_ = UniqueFd(::open((dir_.path() / "1/stat").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      if (writer_.get() < 0) std::this_thread::sleep_for(1ms);
    }
    return writer_.get() >= 0;
  }
  // Lets the check read 1's record: `record`, then the end of it.
  void release(const std::string& record) {
    if (writer_.get() < 0) {
      // Never held (a failure above): whoever may yet open the FIFO is not kept waiting.
      writer_ = UniqueFd(::open((dir_.path() / "1/stat").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    }
    if (!record.empty()) {
      EXPECT_EQ(::write(writer_.get(), record.data(), record.size()), static_cast<ssize_t>(record.size()));
    }
    writer_ = UniqueFd();
  }

 private:
  com1vask::testing::TempDir dir_{"com1vask-proc"};
  UniqueFd writer_;
};

// While the check waits, the device's settings stay as they were and what it received stays
// unread; the verdict decides: another session's terminal is refused with the same message and
// left as it was, a free one is then set up.
TEST(TtyClaim, NothingOfTheDeviceIsReadOrSetBeforeTheVerdict) {
  for (const bool sessions : {true, false}) {
    SCOPED_TRACE(sessions ? "another session's terminal" : "a free tty");
    com1vask::testing::PtyPair pty;
    const auto before = read_termios(pty.master());
    ASSERT_TRUE(before);
    // A whole line: a pty in its line mode counts only those as waiting.
    ASSERT_EQ(::write(pty.master(), "waiting\n", 8), 8);
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(input_waiting(pty.slave()), 8);

    HeldProc proc;
    TtyClaim claim = TtyLink::claim(pty.name(), nullptr, proc.paths());
    ASSERT_TRUE(claim.taken()) << claim.error();
    std::future<OpenedLink> finished = std::async(std::launch::async, [&claim] {
      return TtyLink::finish(std::move(claim), com1vask::testing::host_clock(), LinkOptions{});
    });
    ASSERT_TRUE(proc.held()) << "the check never read the first process";
    // Time enough for a finish that did not wait to read and set the device.
    EXPECT_EQ(finished.wait_for(50ms), std::future_status::timeout) << "finished before the verdict";
    auto meanwhile = read_termios(pty.master());
    ASSERT_TRUE(meanwhile);
    EXPECT_EQ(meanwhile->iflag, before->iflag);
    EXPECT_EQ(meanwhile->lflag, before->lflag);
    EXPECT_EQ(meanwhile->cflag, before->cflag);
    EXPECT_EQ(input_waiting(pty.slave()), 8);

    proc.release("1 (login) S 1 1 1 " + std::to_string(sessions ? testing::stat_tty_nr(pty.slave()) : 0ul) + " 1 4194560\n");
    ASSERT_EQ(finished.wait_for(5s), std::future_status::ready);
    OpenedLink opened = finished.get();
    const auto after = read_termios(pty.master());
    ASSERT_TRUE(after);
    if (sessions) {
      EXPECT_FALSE(opened.link);
      EXPECT_EQ(opened.error, "com1vask: " + pty.name() +
                                  ": is the terminal of another session (login (1)); give a port nobody else uses");
      EXPECT_EQ(after->iflag, before->iflag);
      EXPECT_EQ(after->lflag, before->lflag);
      EXPECT_EQ(after->cflag, before->cflag);
      EXPECT_EQ(input_waiting(pty.slave()), 8) << "a refused port is never read";
      EXPECT_FALSE(exclusive(pty.slave())) << "its exclusive mode given back";
    } else {
      ASSERT_TRUE(opened.link) << opened.error;
      EXPECT_NE(after->lflag, before->lflag) << "raw once the verdict is in";
    }
  }
}

// A claim given up (an error, an exception, before its finish) waits for its check's threads,
// leaves none behind and gives the port back as it was.
TEST(TtyClaim, GivenUpUnfinishedItLeavesNoThreadAndThePortAsItWas) {
  com1vask::testing::PtyPair pty;
  const auto before = read_termios(pty.master());
  ASSERT_TRUE(before);
  const std::size_t threads = threads_of_this_process();
  HeldProc proc;
  std::thread release;
  try {
    TtyClaim claim = TtyLink::claim(pty.name(), nullptr, proc.paths());
    ASSERT_TRUE(claim.taken()) << claim.error();
    EXPECT_TRUE(exclusive(pty.slave()));
    ASSERT_TRUE(proc.held());
    EXPECT_GT(threads_of_this_process(), threads);
    // The check waits on the FIFO until a moment after the claim starts going.
    release = std::thread([&proc] {
      std::this_thread::sleep_for(50ms);
      proc.release("1 (login) S 1 1 1 0 1 4194560\n");
    });
    throw std::runtime_error("the start fails meanwhile");
  } catch (const std::runtime_error&) {
  }
  release.join();
  EXPECT_EQ(threads_of_this_process(), threads);
  EXPECT_FALSE(exclusive(pty.slave()));
  const auto after = read_termios(pty.master());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->lflag, before->lflag);
  EXPECT_EQ(after->iflag, before->iflag);
  // A verdict heard leaves none either.
  { EXPECT_EQ(TerminalCheck(pty.slave()).verdict(), ""); }
  EXPECT_EQ(threads_of_this_process(), threads);
}

}  // namespace
}  // namespace com1vask::host
