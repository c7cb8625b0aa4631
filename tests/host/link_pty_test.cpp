// pty:PATH: another program opens the symlink and talks to the terminal through it.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/host/link/host_link.h"
#include "platform/host/link/tty/pty_link.h"
#include "platform/host/link/tty/tty_link.h"
#include "platform/host/ports/port_kinds.h"
#include "support/host_clock.h"

namespace com1vask::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test a fresh directory and a path in it where nothing exists yet, so a symlink found
// there was made by the link or by the test itself.
class PtyLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/com1vask-pty-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ / "com1";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Opens the symlink as the other program would.
  UniqueFd open_peer() {
    // O_NONBLOCK lets the read loop keep its deadline when nothing has arrived, and O_NOCTTY keeps
    // the pty from becoming the test's controlling terminal.
    UniqueFd fd(::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    EXPECT_GE(fd.get(), 0) << path_;
    return fd;
  }

  // Returns what has arrived once there are enough bytes or two seconds are over. A timeout gives
  // a short string, not a failure, so the caller's comparison shows what is missing. The last read
  // may bring more than was asked for, which exposes surplus bytes too.
  static std::string read_peer(int fd, std::size_t want) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 10);
      char buffer[1024];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  static std::string receive(HostLink& link, std::size_t want) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (got.size() < want && std::chrono::steady_clock::now() < end) {
      pollfd p{link.fd(), POLLIN, 0};
      ::poll(&p, 1, 10);
      // The link is pumped in each round before its queue is emptied, since polling the descriptor
      // alone moves nothing into the link.
      link.pump();
      while (auto c = link.receive()) got.push_back(static_cast<char>(c->value));
    }
    return got;
  }

  fs::path dir_;
  fs::path path_;
};

TEST_F(PtyLinkTest, SymlinkToTheSlaveWhileOpenRemovedAfter) {
  {
    // The inner block ends the link's life before the last check, which is about what its
    // destructor leaves behind.
    OpenedLink opened = open_link("pty:" + path_.string(), testing::host_clock(), {});
    ASSERT_TRUE(opened.link) << opened.error;
    auto& pty = dynamic_cast<PtyLink&>(*opened.link);
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(fs::read_symlink(path_), pty.slave_name());
    EXPECT_EQ(pty.describe(), "pty:" + path_.string());
    EXPECT_GE(pty.fd(), 0);
  }
  // symlink_status looks at the symlink itself. A plain exists(path_) follows it, and would also
  // say false for a leftover symlink whose pty is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));
}

TEST_F(PtyLinkTest, BytesBothWaysAcrossAPeerThatClosesAndComesBack) {
  OpenedLink opened = open_link("pty:" + path_.string(), testing::host_clock(), {});
  ASSERT_TRUE(opened.link) << opened.error;
  HostLink& link = *opened.link;
  std::string all;
  // The 256 values include those a cooked terminal would act on, such as 3 (interrupt), 4 (end of
  // file) and 13 (carriage return), so an exact match needs raw settings in both directions.
  for (int v = 0; v < 256; ++v) all.push_back(static_cast<char>(v));
  {
    UniqueFd peer = open_peer();
    for (char c : all) link.send(static_cast<std::uint8_t>(c));
    link.pump();
    EXPECT_EQ(read_peer(peer.get(), all.size()), all) << "the slave starts raw";
    ASSERT_EQ(::write(peer.get(), all.data(), all.size()), 256);
    EXPECT_EQ(receive(link, all.size()), all);
  }
  // The peer is gone: what is sent now waits in the pty for the next one.
  link.send('h');
  link.send('i');
  link.pump();
  UniqueFd again = open_peer();
  EXPECT_EQ(read_peer(again.get(), 2), "hi");
  ASSERT_EQ(::write(again.get(), "ok", 2), 2);
  EXPECT_EQ(receive(link, 2), "ok");
  // A peer that leaves and returns is normal for this kind of port, so it must not produce a
  // notice.
  EXPECT_EQ(link.take_notice(), "");
}

