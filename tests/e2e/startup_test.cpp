// Start-up and the ways out, on the binary itself: refusals that leave the console
// untouched and say why in one line, and the ways out (ESC, SIGTERM, SIGHUP, a prompt that
// ESC does not end, a crash, the child shell) that give the console back as it was.
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

// The exit status, 128 + the signal for a run a signal ended; nullopt while it runs.
std::optional<int> exit_code(std::optional<int> wait_status) {
  if (!wait_status) return std::nullopt;
  return WIFEXITED(*wait_status) ? WEXITSTATUS(*wait_status) : 128 + WTERMSIG(*wait_status);
}

// Each run is the binary in the test's own directory, its standard error in a file of its
// own elsewhere, so what it shows, what it says there and what it leaves in its directory
// are told apart.
class Startup : public testing::Test {
 protected:
  std::unique_ptr<Session> start(std::vector<std::string> args, std::vector<std::string> env = {}) {
    std::vector<std::string> argv{binary_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    SessionOptions o;
    o.cwd = dir_.path();
    o.env = without_user_choices();
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.stderr_file = errors_dir_ / ("stderr-" + std::to_string(++runs_));
    stderr_names_.push_back(o.stderr_file.filename().string());
    return std::make_unique<Session>(std::move(argv), std::move(o));
  }
  // What the latest run wrote to its standard error.
  std::string errors() const { return errors_dir_.read(stderr_names_.back()).value_or(""); }
  // The names in the run's directory.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // A run refused at start-up: status 1, not a byte to the terminal, the console's modes as
  // they were, no file made, and one plain line on standard error naming `named`.
  void expect_refused(Session& run, const std::vector<std::string>& listing_before, const std::string& named) {
    EXPECT_EQ(exit_code(run.wait_exit()), 1) << run.dump();
    EXPECT_EQ(run.output(), "");
    EXPECT_EQ(modes(run.console_mode()), modes(run.initial_mode()));
    EXPECT_EQ(listing(), listing_before) << "a file was made";
    const std::string said = errors();
    EXPECT_NE(said.find(named), std::string::npos) << said;
    EXPECT_EQ(said.find('\x1b'), std::string::npos) << hex_bytes(said);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
  }

  TempDir dir_;
  TempDir errors_dir_;
  int runs_ = 0;
  std::vector<std::string> stderr_names_;
};

// Every refusal at start-up, in one table: the words, and what the one line names. "TTY"
// stands for a pseudo-terminal's path, "FILE" for a plain file in the run's directory.
TEST_F(Startup, RefusalsPrintOneLineAndLeaveTheConsoleUntouched) {
  PeerPort tty;
  dir_.write("plain-file", "x");
  const std::string file = (dir_ / "plain-file").string();
  struct Row {
    std::vector<std::string> args;
    std::string named;
  };
  const Row table[] = {
      // Ports that cannot be opened or are no tty.
      {{"--port", "/dev/nonexistent"}, "/dev/nonexistent: cannot open: No such file or directory (com1vask --list shows the serial ports)"},
      // picocom's -p 1 (stop bits) and tio's -p e (parity): -p is the port here.
      {{"-p", "1"}, "1: cannot open: No such file or directory (-p takes a port here, as --port does"},
      {{"-p", "e"}, "F5 to F8 set the speed, data bits, parity and stop bits)"},
      // A broken configuration file stops the start too, with its line.
      {{"--profile", "x"}, "--profile x: there is no configuration file /nonexistent/com1vask-e2e/com1vask/config"},
      {{"--port", "/etc/hostname"}, "/etc/hostname"},
      {{"--port", "FILE"}, "FILE"},
      // A tty given as the log file's name.
      {{"TTY"}, "TTY is a serial port; use --port TTY (a single word names the log file)"},
      // A device path that does not exist: refused too, and nothing is made in /dev.
      {{"/dev/ttyUSB9"}, "/dev/ttyUSB9 names a device; use --port /dev/ttyUSB9 (a single word names the log file)"},
      // Options unknown, or peers' options this terminal does not take.
      {{"--prot", "loop"}, "--prot"},
      {{"--no-such-option"}, "--no-such-option"},
      {{"-e", "x"}, "unknown option -e; see --help"},
      {{"MYLOG", "-b"}, "-b needs a value"},
      {{"--baud", "fast"}, "--baud fast"},
      // Values out of their range.
      {{"--baud-base", "fast"}, "fast"},
      {{"--baud-base", "0"}, "--baud-base"},
      {{"--baud-base", "100"}, "100"},
      {{"--38400-is", "lots"}, "lots"},
      {{"--38400-is", "13000000"}, "13000000"},
      {{"--charset", "ebcdic"}, "--charset ebcdic"},
      // A printer that cannot be used.
      {{"--printer", "/no/such/dir/p"}, "/no/such/dir/p"},
      {{"--printer", "no-such-dir/prn.out"}, "no-such-dir/prn.out"},
      {{"--printer-status", "/tmp/s"}, "--printer-status needs --printer"},
      // A file option naming a terminal (the device's bytes would pass the escape filter) or
      // a device that is not there (nothing is made under /dev).
      {{"--capture", "/dev/tty"}, "--capture /dev/tty: is the terminal com1vask runs in, not a file"},
      {{"--capture", "/dev/stdout"}, "--capture /dev/stdout: is the terminal com1vask runs in, not a file"},
      {{"--capture", "/proc/self/fd/1"}, "--capture /proc/self/fd/1: is the terminal com1vask runs in, not a file"},
      {{"--printer", "/dev/tty"}, "printer /dev/tty: is the terminal com1vask runs in, not a file"},
      {{"--capture", "TTY"}, "--capture TTY: is a tty, not a file; to use it as a port, give --port TTY"},
      {{"--capture", "/dev/com1vask-x"}, "--capture /dev/com1vask-x: no such device (nothing is made under /dev)"},
      {{"--printer", "/dev/lp9"}, "printer /dev/lp9: no such device (nothing is made under /dev)"},
  };
  const auto placed = [&](std::string text) {
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"TTY", tty.path()}, {"FILE", file}})
      for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
    return text;
  };
  for (const Row& row : table) {
    std::vector<std::string> args;
    for (const std::string& a : row.args) args.push_back(placed(a));
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    // An option of its own must still be one: a renamed option would be refused for that.
    if (args[0].starts_with("--") && args[0] != "--no-such-option" && args[0] != "--prot") {
      EXPECT_TRUE(offers_option(args[0])) << args[0] << " is not in --help: renamed or gone?";
    }
    const std::vector<std::string> before = listing();
    auto run = start(args);
    expect_refused(*run, before, placed(row.named));
  }
  EXPECT_FALSE(std::filesystem::exists("/dev/ttyUSB9"));
  EXPECT_FALSE(std::filesystem::exists("/dev/ttyUSB9.LOG"));
  EXPECT_FALSE(std::filesystem::exists("/dev/com1vask-x"));
  EXPECT_FALSE(std::filesystem::exists("/dev/lp9"));
}

