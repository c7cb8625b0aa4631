// The program's streams through the platform to real files: the bytes that land on disk.
#include "platform/host/process/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/crash_buffers.h"
#include "platform/host/system/clock.h"
#include "platform/dos_stream.h"
#include "platform/host/process/printer_target.h"
#include "platform/platform.h"
#include "support/test_pc.h"

namespace com1vask::host {
namespace {

namespace fs = std::filesystem;
using namespace com1vask::testing;

// Binary mode keeps CR LF as stored. A file that cannot be opened reads as an empty string, so a
// comparison with "" also holds when the file does not exist.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A machine whose files are this host's, in a fresh directory of their own.
class HostFilesPc : public ::testing::Test {
 protected:
  HostFilesPc() {
    // The process id and the test name keep tests that run at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("com1vask-files-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left by an earlier process with the same id would otherwise bring its old files
    // into this test.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~HostFilesPc() override { fs::remove_all(dir_); }

  // Each test calls this before it opens a stream; it is apart from the constructor so that a test
  // can hand in a printer. The files come first because the services refer to them, then the
  // machine, then its binding.
  void start(PrinterTarget* printer = nullptr) {
    files_ = std::make_unique<HostFiles>(printer);
    platform::Services services{clock_, loop_, console_, keyboard_, *files_, shell_, link_, nullptr};
    pc_ = std::make_unique<platform::Pc>(services);
    binding_ = std::make_unique<platform::PcBinding>(*pc_);
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  // Members are built in the order they are declared, so the clock stands before the fakes that
  // are given it, and the loop after the keyboard and the link.
  FakeClock clock_;
  ScriptedLink link_{clock_};
  CapturedConsole console_;
  ScriptedKeyboard keyboard_{clock_};
  FakeShell shell_{clock_};
  FakeHostLoop loop_{clock_, keyboard_, link_};
  // Destruction runs in reverse: the binding goes first, then the machine, and last the files that
  // the machine was given.
  std::unique_ptr<HostFiles> files_;
  std::unique_ptr<platform::Pc> pc_;
  std::unique_ptr<platform::PcBinding> binding_;
};

TEST_F(HostFilesPc, TextStreamBytesOnDisk) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // each written with "%s", or one byte with "%c"
    std::string stored;
  } cases[] = {
      {"line feed becomes CR LF", {"AB\n"}, "AB\r\n"},
      {"CR stays alone", {"A\rB"}, "A\rB"},
      {"CR LF grows a CR", {"\r\n"}, "\r\r\n"},
      {"received A B CR LF C as the log writes them", {"A", "B", "\n", "\n", "C"}, "AB\r\n\r\nC"},
      {"NUL and SUB kept", {std::string(1, '\0'), "\x1A", "\x1B"}, std::string("\0\x1A\x1B", 3)},
      {"Shift-JIS unchanged", {"\x82\xA0\x81\x40"}, "\x82\xA0\x81\x40"},
  };
  start();
  for (const Case& c : cases) {
    std::string file = path("case.log");
    // The stream appends, so without this the bytes of the case before would stand in front of
    // this one's.
    fs::remove(file);
    FILE* f = com1vask::fopen(file.c_str(), "a");
    ASSERT_NE(f, nullptr) << c.name;
    for (const std::string& w : c.writes) {
      // "%s" stops at a NUL and would write nothing for that case, so single bytes go through
      // "%c".
      if (w.size() == 1) {
        com1vask::fprintf(f, "%c", w[0]);
      } else {
        com1vask::fprintf(f, "%s", w.c_str());
      }
    }
    // The file is read only after the close, since short output may still be in the stream's
    // buffer until then.
    EXPECT_EQ(com1vask::fclose(f), 0) << c.name;
    EXPECT_EQ(read_file(file), c.stored) << c.name;
  }
}

TEST_F(HostFilesPc, AppendKeepsWhatWasThereAndWriteTruncates) {
  start();
  // Written past the platform and in binary, so its CR LF is stored exactly as given. The
  // temporary stream closes at the end of its statement, before the file is opened again.
  std::string file = path("COM1VASK.LOG");
  { std::ofstream(file, std::ios::binary) << "old\r\n"; }
  FILE* f = com1vask::fopen(file.c_str(), "a");
  ASSERT_NE(f, nullptr);
  com1vask::fprintf(f, "new\n");
  com1vask::fclose(f);
  EXPECT_EQ(read_file(file), "old\r\nnew\r\n");

  f = com1vask::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  com1vask::fprintf(f, "w");
  com1vask::fclose(f);
  EXPECT_EQ(read_file(file), "w");
}

TEST_F(HostFilesPc, AFileIsWrittenInBlocksUntilItIsFlushed) {
  start();
  std::string file = path("blocks.log");
  FILE* f = com1vask::fopen(file.c_str(), "a");
  ASSERT_NE(f, nullptr);
  // 600 bytes fill one block of 512, which goes to disk; the other 88 wait in the buffer.
  com1vask::fprintf(f, "%s", std::string(600, 'x').c_str());
  EXPECT_EQ(read_file(file).size(), 512u);
  pc_->flush_streams();  // as when the program goes idle
  EXPECT_EQ(read_file(file).size(), 600u);
  com1vask::fclose(f);
}

TEST_F(HostFilesPc, ASteadyStreamReachesTheFileWithinTheMaximumAge) {
  // One byte per character time at 38400 bit/s, never quiet: what is on disk must never
  // lag the writes by more than the age limit (plus the gaps to the write that notices:
  // the clock is read every few entries).
  start();
  std::string file = path("steady.log");
  FILE* f = com1vask::fopen(file.c_str(), "a");
  ASSERT_NE(f, nullptr);
  // Ten bits for each character at 38400 bit/s take 10 / 38400 s, or 260,417 ns.
  constexpr Nanos gap = 260'417;
  std::vector<Nanos> written_at;
  Nanos worst = 0;
  for (int i = 0; i < 4000; ++i) {
    clock_.advance(gap);
    written_at.push_back(clock_.peek());
    com1vask::fprintf(f, "%c", 'a' + i % 26);
    const std::size_t on_disk = read_file(file).size();
    // Each write adds one byte, as no letter is a line feed, so the count on disk is also the
    // index of the oldest byte still missing. With 512 bytes on disk, written_at[512] is the time
    // of the 513th. The test before it keeps the index in range when nothing is missing.
    if (on_disk < written_at.size()) worst = std::max(worst, clock_.peek() - written_at[on_disk]);
  }
  // Read before the close, so these bytes got there while the stream was still being written.
  EXPECT_GT(read_file(file).size(), 3000u);
  EXPECT_LE(worst, platform::DosStream::max_age + (platform::Pc::entries_per_clock_read + 1) * gap);
  com1vask::fclose(f);
  EXPECT_EQ(read_file(file).size(), 4000u);
}

TEST_F(HostFilesPc, ACrashHandlerWritesWhatAFileStillBuffers) {
  start();
  std::string file = path("crash.log");
  FILE* f = com1vask::fopen(file.c_str(), "a");
  ASSERT_NE(f, nullptr);
  // 512 of the 520 bytes go out as a block. The 8 left over and the "tail" line are what the
  // handler has to write, with the line feed already turned into CR LF.
  com1vask::fprintf(f, "%s", std::string(520, 'x').c_str());
  com1vask::fprintf(f, "tail\n");
  ASSERT_EQ(read_file(file).size(), 512u);
  platform::write_crash_buffers();
  EXPECT_EQ(read_file(file), std::string(520, 'x') + "tail\r\n");
  com1vask::fclose(f);
  // A closed stream is no longer written by the handler.
  const std::size_t size = read_file(file).size();
  // The size was taken after the close, so a growth here could come only from this second call.
  platform::write_crash_buffers();
  EXPECT_EQ(read_file(file).size(), size);
}

TEST_F(HostFilesPc, ANameThatCannotBeOpenedGivesNull) {
  start();
  // Opening a file does not make the directories above it.
  EXPECT_EQ(com1vask::fopen(path("no/such/dir/X.LOG").c_str(), "a"), nullptr);
  EXPECT_EQ(com1vask::fopen(dir_.string().c_str(), "a"), nullptr);  // a directory
  // Without a printer target the printer device cannot be opened.
  EXPECT_EQ(com1vask::fopen("PRN", "w"), nullptr);
}

TEST_F(HostFilesPc, PrnGoesToThePrinterTargetAtEachLineEnd) {
  std::string target = path("printer.out");
  SystemClock clock;
  PrinterTarget printer(target, std::nullopt, clock);
  // The printer has to exist before the machine is started, because the files get it when they are
  // made.
  start(&printer);
  for (const char* name : {"PRN", "prn"}) {
    // What the first name printed must not be there to satisfy the checks for the second.
    fs::remove(target);
    FILE* f = com1vask::fopen(name, "w");
    ASSERT_NE(f, nullptr) << name;
    com1vask::fprintf(f, "\x1B@\x1Bl%c", 8);
    EXPECT_EQ(read_file(target), "") << name;  // buffered until a line end
    // The CR alone sends nothing. The LF ends the line, becomes CR LF and takes the waiting escape
    // bytes along, hence "A", CR, CR, LF.
    com1vask::fprintf(f, "A%c%c", '\r', '\n');
    EXPECT_EQ(read_file(target), "\x1B@\x1Bl\x08" "A\r\r\n") << name;
    com1vask::fclose(f);
  }
}

TEST(HostFilesRemoved, ALogRemovedWhileOpenIsToldOnceAndMadeAgainWhereItCanBe) {
  const fs::path dir = fs::temp_directory_path() / ("com1vask-removed-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string name = (dir / "COM1VASK.LOG").string();
  // No machine and no stream buffer here: the sink is written directly, so each write can be
  // checked at once.
  HostFiles files(nullptr);
  auto sink = files.open(name, "a");
  ASSERT_TRUE(sink);
  EXPECT_TRUE(sink->write("one"));
  EXPECT_EQ(files.take_notice(), "");
  // On POSIX systems a file removed while open still accepts writes, which would then go to a file
  // without a name. A write that succeeds is therefore no sign that the log is still there.
  fs::remove(name);
  EXPECT_TRUE(sink->write("two"));
  EXPECT_EQ(files.take_notice(), name + " was removed while open; it is made again and written on");
  EXPECT_TRUE(sink->write("three"));
  EXPECT_EQ(files.take_notice(), "");
  // "one" went with the removed file; the new one starts at the write that found the loss.
  EXPECT_EQ(read_file(name), "twothree");
  // With the directory gone as well, the file cannot be made again under its name.
  fs::remove_all(dir);
  sink->write("four");
  EXPECT_EQ(files.take_notice(), name + " was removed while open and cannot be made again (No such file or "
                                        "directory); what is written to it is lost");
  sink->write("five");
  EXPECT_EQ(files.take_notice(), "") << "said once";
}

}  // namespace
}  // namespace com1vask::host
