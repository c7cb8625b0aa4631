// A tty that goes away and comes back at the same path, as a USB adapter unplugged and
// plugged in again: a pseudo-terminal linked at a path in a temporary directory, taken
// away and made again.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/host/link/host_link.h"
#include "platform/host/link/tty/termios_line.h"
#include "platform/host/system/fd_io.h"
#include "platform/host/ports/port_kinds.h"
#include "support/link_pump.h"
#include "support/session_terminal.h"
#include "support/temp_dir.h"
#include "support/host_clock.h"

namespace com1vask::host {
namespace {

using namespace std::chrono_literals;
using machine::LineParams;
using machine::Parity;
using machine::StopBits;

// A pty whose slave is reached through a symlink the test owns.
class PluggedPty {
 public:
  // The work sits in plug() because the ASSERT macros return from their function, which a
  // constructor does not allow.
  explicit PluggedPty(std::filesystem::path link) : link_(std::move(link)) { plug(); }
  // Each call makes a new pty, whose device name may differ from the last one. Only the symlink's
  // path stays the same, so a link can come back only by opening that path again.
  void plug() {
    char name[256] = {};
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    master_ = UniqueFd(master);
    ::close(slave);  // the link holds the slave; the test only the master
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // create_symlink fails if the path exists, so any earlier symlink goes first.
    std::filesystem::remove(link_);
    std::filesystem::create_symlink(name, link_);
  }
  // Closing the master hangs up the slave, which is how the link learns of the loss. Removing the
  // symlink makes attempts to reopen fail until plug() is called.
  void unplug() {
    std::filesystem::remove(link_);
    master_ = UniqueFd();
  }
  int master() const { return master_.get(); }
  // Takes what is waiting and stops at the first read that gives nothing, which relies on the
  // master being non-blocking.
  std::string read_now() {
    std::string got;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(master(), buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
    return got;
  }

 private:
  std::filesystem::path link_;
  UniqueFd master_;
};

using com1vask::testing::pump_until;

class TtyReopen : public ::testing::Test {
 protected:
  com1vask::testing::TempDir dir_{"com1vask-reopen"};
};

TEST_F(TtyReopen, ThePathComingBackGetsTheSettingsInForceAndDataFlows) {
  const auto path = dir_ / "ttyUSB0";
  PluggedPty pty(path);
  OpenedLink opened = open_link(path.string(), testing::host_clock(), LinkOptions{.rates = {}, .reconnect = true});
  ASSERT_TRUE(opened.link) << opened.error;
  HostLink& link = *opened.link;
  // 19200 is not the 9600 a link starts with, so the check after the return can tell settings that
  // were put back from plain defaults.
  link.set_line({6, 19200, 8, Parity::none, StopBits::one});
  link.set_outputs(true, true);

  pty.unplug();
  // The link notices the hang-up only while it is pumped, and a negative descriptor is its sign
  // that the port is closed.
  ASSERT_TRUE(pump_until(link, [&] { return link.fd() < 0; }));
  std::string notice = link.take_notice();
  EXPECT_NE(notice.find(path.string() + ": "), std::string::npos) << notice;
  EXPECT_NE(notice.find("reconnecting"), std::string::npos) << notice;
  EXPECT_EQ(notice.find("the port is closed"), std::string::npos) << notice;
  link.send('x');  // dropped: nothing to send it to
  // Gone for a while: no busy retrying (a try at most every 100 ms to a second).
  const auto gone_until = std::chrono::steady_clock::now() + 500ms;
  // Used as a timer: the condition is just the clock, and the pumping meanwhile gives the link its
  // chances to retry. Those failed tries must add no further notice.
  pump_until(link, [&] { return std::chrono::steady_clock::now() >= gone_until; });
  EXPECT_EQ(link.take_notice(), "") << "said once";

  pty.plug();
  ASSERT_TRUE(pump_until(link, [&] { return link.fd() >= 0; })) << "not reopened";
  notice = link.take_notice();
  EXPECT_NE(notice.find(path.string() + ": back; 19200 8N1"), std::string::npos) << notice;
  // Termios calls on a pty master show the slave's settings, so this reads what the link applied
  // after reopening.
  auto far = read_termios(pty.master());
  ASSERT_TRUE(far);
  EXPECT_EQ(far->cflag & CBAUD, static_cast<std::uint32_t>(B19200));
  link.send('y');
  std::string got;
  EXPECT_TRUE(pump_until(link, [&] { return !(got += pty.read_now()).empty(); }));
  // Exactly "y" also proves that the "x" sent while the port was gone was not kept and delivered
  // late.
  EXPECT_EQ(got, "y");
  ASSERT_EQ(::write(pty.master(), "z", 1), 1);
  std::optional<machine::RxChar> c;
  // The condition stores the character as it tests for it, because receive() hands each one out
  // once.
  EXPECT_TRUE(pump_until(link, [&] { return (c = link.receive()).has_value(); }));
  EXPECT_EQ(c->value, 'z');
}

TEST_F(TtyReopen, WithoutReconnectionTheLinkStaysClosed) {
  const auto path = dir_ / "ttyUSB1";
  PluggedPty pty(path);
  OpenedLink opened = open_link(path.string(), testing::host_clock(), LinkOptions{.rates = {}, .reconnect = false});
  ASSERT_TRUE(opened.link) << opened.error;
  HostLink& link = *opened.link;
  pty.unplug();
  ASSERT_TRUE(pump_until(link, [&] { return link.fd() < 0; }));
  EXPECT_NE(link.gone(), "") << "gone for good, for the host loop to tell";
  // The device is made available again so that a link still closed after half a second is due to
  // the option and not to a missing path.
  pty.plug();
  const auto until = std::chrono::steady_clock::now() + 500ms;
  pump_until(link, [&] { return std::chrono::steady_clock::now() >= until; });
  EXPECT_LT(link.fd(), 0) << "reopened though it should not be";
  // With -1 the link asks for no timed wake-up, so no retry is pending.
  EXPECT_EQ(link.wake_at(), -1);
}

// Reconnection is on, yet the link must give up: a /dev/pts number can be handed to an unrelated
// terminal, so the same path need not mean the same port.
TEST_F(TtyReopen, APtyNamedByItsNumberIsNotReopened) {
  char name[256] = {};
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);
  UniqueFd far(master);
  OpenedLink opened = open_link(name, testing::host_clock(), LinkOptions{.rates = {}, .reconnect = true});
  ASSERT_TRUE(opened.link) << opened.error;
  HostLink& link = *opened.link;
  far = UniqueFd();  // the terminal window closed: its number goes to the next one
  ASSERT_TRUE(pump_until(link, [&] { return link.fd() < 0; }));
  EXPECT_FALSE(link.gone().empty()) << "a closed port, for the host loop to tell";
  EXPECT_EQ(link.describe(), name);
  EXPECT_EQ(link.wake_at(), -1) << "no try to reopen it";
}

// A pty is single-use. The far program is killed and its symlink left dangling; the next
// program to ask for a pty gets its number. Here the symlink leads on through a second one
// the test turns to a new pty, which is what the kernel handing the number on looks like
// from the link's side: the same symlink, another pty behind it. That pty is never opened
// (its settings and exclusive mode untouched, nothing sent to it) until the symlink itself
// is made again, as a restarted simulator does.
TEST_F(TtyReopen, AStaleLinkNeverReachesTheNextPtyBehindIt) {
  const auto path = dir_ / "ttySIM";
  const auto via = dir_ / "pts-now";
  PluggedPty first(via);
  std::filesystem::create_symlink(via, path);
  OpenedLink opened = open_link(path.string(), testing::host_clock(), LinkOptions{.rates = {}, .reconnect = true});
  ASSERT_TRUE(opened.link) << opened.error;
  HostLink& link = *opened.link;
  first.unplug();  // the simulator killed: `path` dangles
  ASSERT_TRUE(pump_until(link, [&] { return link.fd() < 0; }));
  link.take_notice();

  PluggedPty next(via);  // another program's pty, now where the old one was
  const auto before = read_termios(next.master());
  ASSERT_TRUE(before);
  std::string notice;
  const auto until = std::chrono::steady_clock::now() + 700ms;
  pump_until(link, [&] {
    notice += link.take_notice();
    link.send('x');
    return std::chrono::steady_clock::now() >= until;
  });
  EXPECT_LT(link.fd(), 0) << "the next pty was taken";
  EXPECT_NE(notice.find("still the symlink to the pty that hung up"), std::string::npos) << notice;
  EXPECT_EQ(next.read_now().size(), 0u) << "typing reached another program's pty";
  const auto after = read_termios(next.master());
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, *before) << "its settings were changed";
  const std::string slave = std::filesystem::read_symlink(via).string();
  const UniqueFd probe(::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
  EXPECT_GE(probe.get(), 0) << "left exclusive: " << std::strerror(errno);

  // The symlink made again: the pty behind it is the simulator's, and is taken.
  std::filesystem::remove(path);
  std::filesystem::create_symlink(via, path);
  EXPECT_TRUE(pump_until(link, [&] { return link.fd() >= 0; })) << "not taken through the new symlink";
}

TEST_F(TtyReopen, ALinkThatNowLeadsToASessionsTerminalIsNotTaken) {
  const auto path = dir_ / "ttyV0";
  PluggedPty pty(path);
  OpenedLink opened = open_link(path.string(), testing::host_clock(), LinkOptions{.rates = {}, .reconnect = true});
  ASSERT_TRUE(opened.link) << opened.error;
  HostLink& link = *opened.link;
  pty.unplug();
  ASSERT_TRUE(pump_until(link, [&] { return link.fd() < 0; }));
  // Throws away the notice about the loss, so the text gathered below comes from the attempts to
  // reopen.
  link.take_notice();
  com1vask::testing::SessionTerminal session;
  const auto before = read_termios(session.master());
  std::filesystem::create_symlink(session.name(), path);
  std::string notice;
  pump_until(link, [&] {
    // Taking a notice empties it, so the pieces are added up until the wanted words appear. A
    // timeout is not checked here; the search that follows reports it.
    notice += link.take_notice();
    return notice.find("still trying") != std::string::npos;
  });
  EXPECT_NE(notice.find(path.string() + ": is the terminal of another session"), std::string::npos) << notice;
  EXPECT_LT(link.fd(), 0) << "taken";
  const auto after = read_termios(session.master());
  ASSERT_TRUE(before && after);
  // Raw mode clears flags such as ICANON and ECHO, so an unchanged lflag shows that the link
  // refused the terminal before applying its settings.
  EXPECT_EQ(after->lflag, before->lflag) << "its settings were changed";
}

}  // namespace
}  // namespace com1vask::host