TEST_F(PtyLinkTest, FixedModemLevelsAndNoEffectFromLineOrBreak) {
  OpenedLink opened = open_link("pty:" + path_.string(), testing::host_clock(), {});
  ASSERT_TRUE(opened.link) << opened.error;
  HostLink& link = *opened.link;
  const std::string port = "pty:" + path_.string();
  link.set_outputs(true, true);  // the program's start-up: nothing to say
  EXPECT_EQ(link.take_notice(), "");
  // Each line the program works is answered once: the drop says it, the rise does not.
  for (bool dtr : {false, true}) {
    // Starting from both lines on, the first round drops DTR, and the second raises DTR and drops
    // RTS. That makes two notices in this order, joined by "; ", with nothing for the DTR rise.
    link.set_outputs(dtr, !dtr);
    EXPECT_EQ(link.inputs(), kNoModemLines);
  }
  EXPECT_EQ(link.take_notice(), port + ": no DTR line; the pulse changes nothing there; " + port +
                                    ": no RTS line; the pulse changes nothing there");
  link.set_outputs(true, true);
  link.set_break(true);
  // The line change falls inside the break on purpose: the single notice expected below is the
  // break's, so new line parameters must stay silent on a pty.
  link.set_line({3, 38400, 7, machine::Parity::even, machine::StopBits::two});
  link.set_break(false);
  link.pump();
  EXPECT_FALSE(link.receive()) << "a break does not come back";
  EXPECT_EQ(link.take_notice(), port + ": no break; it carries bytes only");
  // The inputs() calls in the loop above gave no notice about fixed levels; it is inputs_read()
  // that asks for it.
  link.inputs_read();
  EXPECT_EQ(link.take_notice(), port + ": no modem lines; fixed at CTS ON, DSR ON, DCD ON, RING OFF");
  EXPECT_EQ(link.take_notice(), "");
}

TEST_F(PtyLinkTest, AnOldSymlinkIsReplacedAnythingElseRefused) {
  // The target does not exist, so this symlink is a dead leftover, which is the one kind of
  // existing entry the link may replace.
  fs::create_symlink("/dev/pts/nonexistent", path_);
  {
    OpenedLink opened = open_link("pty:" + path_.string(), testing::host_clock(), {});
    ASSERT_TRUE(opened.link) << opened.error;
    EXPECT_NE(fs::read_symlink(path_), "/dev/pts/nonexistent");
  }
  // The link above removed its symlink when its block ended, so this creates a regular file at the
  // path and does not write through to a pty.
  std::ofstream(path_) << "keep me";
  OpenedLink refused = open_link("pty:" + path_.string(), testing::host_clock(), {});
  EXPECT_FALSE(refused.link);
  EXPECT_EQ(refused.error,
            "com1vask: pty:" + path_.string() + ": exists and is not a symlink; not replaced");
  EXPECT_TRUE(fs::is_regular_file(path_));
  // Seven bytes is the length of "keep me": the refused open must neither truncate nor extend the
  // file.
  EXPECT_EQ(fs::file_size(path_), 7u);

  struct Case {
    std::string port, error;
  };
  const Case cases[] = {
      {"pty:", "com1vask: pty: needs a path for the symlink, e.g. pty:/tmp/com1"},
      {"pty:" + (dir_ / "no-such-dir" / "com1").string(),
       "com1vask: pty:" + (dir_ / "no-such-dir" / "com1").string() +
           ": cannot make the symlink: No such file or directory"},
  };
  for (const Case& c : cases) {
    OpenedLink o = open_link(c.port, testing::host_clock(), {});
    EXPECT_FALSE(o.link) << c.port;
    EXPECT_EQ(o.error, c.error);
  }
}

// A symlink whose target still exists may be in use, so a second link must refuse it. The first
// link stays open throughout, which keeps its slave device alive as a target.
TEST_F(PtyLinkTest, ALiveSymlinkIsRefusedAndKept) {
  OpenedLink first = open_link("pty:" + path_.string(), testing::host_clock(), {});
  ASSERT_TRUE(first.link) << first.error;
  const std::string first_slave = dynamic_cast<PtyLink&>(*first.link).slave_name();
  const fs::path file = dir_ / "data";
  std::ofstream(file) << "x";
  for (const std::string& target : {first_slave, file.string()}) {  // another run's pty, a file
    // Removes the symlink and not its target. In the first round the same target is put back, in
    // the second the path is turned to the data file.
    fs::remove(path_);
    fs::create_symlink(target, path_);
    OpenedLink second = open_link("pty:" + path_.string(), testing::host_clock(), {});
    EXPECT_FALSE(second.link) << target;
    EXPECT_EQ(second.error, "com1vask: pty:" + path_.string() + ": is a live symlink to " + target +
                                "; not replaced (remove it, or choose another path)");
    EXPECT_EQ(fs::read_symlink(path_), target);
  }
  // The first run's link was taken over meanwhile: its end leaves the new one alone.
  first.link.reset();
  ASSERT_TRUE(fs::is_symlink(path_)) << "the first run removed a symlink that was not its own";
  EXPECT_EQ(fs::read_symlink(path_), file);
}

}  // namespace
}  // namespace com1vask::host
