// Someone else's terminal is never a port, and a device's identity as the kernel tells it:
// a session's terminal in a child of the test, /dev/null standing for a serial device in a
// /dev/serial/by-id and a sysfs tree of the test's own.
#include "platform/host/link/tty/tty_identity.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/host/link/tty/termios_line.h"
#include "platform/host/link/tty/tty_link.h"
#include "support/host_clock.h"
#include "support/pty_pair.h"
#include "support/session_terminal.h"
#include "support/temp_dir.h"

namespace com1vask::host {
namespace {

namespace fs = std::filesystem;

TEST(ForeignTerminal, ASessionsTerminalIsRefusedAndLeftAsItWas) {
  com1vask::testing::SessionTerminal session;
  const auto before = read_termios(session.master());
  ASSERT_TRUE(before);
  OpenedLink opened = TtyLink::open(session.name(), com1vask::testing::host_clock(), LinkOptions{});
  EXPECT_FALSE(opened.link);
  // The session's process by its name (the test's own, forked) and number.
  EXPECT_TRUE(opened.error.starts_with("com1vask: " + session.name() + ": is the terminal of another session ("))
      << opened.error;
  EXPECT_TRUE(opened.error.ends_with(" (" + std::to_string(session.leader()) + ")); give a port nobody else uses"))
      << opened.error;
  const auto after = read_termios(session.master());
  ASSERT_TRUE(after);
  EXPECT_EQ(after->lflag, before->lflag);
  EXPECT_EQ(after->iflag, before->iflag);
  EXPECT_EQ(after->cflag, before->cflag);
}

TEST(ForeignTerminal, APtyOfNobodysSessionIsFree) {
  com1vask::testing::PtyPair pty;
  EXPECT_EQ(foreign_terminal(pty.slave()), "");
  const TtyIdentity id = identify_tty(pty.name());
  EXPECT_TRUE(id.pty);
  EXPECT_FALSE(id.through_link);
  EXPECT_FALSE(id.reopenable()) << "a pty by its number";
}

// A refused terminal is not touched: its settings are not read before the checks, so none
// are written back after them. The session changes its modes all the while (ECHO on and
// off, as a shell's line editor does); each change must still be there when it looks.
TEST(ForeignTerminal, ARefusalUndoesNoneOfTheSessionsModeChanges) {
  com1vask::testing::SessionTerminal session;
  std::atomic<bool> stop{false};
  std::atomic<int> changes{0}, undone{0};
  std::thread modes([&] {
    termios t{};
    ASSERT_EQ(::tcgetattr(session.master(), &t), 0);
    while (!stop) {
      t.c_lflag ^= ECHO;
      if (::tcsetattr(session.master(), TCSANOW, &t) != 0) break;
      ++changes;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      termios now{};
      if (::tcgetattr(session.master(), &now) == 0 && (now.c_lflag & ECHO) != (t.c_lflag & ECHO)) {
        ++undone;
        t = now;
      }
    }
  });
  for (int i = 0; i < 100; ++i) {
    OpenedLink opened = TtyLink::open(session.name(), com1vask::testing::host_clock(), LinkOptions{});
    EXPECT_FALSE(opened.link);
  }
  stop = true;
  modes.join();
  EXPECT_GT(changes.load(), 100);
  EXPECT_EQ(undone.load(), 0) << "of " << changes.load() << " mode changes";
}

// A process's name as /proc/PID/stat gives it.
std::string process_name(pid_t pid) {
  std::string name;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
  return name;
}

// Whether a session of a child's own can make the tty its terminal (and then gives it up):
// the tty is nobody's. The child's answer, as its exit status.
bool free_for_a_session(const std::string& name) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGHUP, SIG_IGN);
    ::setsid();
    const int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY);
    const bool taken = fd >= 0 && ::ioctl(fd, TIOCSCTTY, 0) == 0;
    if (taken) ::ioctl(fd, TIOCNOTTY);
    ::_exit(taken ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The kernel is asked first whether a session has the tty (a child of the check's own tries
// to make it its terminal): a free one is left free, its settings unread and no child
// behind; a session's keeps its session, and is named by the walk of /proc as ever.
TEST(ForeignTerminal, TheKernelsAnswerLeavesFreeTtysFreeAndSessionsTheirs) {
  {
    com1vask::testing::PtyPair pty;
    const auto before = read_termios(pty.master());
    ASSERT_TRUE(before);
    EXPECT_EQ(foreign_terminal(pty.slave()), "");
    EXPECT_TRUE(free_for_a_session(pty.name())) << "the check left the pty some session's";
    EXPECT_EQ(foreign_terminal(pty.slave()), "") << "asked again";
    const auto after = read_termios(pty.master());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->lflag, before->lflag);
    EXPECT_EQ(after->iflag, before->iflag);
    EXPECT_EQ(after->cflag, before->cflag);
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG | __WALL), -1) << "a child left behind";
    EXPECT_EQ(errno, ECHILD);
  }
  {
    com1vask::testing::SessionTerminal session;
    ASSERT_EQ(::tcgetsid(session.master()), session.leader());
    const UniqueFd fd(::open(session.name().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    EXPECT_EQ(foreign_terminal(fd.get()), "is the terminal of another session (" + process_name(session.leader()) + " (" +
                                              std::to_string(session.leader()) + ")); give a port nobody else uses");
    EXPECT_EQ(::tcgetsid(session.master()), session.leader()) << "the session keeps its terminal";
    EXPECT_FALSE(free_for_a_session(session.name()));
  }
}

// The kernel is asked while the caller goes on with its start: the child it asks through
// writes nothing the caller uses, not even errno when it is refused, and a check given up
// unheard leaves no child and the tty free.
TEST(ForeignTerminal, TheKernelIsAskedWhileTheCallerGoesOn) {
  {
    com1vask::testing::SessionTerminal session;
    const UniqueFd fd(::open(session.name().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    TerminalCheck check(fd.get());
    errno = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the refusal is long made
    EXPECT_EQ(errno, 0) << "the child wrote the caller's errno";
    EXPECT_EQ(check.verdict(), "is the terminal of another session (" + process_name(session.leader()) + " (" +
                                   std::to_string(session.leader()) + ")); give a port nobody else uses");
  }
  {
    com1vask::testing::PtyPair pty;
    { TerminalCheck unheard(pty.slave()); }
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG | __WALL), -1) << "a child left behind";
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(free_for_a_session(pty.name()));
  }
}

// A free pty is its maker's: one another user made is refused, though root could open it.
TEST(ForeignTerminal, APtyOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a pty to another user needs root";
  com1vask::testing::PtyPair pty;
  ASSERT_EQ(::fchown(pty.slave(), 54321, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(foreign_terminal(pty.slave()), "belongs to another user (54321)");
  OpenedLink opened = TtyLink::open(pty.name(), com1vask::testing::host_clock(), LinkOptions{});
  EXPECT_FALSE(opened.link);
  EXPECT_EQ(opened.error, "com1vask: " + pty.name() + ": belongs to another user (54321)");
}

// /proc changes while it is read: a process that ends between listing and reading makes the
// read of its stat fail. A stat that cannot be read (here a folder) is passed over, and a
// session found after it still counts.
TEST(ForeignTerminal, AStatThatCannotBeReadIsPassedOver) {
  com1vask::testing::PtyPair pty;
  const unsigned long tty_nr = testing::stat_tty_nr(pty.slave());
  ASSERT_NE(tty_nr, 0ul);
  com1vask::testing::TempDir proc{"com1vask-proc"};
  fs::create_directories(proc.path() / "100/stat");
  fs::create_directories(proc.path() / "200");
  std::ofstream(proc.path() / "200/stat") << "200 (sh (login)) S 1 200 200 " << tty_nr << " 200 4194560\n";
  const SystemPaths paths{.proc = proc.path().string()};
  EXPECT_EQ(foreign_terminal(pty.slave(), paths),
            "is the terminal of another session (sh (login) (200)); give a port nobody else uses");
}

// A long process list is shared among threads: the session is found wherever it sits in
// the list, and of two, the one a plain walk meets first is named. A record that ends at
// its terminal's number, with nothing after it, still counts.
TEST(ForeignTerminal, ASessionIsFoundAnywhereInALongProcessList) {
  com1vask::testing::PtyPair pty;
  const unsigned long tty_nr = testing::stat_tty_nr(pty.slave());
  ASSERT_NE(tty_nr, 0ul);
  constexpr int kProcesses = 200;
  const auto make_proc = [&](const com1vask::testing::TempDir& proc, const std::vector<int>& owners) {
    for (int pid = 1; pid <= kProcesses; ++pid) {
      fs::create_directories(proc.path() / std::to_string(pid));
      const bool owner = std::find(owners.begin(), owners.end(), pid) != owners.end();
      std::ofstream(proc.path() / std::to_string(pid) / "stat")
          << pid << " (w" << pid << ") S 1 " << pid << " " << pid << " " << (owner ? tty_nr : 0ul)
          << (pid % 2 == 0 ? " 0 4194560\n" : "");
    }
  };
  for (int owner : {1, 2, 3, 4, 5, 99, 100, 199, 200}) {
    com1vask::testing::TempDir proc{"com1vask-proc"};
    make_proc(proc, {owner});
    const SystemPaths paths{.proc = proc.path().string()};
    EXPECT_EQ(foreign_terminal(pty.slave(), paths), "is the terminal of another session (w" + std::to_string(owner) +
                                                        " (" + std::to_string(owner) +
                                                        ")); give a port nobody else uses")
        << "the session's process at " << owner;
  }
  {
    com1vask::testing::TempDir proc{"com1vask-proc"};
    make_proc(proc, {});
    EXPECT_EQ(foreign_terminal(pty.slave(), SystemPaths{.proc = proc.path().string()}), "");
  }
  for (const auto& [a, b] : {std::pair{7, 150}, std::pair{123, 124}, std::pair{2, 199}}) {
    com1vask::testing::TempDir proc{"com1vask-proc"};
    make_proc(proc, {a, b});
    std::string first;  // in the folder's own order
    for (const fs::directory_entry& e : fs::directory_iterator(proc.path()))
      if (const std::string name = e.path().filename().string(); name == std::to_string(a) || name == std::to_string(b)) {
        first = name;
        break;
      }
    EXPECT_EQ(foreign_terminal(pty.slave(), SystemPaths{.proc = proc.path().string()}),
              "is the terminal of another session (w" + first + " (" + first + ")); give a port nobody else uses")
        << a << " and " << b;
  }
}

// /dev/null as the device, named in a by-id folder and a sysfs tree of the test's own.
class DeviceIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat st{};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    node_ = std::to_string(::major(st.st_rdev)) + ":" + std::to_string(::minor(st.st_rdev));
    fs::create_directories(dir_ / "by-id");
    fs::create_directories(dir_ / "sys/dev/char");
    paths_ = {.proc = "/proc", .sys = (dir_ / "sys").string(), .by_id = (dir_ / "by-id").string()};
  }
  // A USB adapter with `serial` behind the device, as sysfs shows one.
  void usb_adapter(const std::string& serial) {
    const fs::path usb = dir_ / "sys/devices/pci0/usb1/1-2";
    const fs::path tty = usb / "1-2:1.0/ttyUSB0/tty/ttyUSB0";
    fs::create_directories(tty);
    write(usb / "idVendor", "0403");
    write(usb / "idProduct", "6001");
    write(usb / "serial", serial);
    write(usb / "1-2:1.0/bInterfaceNumber", "00");
    fs::create_symlink(tty, dir_ / "sys/dev/char" / node_);
  }
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text << "\n"; }

  com1vask::testing::TempDir dir_{"com1vask-identity"};
  std::string node_;
  SystemPaths paths_;
};