TEST_F(Startup, ASecondTerminalOnAPortInUseIsRefusedAndTheFirstGoesOn) {
  PeerPort port;
  auto first = start({"--port", port.path()});
  ASSERT_TRUE(first->wait_for_text(kTitle));
  const std::vector<std::string> before = listing();
  auto second = start({"--port", port.path()});
  expect_refused(*second, before, port.path());
  // The first one still works, and ends as ever.
  port.write("still-here");
  EXPECT_TRUE(first->wait_for_text("still-here"));
  first->press_esc();
  EXPECT_EQ(exit_code(first->wait_exit()), 0);
}

// A shell running in a terminal of its own (its session's controlling terminal) is no port:
// refused in one line, its terminal's settings untouched.
TEST_F(Startup, ARunningShellsTerminalIsRefused) {
  int master = -1;
  char name[256] = {};
  const pid_t shell = ::forkpty(&master, name, nullptr, nullptr);
  ASSERT_GE(shell, 0);
  if (shell == 0) {
    ::execl("/bin/sh", "sh", "-i", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  termios before{};
  ASSERT_EQ(::tcgetattr(master, &before), 0);
  auto run = start({"--port", name});
  EXPECT_EQ(exit_code(run->wait_exit()), 1);
  EXPECT_EQ(run->output(), "");
  const std::string said = errors();
  EXPECT_NE(said.find(std::string(name) + ": is the terminal of another session (sh ("), std::string::npos) << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
  termios after{};
  ASSERT_EQ(::tcgetattr(master, &after), 0);
  EXPECT_EQ(modes(after), modes(before));
  ::kill(shell, SIGKILL);
  ::waitpid(shell, nullptr, 0);
  ::close(master);
}

TEST_F(Startup, HelpAndVersionPrintAndEnd) {
  auto help = start({"--help"});
  EXPECT_EQ(exit_code(help->wait_exit()), 0);
  EXPECT_NE(help->output().find("--port"), std::string::npos);
  auto version = start({"--version"});
  EXPECT_EQ(exit_code(version->wait_exit()), 0);
  EXPECT_NE(version->output().find("com1vask "), std::string::npos);
}

TEST_F(Startup, EscapeEndsTheRunAndRestoresTheConsole) {
  PeerPort port;
  auto run = start({"--port", port.path()});
  ASSERT_TRUE(run->wait_for_text(kTitle));
  EXPECT_NE(modes(run->console_mode()), modes(run->initial_mode()));  // raw while running
  // Ctrl-C, Ctrl-Z and Ctrl-\ are keys, not signals: they are sent and the run goes on;
  // Backspace (DEL from the terminal) sends 08, Enter 0D.
  run->send("\x03\x1A\x1C\x7F\r");
  EXPECT_EQ(hex_bytes(port.read_n(5)), hex_bytes("\x03\x1A\x1C\x08\r"));
  EXPECT_FALSE(run->wait_exit(Millis{100}).has_value());
  run->press_esc();
  EXPECT_EQ(exit_code(run->wait_exit()), 0);
  EXPECT_EQ(modes(run->console_mode()), modes(run->initial_mode()));
}

TEST_F(Startup, TerminationSignalsEndTheRunAsEscapeDoesAndKeepTheLog) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    std::filesystem::remove(dir_ / "COM1VASK.LOG");
    auto run = start({});
    ASSERT_TRUE(run->wait_for_text(kTitle));
    run->press(Key::F12);  // logging on
    ASSERT_TRUE(run->wait_for_text(data::kLogOn));
    run->send("abc\r");  // sent on the loop plug, received back, logged
    ASSERT_TRUE(run->wait_for_text("abc"));
    // The CR comes back a character time after the "c" (shown as a line end): the signal
    // must follow it.
    ASSERT_TRUE(run->wait_cursor({run->screen().find_row("abc") + 1, 1}));
    run->send_signal(sig);
    EXPECT_EQ(exit_code(run->wait_exit()), 0);
    EXPECT_EQ(modes(run->console_mode()), modes(run->initial_mode()));
    EXPECT_EQ(dir_.read("COM1VASK.LOG"), "abc\r\n");
  }
}

