// The built binary on a pseudo-terminal: refusals that leave the console untouched, and the
// ways out (ESC, SIGTERM, a prompt that ESC does not end, a crash) that restore it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace com1vask::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The binary beside the test's build directory (build-x/tests/host_tests -> build-x/com1vask).
fs::path binary() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "com1vask"; }

bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The binary run on a pseudo-terminal of its own, its standard error on a pipe.
class BinaryRun {
 public:
  BinaryRun(std::vector<std::string> args, std::vector<std::string> env = {}, std::string cwd = {}) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    int err[2];
    if (pipe(err) != 0) throw std::runtime_error("pipe");
    pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      dup2(err[1], STDERR_FILENO);
      close(err[0]);
      close(err[1]);
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv;
      std::string path = binary().string();
      argv.push_back(path.data());
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    close(err[1]);
    err_ = err[0];
    fcntl(master_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
    tcgetattr(master_, &initial_);
  }
  ~BinaryRun() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(err_);
  }

  // Reads what the program wrote until `text` shows or the time runs out.
  bool wait_for(const std::string& text, std::chrono::milliseconds limit = 5000ms) {
    auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      drain();
      if (screen_.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  void type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
  void signal(int sig) { kill(pid_, sig); }

  // The exit status (or 128 + signal), once it has ended within `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 5000ms) {
    auto end = Clock::now() + limit;
    while (!status_ && Clock::now() < end) {
      drain();
      int s = 0;
      if (waitpid(pid_, &s, WNOHANG) == pid_) {
        status_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
    drain();
    return status_;
  }
  termios mode() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
  }
  const termios& initial_mode() const { return initial_; }
  const std::string& screen() const { return screen_; }
  const std::string& errors() const { return errors_; }

 private:
  void drain() {
    char buffer[4096];
    ssize_t n;
    while ((n = read(master_, buffer, sizeof buffer)) > 0) screen_.append(buffer, std::size_t(n));
    while ((n = read(err_, buffer, sizeof buffer)) > 0) errors_.append(buffer, std::size_t(n));
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int err_ = -1;
  termios initial_{};
  std::optional<int> status_;
  std::string screen_, errors_;
};

class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(binary())) GTEST_SKIP() << "build the com1vask target first: " << binary();
    dir_ = fs::temp_directory_path() / ("com1vask-startup-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string read_file(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

constexpr const char* kTitle = "COM1 Vask";

TEST_F(Startup, RefusalsPrintOneLineAndLeaveTheConsoleUntouched) {
  struct {
    std::vector<std::string> args;
    std::string error;
  } table[] = {
      {{"--port", "/dev/nonexistent"}, "/dev/nonexistent"},
      {{"--port", "/etc/hostname"}, "/etc/hostname"},
      {{"--charset", "ebcdic"}, "--charset ebcdic"},
      {{"--prot", "loop"}, "--prot"},
      {{"--printer", "/no/such/dir/p"}, "/no/such/dir/p"},
      {{"--printer-status", "/tmp/s"}, "--printer-status needs --printer"},
  };
  for (const auto& row : table) {
    BinaryRun run(row.args);
    EXPECT_EQ(run.wait_exit(), 1) << row.error;
    EXPECT_EQ(run.screen(), "") << row.error;  // not a byte to the terminal
    EXPECT_TRUE(same_mode(run.mode(), run.initial_mode())) << row.error;
    EXPECT_NE(run.errors().find(row.error), std::string::npos) << run.errors();
    EXPECT_EQ(run.errors().find('\n'), run.errors().size() - 1) << run.errors();
  }
}

TEST_F(Startup, ASecondTerminalOnAPortInUseIsRefused) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  BinaryRun first({"--port", name}, {}, dir_.string());
  ASSERT_TRUE(first.wait_for(kTitle)) << first.errors();
  BinaryRun second({"--port", name}, {}, dir_.string());
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_EQ(second.screen(), "");
  EXPECT_TRUE(same_mode(second.mode(), second.initial_mode()));
  EXPECT_NE(second.errors().find(name), std::string::npos) << second.errors();
  first.type("\x1B");
  EXPECT_EQ(first.wait_exit(), 0);
  close(master);
  close(slave);
}

TEST_F(Startup, HelpAndVersionPrintAndEnd) {
  BinaryRun help({"--help"});
  EXPECT_EQ(help.wait_exit(), 0);
  EXPECT_NE(help.screen().find("--port"), std::string::npos);
  BinaryRun version({"--version"});
  EXPECT_EQ(version.wait_exit(), 0);
  EXPECT_NE(version.screen().find("com1vask "), std::string::npos);
}

TEST_F(Startup, EscapeEndsTheRunAndRestoresTheConsole) {
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  BinaryRun run({"--port", name}, {}, dir_.string());
  ASSERT_TRUE(run.wait_for(kTitle)) << run.errors();
  EXPECT_FALSE(same_mode(run.mode(), run.initial_mode()));  // raw while running
  // Ctrl-C, Ctrl-Z and Ctrl-\ are keys, not signals: they are sent and the run goes on;
  // Backspace (DEL from the terminal) sends 08, Enter 0D.
  run.type("\x03\x1A\x1C\x7F\r");
  std::string peer;
  for (auto end = Clock::now() + 5s; peer.size() < 5 && Clock::now() < end;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buffer[16];
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) peer.append(buffer, std::size_t(n));
    }
  }
  EXPECT_EQ(peer, "\x03\x1A\x1C\x08\r");
  EXPECT_FALSE(run.wait_exit(100ms));
  run.type("\x1B");
  EXPECT_EQ(run.wait_exit(), 0);
  EXPECT_TRUE(same_mode(run.mode(), run.initial_mode()));
  close(master);
  close(slave);
}