TEST_F(DeviceIdentity, TheByIdNameComesFirstThenTheUsbSerialNumber) {
  EXPECT_EQ(identify_tty("/dev/null", paths_).serial, "") << "the kernel tells nothing";
  usb_adapter("A10K3QZ");
  EXPECT_EQ(identify_tty("/dev/null", paths_).serial, "usb 0403:6001 serial A10K3QZ interface 00");
  fs::create_symlink("/dev/null", dir_ / "by-id/usb-FTDI_FT232R_A10K3QZ-if00-port0");
  const TtyIdentity id = identify_tty("/dev/null", paths_);
  EXPECT_EQ(id.serial, "by-id usb-FTDI_FT232R_A10K3QZ-if00-port0");
  EXPECT_FALSE(id.pty);
  EXPECT_TRUE(id.reopenable());
}

TtyIdentity device(bool pty, bool through_link, unsigned major, std::string serial) {
  TtyIdentity id;
  id.pty = pty;
  id.through_link = through_link;
  id.major = major;
  id.serial = std::move(serial);
  return id;
}

TEST(OtherDevice, OnlyTheSameDeviceIsReopened) {
  const TtyIdentity usb = device(false, false, 188, "by-id usb-FTDI_A1-if00-port0");
  const TtyIdentity pty_link = device(true, true, 136, "");
  struct Case {
    const char* what;
    TtyIdentity was, now;
    const char* why;
  };
  const Case cases[] = {
      {"the same adapter", usb, usb, ""},
      {"another adapter", usb, device(false, false, 188, "by-id usb-FTDI_B2-if00-port0"),
       "another device is there now (by-id usb-FTDI_B2-if00-port0)"},
      {"an adapter the kernel tells nothing of", usb, device(false, false, 188, ""), "another device is there now"},
      {"another driver", usb, device(false, false, 166, usb.serial), "another kind of device is there now"},
      {"a pty where an adapter was", usb, pty_link, "another kind of device is there now"},
      {"a built-in port with no identity", device(false, false, 4, ""), device(false, false, 4, ""), ""},
      {"a pty through its link again", pty_link, pty_link, ""},
      {"a pty by its number", pty_link, device(true, false, 136, ""), "a pty is reopened only through its link"},
  };
  for (const Case& c : cases) EXPECT_EQ(other_device(c.was, c.now), c.why) << c.what;
}

}  // namespace
}  // namespace com1vask::host
