// UUCP lock files as minicom's generation of tools writes them: a live owner keeps the port
// from us, a dead one's lock is removed, and ours is there while the port is ours.
#include "platform/host/link/tty/uucp_lock.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/host/link/tty/tty_link.h"
#include "platform/host/system/signals.h"
#include "support/host_clock.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace com1vask::host {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_lock(const fs::path& p, long pid) {
  char text[32];
  std::snprintf(text, sizeof text, "%10ld\n", pid);
  std::ofstream(p) << text;
}

TEST(UucpLock, NamesAreTheDevicesUnderDev) {
  EXPECT_EQ(uucp_lock_names("/dev/ttyS0"), std::vector<std::string>{"LCK..ttyS0"});
  EXPECT_EQ(uucp_lock_names("/dev/pts/3").front(), "LCK..pts_3");
  EXPECT_TRUE(uucp_lock_names("/tmp/not-a-device").empty());
}

TEST(UucpLock, ALiveOwnerKeepsItADeadOnesLockIsReplacedAndOursGoesAtTheEnd) {
  com1vask::testing::PtyPair pty;
  com1vask::testing::TempDir folder{"com1vask-lock"};
  const std::string name = uucp_lock_names(pty.name()).front();
  const fs::path file = folder / name;
  std::string error;
  write_lock(file, 1);  // init: alive
  EXPECT_FALSE(UucpLock::take(pty.name(), error, true, {folder.path().string()}));
  EXPECT_EQ(error, "in use by another program (process 1, lock file " + file.string() + ")");
  EXPECT_EQ(read_file(file), "         1\n") << "a live lock was touched";

  write_lock(file, 999'999'999);  // nobody
  {
    std::optional<UucpLock> lock = UucpLock::take(pty.name(), error, true, {folder.path().string()});
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->file(), file.string());
    char mine[32];
    std::snprintf(mine, sizeof mine, "%10ld\n", static_cast<long>(::getpid()));
    EXPECT_EQ(read_file(file), mine);
  }
  EXPECT_FALSE(fs::exists(file)) << "our lock outlived the port";

  // A crash takes it away too: the crash path removes the lock file it was told of.
  std::optional<UucpLock> held = UucpLock::take(pty.name(), error, true, {folder.path().string()});
  ASSERT_TRUE(held);
  restore_for_crash();
  EXPECT_FALSE(fs::exists(file)) << "a crash left our lock file";
}

// Through the link, in the system's own lock folder: a port another tool holds by its lock
// file alone is not opened. (A pty gets no lock file of ours: see uucp_lock.h.)
TEST(UucpLock, APortHeldByALockFileIsNotOpened) {
  const std::string folder = UucpLock::default_folders().front();
  if (::access(folder.c_str(), W_OK) != 0) GTEST_SKIP() << folder << " cannot be written here";
  com1vask::testing::PtyPair pty;
  const fs::path file = fs::path(folder) / uucp_lock_names(pty.name()).front();
  {
    OpenedLink opened = TtyLink::open(pty.name(), com1vask::testing::host_clock(), LinkOptions{});
    ASSERT_TRUE(opened.link) << opened.error;
    EXPECT_FALSE(fs::exists(file)) << "a lock file for a pty";
  }
  write_lock(file, 1);
  OpenedLink refused = TtyLink::open(pty.name(), com1vask::testing::host_clock(), LinkOptions{});
  fs::remove(file);
  EXPECT_FALSE(refused.link);
  EXPECT_EQ(refused.error,
            "com1vask: " + pty.name() + ": in use by another program (process 1, lock file " + file.string() + ")");
}

}  // namespace
}  // namespace com1vask::host