TEST_F(Startup, TerminationSignalsEndTheRunAsEscapeDoesAndKeepTheLog) {
  for (int sig : {SIGTERM, SIGHUP}) {
    std::string log = path("COM1VASK.LOG");
    fs::remove(log);
    BinaryRun run({}, {}, dir_.string());
    ASSERT_TRUE(run.wait_for(kTitle));
    run.type("\x1B[24~");  // F12: logging on
    ASSERT_TRUE(run.wait_for("LOG ON"));
    run.type("abc\r@@");    // sent on the loop plug, received back, logged
    ASSERT_TRUE(run.wait_for("@@"));  // shown once it came back, after the CR before it
    run.signal(sig);
    EXPECT_EQ(run.wait_exit(), 0) << sig;
    EXPECT_TRUE(same_mode(run.mode(), run.initial_mode())) << sig;
    EXPECT_EQ(read_file(log), "abc\r\n@@") << sig;
  }
}

TEST_F(Startup, ASignalWhileAPromptWaitsStillEndsTheRunNormally) {
  // A busy printer: switching printing on shows the not-ready prompt, which waits for a key
  // (the ESC that the signal types answers it, and the printer wait that follows is left
  // after the grace). Bytes keep arriving meanwhile, so interrupts are delivered throughout.
  int master = -1, slave = -1;
  char name[128];
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  std::string status = path("status");
  { std::ofstream(status) << "50"; }
  BinaryRun run({"--port", name, "--printer", path("printer.out"), "--printer-status", status},
                {}, dir_.string());
  ASSERT_TRUE(run.wait_for(kTitle)) << run.errors();
  run.type("\x1B[21;2~");  // Shift-F10: printing on
  // The prompt text is Shift-JIS decoded to UTF-8: the "not ready" message starts "プリンタ".
  ASSERT_TRUE(run.wait_for("\xE3\x83\x97\xE3\x83\xAA\xE3\x83\xB3\xE3\x82\xBF"));
  std::atomic<bool> stop{false};
  std::thread device([&] {
    while (!stop) {
      if (write(master, "x", 1) < 0) break;
      std::this_thread::sleep_for(1ms);
    }
  });
  auto sent = Clock::now();
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait_exit(6000ms), 0);
  EXPECT_LT(Clock::now() - sent, 4s);
  stop = true;
  device.join();
  EXPECT_TRUE(same_mode(run.mode(), run.initial_mode()));
  close(master);
  close(slave);
}

TEST_F(Startup, ACrashRestoresTheConsoleAndDiesByItsSignal) {
  BinaryRun run({}, {}, dir_.string());
  ASSERT_TRUE(run.wait_for(kTitle));
  EXPECT_FALSE(same_mode(run.mode(), run.initial_mode()));
  run.signal(SIGSEGV);
  EXPECT_EQ(run.wait_exit(), 128 + SIGSEGV);
  EXPECT_TRUE(same_mode(run.mode(), run.initial_mode()));
}

TEST_F(Startup, TheChildShellRunsInNormalModeAndRawComesBack) {
  BinaryRun run({}, {"SHELL=/bin/sh"}, dir_.string());
  ASSERT_TRUE(run.wait_for(kTitle));
  run.type("\x1B[24;2~");  // Shift-F12
  // The notice before the shell, decoded: "チャイルド".
  ASSERT_TRUE(run.wait_for("\xE3\x83\x81\xE3\x83\xA3\xE3\x82\xA4\xE3\x83\xAB\xE3\x83\x89"));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE((run.mode().c_lflag & ICANON) != 0);  // the shell's terminal is in normal mode
  run.type("echo shell-$((6*7))\n");
  ASSERT_TRUE(run.wait_for("shell-42"));
  run.type("exit\n");
  // The notice after it: "復帰しました".
  ASSERT_TRUE(run.wait_for("\xE5\xBE\xA9\xE5\xB8\xB0"));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(same_mode(run.mode(), run.initial_mode()));  // raw again
  run.type("\x1B");
  EXPECT_EQ(run.wait_exit(), 0);
  EXPECT_TRUE(same_mode(run.mode(), run.initial_mode()));
}

}  // namespace
}  // namespace com1vask::host