TEST_F(Startup, ASignalWhileAPromptWaitsStillEndsTheRunNormally) {
  // A busy printer: switching printing on shows the not-ready prompt, which waits for a key
  // (the ESC that the signal types answers it, and the printer wait that follows is left
  // after the grace). Bytes keep arriving meanwhile, so interrupts are delivered throughout.
  PeerPort port;
  dir_.write("status", "50");
  auto run = start({"--port", port.path(), "--printer", (dir_ / "printer.out").string(),
                    "--printer-status", (dir_ / "status").string()});
  ASSERT_TRUE(run->wait_for_text(kTitle));
  run->press(Key::ShiftF10);  // printing on
  ASSERT_TRUE(run->wait_for_text(data::kNotReady));
  std::atomic<bool> stop{false};
  std::thread device([&] {
    try {
      while (!stop) {
        port.write("x");
        std::this_thread::sleep_for(Millis{1});
      }
    } catch (const std::exception&) {
      // The program has gone and its port is no longer read: the device stops.
    }
  });
  const auto sent = Clock::now();
  run->send_signal(SIGTERM);
  EXPECT_EQ(exit_code(run->wait_exit(Millis{6000})), 0);
  EXPECT_LT(Clock::now() - sent, Millis{4000});
  stop = true;
  device.join();
  EXPECT_EQ(modes(run->console_mode()), modes(run->initial_mode()));
}

TEST_F(Startup, ACrashRestoresTheConsoleAndDiesByItsSignal) {
  auto run = start({});
  ASSERT_TRUE(run->wait_for_text(kTitle));
  EXPECT_NE(modes(run->console_mode()), modes(run->initial_mode()));
  run->send_signal(SIGSEGV);
  EXPECT_EQ(exit_code(run->wait_exit()), 128 + SIGSEGV);
  EXPECT_EQ(modes(run->console_mode()), modes(run->initial_mode()));
}

TEST_F(Startup, TheChildShellRunsInNormalModeAndRawComesBack) {
  auto run = start({}, {"SHELL=/bin/sh"});
  ASSERT_TRUE(run->wait_for_text(kTitle));
  run->press(Key::ShiftF12);
  ASSERT_TRUE(run->wait_for_text(data::kShellStart));
  EXPECT_TRUE(run->wait_until([&] { return (run->console_mode().c_lflag & ICANON) != 0; },
                              "the shell's terminal in normal mode"));
  run->send("echo shell-$((6*7))\n");
  ASSERT_TRUE(run->wait_for_text("shell-42"));
  run->send("exit\n");
  ASSERT_TRUE(run->wait_for_text(data::kShellBack));
  EXPECT_TRUE(run->wait_until([&] { return modes(run->console_mode()) != modes(run->initial_mode()); },
                              "raw mode again"));
  run->press_esc();
  EXPECT_EQ(exit_code(run->wait_exit()), 0);
  EXPECT_EQ(modes(run->console_mode()), modes(run->initial_mode()));
}

}  // namespace
}  // namespace e2e
