#include "platform/host/process/printer_target.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/host/system/clock.h"

namespace com1vask::host {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PrinterTargetTest : public ::testing::Test {
 protected:
  PrinterTargetTest() {
    dir_ = fs::temp_directory_path() / ("com1vask-printer-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~PrinterTargetTest() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
  SystemClock clock_;
};

TEST(PrinterStatusByte, ParsesTheFirstHexByte) {
  struct {
    std::string text;
    std::optional<std::uint8_t> value;
  } table[] = {
      {"D8", 0xD8}, {"50\n", 0x50}, {"  0x78", 0x78}, {"\t38 busy", 0x38},
      {"f", 0x0F},  {"7fff", 0x7F}, {"", std::nullopt}, {"zz", std::nullopt},
      {"0x", std::nullopt},
  };
  for (const auto& row : table) EXPECT_EQ(parse_status_byte(row.text), row.value) << row.text;
}

TEST_F(PrinterTargetTest, AScriptedStatusIsReadAgainAtEveryRead) {
  std::string status = path("status");
  PrinterTarget printer(path("out"), status, clock_);
  EXPECT_EQ(printer.status(), kPrinterNotConnected);  // no file yet
  { std::ofstream(status) << "50\n"; }
  EXPECT_EQ(printer.status(), 0x50);
  { std::ofstream(status) << "D8"; }
  EXPECT_EQ(printer.status(), 0xD8);
  { std::ofstream(status) << "none"; }
  EXPECT_EQ(printer.status(), kPrinterNotConnected);
}

// A FIFO as the status file, with nobody writing: read as not connected at once, never a
// wait in its open. (A writer comes after two seconds, so a wait cannot hang the test.)
TEST_F(PrinterTargetTest, AStatusFifoWithoutAWriterNeverHoldsTheRead) {
  const std::string fifo = path("status-fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  PrinterTarget printer(path("out"), fifo, clock_);
  std::thread rescue([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(printer.status(), kPrinterNotConnected);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  rescue.join();
}

TEST_F(PrinterTargetTest, AFileTargetIsReadyAndEachJobAppends) {
  std::string out = path("out");
  PrinterTarget printer(out, std::nullopt, clock_);
  EXPECT_EQ(printer.check(), "");
  EXPECT_EQ(printer.status(), kPrinterReady);
  for (const char* job : {"one\r\n", "two\r\n"}) {
    auto sink = printer.open();
    ASSERT_TRUE(sink);
    EXPECT_TRUE(sink->write(job));
    EXPECT_TRUE(sink->close());
  }
  EXPECT_EQ(read_file(out), "one\r\ntwo\r\n");
}

TEST_F(PrinterTargetTest, ACommandGetsTheJobOnItsInput) {
  std::string out = path("piped");
  PrinterTarget printer("|cat > '" + out + "'", std::nullopt, clock_);
  EXPECT_EQ(printer.check(), "");
  EXPECT_EQ(printer.status(), kPrinterReady);
  auto sink = printer.open();
  ASSERT_TRUE(sink);
  EXPECT_TRUE(sink->write("\x1B@page\r\n"));
  EXPECT_TRUE(sink->close());
  // The command finishes once its input ends.
  for (int i = 0; i < 200 && read_file(out) != "\x1B@page\r\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(out), "\x1B@page\r\n");
}

TEST_F(PrinterTargetTest, ACommandThatEndedReadsAsNotConnectedUntilTheNextJob) {
  PrinterTarget printer("|exit 0", std::nullopt, clock_);
  auto sink = printer.open();
  ASSERT_TRUE(sink);
  // Keep writing until the pipe notices its reader is gone (SIGPIPE is ignored by the
  // start-up; here it is ignored for the test's own process too).
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved);
  bool failed = false;
  for (int i = 0; i < 500 && !failed; ++i) {
    failed = !sink->write(std::string(4096, 'x'));
    if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  sigaction(SIGPIPE, &saved, nullptr);
  ASSERT_TRUE(failed);
  EXPECT_EQ(printer.status(), kPrinterNotConnected);
  sink->close();
  auto next = printer.open();
  ASSERT_TRUE(next);
  EXPECT_EQ(printer.status(), kPrinterReady);
  next->close();
}

TEST_F(PrinterTargetTest, ACommandThatTakesNothingReadsAsBusyAndNeverBlocksAWrite) {
  // A pipe whose reader never reads: once it is full, the bytes wait in the job, the status
  // reads busy, and a job grown past its limit is refused as a printer taking no data.
  PrinterTarget printer("|sleep 3", std::nullopt, clock_);
  EXPECT_EQ(printer.status(), kPrinterReady);
  auto sink = printer.open();
  ASSERT_TRUE(sink);
  const std::string line = std::string(4094, 'x') + "\r\n";
  int accepted = 0;
  while (sink->write(line) && accepted < 1000) {
    ++accepted;
    if (printer.waiting() > 0) {
      EXPECT_EQ(printer.status(), kPrinterBusy);
    }
  }
  // The pipe held some (64 KiB on Linux), the job at most its limit; then refused.
  EXPECT_GE(accepted * line.size(), PrinterTarget::kMaxWaiting);
  EXPECT_LE(accepted * line.size(), PrinterTarget::kMaxWaiting + 1024 * 1024);
  EXPECT_EQ(printer.status(), kPrinterNotConnected);
  sink->close();
}

TEST_F(PrinterTargetTest, BytesASlowCommandHasNotTakenYetReachItInOrder) {
  // The reader starts late: the status is busy meanwhile, then ready once all is taken;
  // a second job closed with bytes waiting still gets them, at the end at the latest.
  std::string out = path("slow");
  std::string expected;
  {
    PrinterTarget printer("|sleep 0.3; cat >> '" + out + "'", std::nullopt, clock_);
    auto sink = printer.open();
    ASSERT_TRUE(sink);
    for (int i = 0; i < 28; ++i) {
      std::string chunk = std::to_string(i) + ":" + std::string(4000, 'a' + i % 26) + "\r\n";
      expected += chunk;
      ASSERT_TRUE(sink->write(chunk)) << i;
    }
    EXPECT_EQ(printer.status(), kPrinterBusy);
    for (int i = 0; i < 500 && printer.status() != kPrinterReady; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(printer.status(), kPrinterReady);
    EXPECT_TRUE(sink->close());

    auto second = printer.open();
    ASSERT_TRUE(second);
    for (int i = 0; i < 28; ++i) {
      std::string chunk = "second " + std::to_string(i) + std::string(4000, 'z') + "\r\n";
      expected += chunk;
      ASSERT_TRUE(second->write(chunk)) << i;
    }
    EXPECT_TRUE(second->close());
    EXPECT_GT(printer.waiting(), 0u);  // kept by the target after the job's close
  }
  EXPECT_EQ(read_file(out), expected);
}

TEST_F(PrinterTargetTest, ACharacterDeviceWithoutParallelPortStatusReadsAsReady) {
  // /dev/null has no LPGETSTATUS: a device that cannot tell reads as ready.
  PrinterTarget printer("/dev/null", std::nullopt, clock_);
  EXPECT_EQ(printer.check(), "");
  EXPECT_EQ(printer.status(), kPrinterReady);
}

TEST_F(PrinterTargetTest, CheckNamesTheTargetAndTheReason) {
  EXPECT_EQ(PrinterTarget(path("no/dir/out"), std::nullopt, clock_).check(),
            "com1vask: printer " + path("no/dir/out") + ": No such file or directory");
  EXPECT_EQ(PrinterTarget(dir_.string(), std::nullopt, clock_).check(),
            "com1vask: printer " + dir_.string() + ": is a directory");
  EXPECT_EQ(PrinterTarget("|  ", std::nullopt, clock_).check(), "com1vask: --printer |: no command given");
  EXPECT_EQ(PrinterTarget("|/nonexistent/lpr -P x", std::nullopt, clock_).check(),
            "com1vask: printer |/nonexistent/lpr -P x: /nonexistent/lpr: command not found");
  EXPECT_EQ(PrinterTarget("| no-such-printer-command", std::nullopt, clock_).check(),
            "com1vask: printer | no-such-printer-command: no-such-printer-command: command not found");
  // Commands the shell can run pass: on PATH, a builtin, or text only the shell reads.
  for (const char* ok : {"|cat > /dev/null", "|/bin/cat", "|exec cat", "|FOO=1 cat", "|(cat)"})
    EXPECT_EQ(PrinterTarget(ok, std::nullopt, clock_).check(), "") << ok;
}

// The end of the run: a command still running after its grace is hung up, as a session's
// jobs are; one started with nohup goes on.
TEST_F(PrinterTargetTest, ACommandStillRunningAtTheEndIsHungUpUnlessUnderNohup) {
  struct Case {
    const char* command;
    bool survives;
  } cases[] = {{"exec sleep 100", false}, {"exec nohup sleep 100", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string pid_file = path("pid");
    fs::remove(pid_file);
    {
      PrinterTarget printer("|echo $$ > " + pid_file + "; " + c.command, std::nullopt, clock_);
      auto sink = printer.open();
      ASSERT_TRUE(sink);
      EXPECT_TRUE(sink->write("x"));
      for (int i = 0; i < 200 && read_file(pid_file).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      sink->close();
    }
    const pid_t pid = std::stoi(read_file(pid_file));
    EXPECT_EQ(::kill(pid, 0) == 0, c.survives);
    if (c.survives) ::kill(pid, SIGKILL);
  }
}

// A run killed outright (kill -9) has no end of its own: its printer command is hung up by
// the kernel then, not left running orphaned. The run is a child of the test here.
TEST_F(PrinterTargetTest, ACommandEndsWithARunKilledOutright) {
  const std::string pid_file = path("pid");
  const pid_t run = ::fork();
  if (run == 0) {
    PrinterTarget printer("|echo $$ > " + pid_file + "; exec sleep 100", std::nullopt, clock_);
    auto sink = printer.open();
    if (sink) sink->write("x");
    ::pause();
    ::_exit(0);
  }
  for (int i = 0; i < 400 && read_file(pid_file).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string text = read_file(pid_file);
  ::kill(run, SIGKILL);
  ::waitpid(run, nullptr, 0);
  ASSERT_FALSE(text.empty()) << "the command never started";
  const pid_t command = std::stoi(text);
  // Ended, or ended and not yet reaped by whoever took it over.
  auto gone = [&] {
    const std::string stat = read_file("/proc/" + std::to_string(command) + "/stat");
    const std::size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
  };
  bool ended = false;
  for (int i = 0; i < 200 && !ended; ++i) {
    ended = gone();
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(ended) << "the printer command outlived the run";
  if (!ended) ::kill(command, SIGKILL);
}

}  // namespace
}  // namespace com1vask::host
