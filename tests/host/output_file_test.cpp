// Where output files may go: never a terminal, never a new name under /dev, never through a
// symlink another user planted in a shared folder; and the open never waits.
#include "platform/host/system/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/host/process/files.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace com1vask::host {
namespace {

namespace fs = std::filesystem;

// The test's own process standing in for a run: its standard output a pty, as in a
// terminal window.
class AsIfInATerminal {
 public:
  explicit AsIfInATerminal(int tty) : saved_(::dup(STDOUT_FILENO)) { ::dup2(tty, STDOUT_FILENO); }
  ~AsIfInATerminal() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  AsIfInATerminal(const AsIfInATerminal&) = delete;
  AsIfInATerminal& operator=(const AsIfInATerminal&) = delete;

 private:
  int saved_;
};

TEST(OutputFile, TerminalsAndMissingDevicesAreRefusedFilesAndPrintersAreNot) {
  com1vask::testing::PtyPair own, other;
  com1vask::testing::TempDir dir{"com1vask-output"};
  fs::create_symlink("/dev/com1vask-no-such-device", dir / "to-dev");
  std::string problem_stdout, problem_proc;
  {
    AsIfInATerminal terminal(own.slave());
    problem_stdout = output_file_problem("/dev/stdout");
    problem_proc = output_file_problem("/proc/self/fd/1");
  }
  EXPECT_EQ(problem_stdout, "is the terminal com1vask runs in, not a file");
  EXPECT_EQ(problem_proc, "is the terminal com1vask runs in, not a file");
  struct Case {
    std::string path;
    std::string problem;
  };
  const Case cases[] = {
      {"/dev/tty", "is the terminal com1vask runs in, not a file"},
      {other.name(), "is a tty, not a file; to use it as a port, give --port " + other.name()},
      {"/dev/ptmx", "is a tty, not a file; to use it as a port, give --port /dev/ptmx"},
      {"/dev/com1vask-no-such-device", "no such device (nothing is made under /dev)"},
      {"/dev/../dev/lp97", "no such device (nothing is made under /dev)"},
      {(dir / "to-dev").string(), "no such device (nothing is made under /dev)"},
      {"/dev/null", ""},
      {(dir / "capture.log").string(), ""},
      {(dir / "no-such-dir/capture.log").string(), ""},  // refused by the open, with its reason
  };
  for (const Case& c : cases) EXPECT_EQ(output_file_problem(c.path), c.problem) << c.path;
  // Nor does the open make anything there.
  EXPECT_LT(open_output((dir / "to-dev").string(), O_WRONLY | O_CREAT | O_APPEND, 0644), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(fs::exists("/dev/com1vask-no-such-device"));
  EXPECT_FALSE(fs::exists("/dev/lp97"));
}

// The program's log is held to the same: its name is the program's argument, "/dev/x" makes
// "/dev/x.LOG".
TEST(OutputFile, TheProgramsLogIsNeverMadeUnderDev) {
  HostFiles files(nullptr);
  EXPECT_EQ(files.open("/dev/com1vask-x.LOG", "a"), nullptr);
  EXPECT_FALSE(fs::exists("/dev/com1vask-x.LOG"));
  EXPECT_EQ(files.take_notice(), "/dev/com1vask-x.LOG: no such device (nothing is made under /dev)");
}

// fs.protected_symlinks for our files, whatever the machine's setting: in a sticky folder
// writable by all, a symlink another user made is not followed; our own is, and so is one
// the folder's owner made.
TEST(OutputFile, ASymlinkPlantedInASharedFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "a symlink of another user needs root to make";
  com1vask::testing::TempDir dir{"com1vask-shared"};
  const fs::path shared = dir / "tmp";
  fs::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chown(shared.c_str(), 54320, static_cast<gid_t>(-1)), 0);
  const fs::path victim = dir / "victim";
  const fs::path planted = shared / "capture.log", mine = shared / "mine.log", owners = shared / "owners.log";
  for (const fs::path& link : {planted, mine, owners}) fs::create_symlink(victim, link);
  ASSERT_EQ(::lchown(planted.c_str(), 54321, static_cast<gid_t>(-1)), 0);
  ASSERT_EQ(::lchown(owners.c_str(), 54320, static_cast<gid_t>(-1)), 0);

  EXPECT_EQ(output_file_problem(planted), "is a symlink another user made in a shared folder; not followed");
  EXPECT_LT(open_output(planted, O_WRONLY | O_CREAT | O_APPEND, 0644), 0);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_FALSE(fs::exists(victim)) << "followed";
  for (const fs::path& link : {mine, owners}) {
    EXPECT_EQ(output_file_problem(link), "") << link;
    const int fd = open_output(link, O_WRONLY | O_CREAT | O_APPEND, 0644);
    EXPECT_GE(fd, 0) << link;
    if (fd >= 0) ::close(fd);
  }
  EXPECT_TRUE(fs::exists(victim));
}

// A FIFO nobody reads: the open fails at once instead of waiting for a reader.
TEST(OutputFile, TheOpenNeverWaitsForAFifosReader) {
  com1vask::testing::TempDir dir{"com1vask-fifo"};
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_LT(open_output(fifo, O_WRONLY | O_APPEND, 0644), 0);
  EXPECT_EQ(errno, ENXIO);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const int fd = open_output(fifo, O_WRONLY | O_APPEND, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "left non-blocking though not asked";
  ::close(fd);
  ::close(reader);
}

}  // namespace
}  // namespace com1vask::host
