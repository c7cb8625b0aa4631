// Signals, job control and a printer that takes nothing, as a user, a shell or a crashing
// process meets them: every run ends with the console and the port as they were and the
// log complete, a stop and a continue leave the keys working, nothing hangs.
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

constexpr std::string_view kLogOn = " --- LOG ON ---";
constexpr std::string_view kPrnOn = " --- PRN ON ---";
constexpr std::string_view kLog = "COM1VASK.LOG";
constexpr std::string_view kShellStart =
    "チャイルドプロセスで command.com を起動します。　exit で戻ります。";
constexpr std::string_view kShellBack = "チャイルドプロセスから復帰しました。";
constexpr std::string_view kPrinterTimeOut = "プリンタがデータを受け付けなくなりました！";
constexpr std::string_view kCancelQuestion = "印字を中止しますか？";

testing::AssertionResult toggle(Com1vask& app, Key key, std::string_view notice) {
  const int before = app.screen().count(notice);
  app.term().press(key);
  std::string n(notice);
  auto r = app.term().wait_for([&](const Screen& s) { return s.count(n) > before; }, "the notice " + n);
  app.term().settle();
  return r;
}

// The process's state letter from /proc (R, S, T for stopped...), or 0 when it is gone.
char process_state(pid_t pid) {
  const std::vector<std::string> fields = proc_stat(pid);
  return fields.empty() ? 0 : fields[0][0];
}

std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> out;
  for (pid_t p; in >> p;) out.push_back(p);
  return out;
}

bool console_is_raw(Session& s) {
  termios t = s.console_mode();
  return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0;
}

// Log on, some records, and a tail that stays in the stream's buffer (no block is full).
std::string start_logging(Com1vask& app) {
  EXPECT_TRUE(toggle(app, Key::F12, kLogOn));
  std::string sent;
  for (int i = 0; i < 20; ++i) sent += "record " + std::to_string(i) + "\r";
  sent += "tail<e>";
  app.peer().write(sent);
  EXPECT_TRUE(app.term().wait_for_text("tail<e>"));
  std::string stored;
  for (int i = 0; i < 20; ++i) stored += "record " + std::to_string(i) + "\r\n";
  return stored + "tail<e>";
}

struct SignalCase {
  const char* name;
  int signal;
  friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
};

// ---- Signals that ask the run to end: it ends as ESC ends it --------------------------

class EndSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(EndSignal, EndsTheRunWithLogConsoleAndPortAsAfterEsc) {
  const SignalCase& tc = GetParam();
  PeerPort reference;  // a port as the peer sets it up, never touched by the program
  Com1vask app;
  const std::string stored = start_logging(app);
  app.term().send_signal(tc.signal);
  auto st = app.term().wait_exit(Millis{8000});
  ASSERT_TRUE(st.has_value()) << tc.name << " did not end the run\n" << app.term().dump();
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << "wait status " << *st;
  EXPECT_EQ(app.dir().read(kLog).value_or("(none)"), stored);
  EXPECT_EQ(modes(app.term().console_mode()), modes(app.term().initial_mode()));
  EXPECT_EQ(modes(app.peer().line()), modes(reference.line()));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndSignal,
    testing::Values(SignalCase{"Sigquit", SIGQUIT}, SignalCase{"Sigusr1", SIGUSR1},
                    SignalCase{"Sigusr2", SIGUSR2}, SignalCase{"Sigalrm", SIGALRM},
                    SignalCase{"Sigxcpu", SIGXCPU}, SignalCase{"Sigvtalrm", SIGVTALRM},
                    SignalCase{"Sigpwr", SIGPWR}, SignalCase{"Sigrtmin", SIGRTMIN},
                    SignalCase{"Sigpipe", SIGPIPE}),
    [](const testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

TEST(Signals, AHangUpIgnoredAtTheStartStaysIgnoredAsUnderNohup) {
  PeerPort peer;
  TempDir dir;
  SessionOptions so;
  so.cwd = dir.path();
  so.env = without_user_choices();
  Session s({"/bin/sh", "-c", "trap '' HUP && exec " + binary_path() + " --port " + peer.path()}, so);
  ASSERT_TRUE(s.wait_for(Com1vask::ready, "the start-up screen"));
  s.send_signal(SIGHUP);
  EXPECT_FALSE(s.wait_exit(Millis{1000}).has_value()) << "SIGHUP ended a run started under nohup";
  s.send("k");
  EXPECT_EQ(peer.read_n(1), "k");
  s.press_esc();
  auto st = s.wait_exit();
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << "wait status " << *st;
}

// ---- A crash: the handler restores what it can and tells the signal --------------------

class CrashSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(CrashSignal, RestoresConsoleAndPortWritesTheLogAndExitsWith128PlusN) {
  const SignalCase& tc = GetParam();
  PeerPort reference;
  Com1vask app;
  const std::string stored = start_logging(app);
  app.term().send_signal(tc.signal);  // at once: the tail is still in the log's buffer
  auto st = app.term().wait_exit();
  ASSERT_TRUE(st.has_value()) << app.term().dump();
  ASSERT_TRUE(WIFEXITED(*st)) << "wait status " << *st;
  EXPECT_EQ(WEXITSTATUS(*st), 128 + tc.signal);
  EXPECT_EQ(app.dir().read(kLog).value_or("(none)"), stored);
  EXPECT_EQ(modes(app.term().console_mode()), modes(app.term().initial_mode()));
  EXPECT_EQ(modes(app.peer().line()), modes(reference.line()));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CrashSignal,
    testing::Values(SignalCase{"Sigsegv", SIGSEGV}, SignalCase{"Sigabrt", SIGABRT},
                    SignalCase{"Sigbus", SIGBUS}, SignalCase{"Sigfpe", SIGFPE},
                    SignalCase{"Sigill", SIGILL}, SignalCase{"Sigtrap", SIGTRAP},
                    SignalCase{"Sigsys", SIGSYS}),
    [](const testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

TEST(Signals, ALogPastTheFileSizeLimitFailsAsAFullDiskDoesAndTheRunGoesOn) {
  // Under `ulimit -f` the write that crosses the limit raises SIGXFSZ, which would kill the
  // run (status 153) with the terminal raw; ignored, the write fails and the log says so.
  PeerPort peer;
  TempDir dir;
  SessionOptions so;
  so.cwd = dir.path();
  so.env = without_user_choices();
  Session s({"/bin/sh", "-c", "ulimit -f 2 && exec " + binary_path() + " --port " + peer.path()}, so);
  ASSERT_TRUE(s.wait_for(Com1vask::ready, "the start-up screen"));
  s.press(Key::F12);
  ASSERT_TRUE(s.wait_for_text(kLogOn));
  std::string burst;
  for (int i = 0; i < 40; ++i) burst += std::string(70, 'f') + "\r";
  peer.while_waiting([&s] { s.pump(Millis{20}); });
  peer.write(burst + "<e>");
  ASSERT_TRUE(s.wait_for_text("LOG write failed", Millis{20000})) << s.dump();
  peer.write("still running<f>");
  ASSERT_TRUE(s.wait_for_text("still running<f>", Millis{20000}));
  s.press_esc();
  auto st = s.wait_exit();
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << "wait status " << *st;
  EXPECT_EQ(modes(s.console_mode()), modes(s.initial_mode()));
}

// ---- Job control ------------------------------------------------------------------------

TEST(JobControl, AStopGivesTheConsoleBackAndAContinueTakesItAgain) {
  Com1vask app;
  app.term().settle();
  app.term().send_signal(SIGTSTP);
  ASSERT_TRUE(app.term().wait_until([&] { return process_state(app.term().pid()) == 'T'; }, "the stop"));
  EXPECT_EQ(modes(app.term().console_mode()), modes(app.term().initial_mode()));
  app.term().send_signal(SIGCONT);
  ASSERT_TRUE(app.term().wait_until([&] { return console_is_raw(app.term()); }, "raw mode again"));
  app.term().send("k");
  EXPECT_TRUE(app.peer_gets("k"));
  EXPECT_TRUE(app.quit_with_esc());
}

TEST(JobControl, StoppedFromAJobControlShellAndBroughtBackWithFg) {
  // Ctrl-Z is a byte for the device here, so the stop comes as `kill -TSTP`; the shell
  // reports the job stopped, `fg` continues it, and ESC still ends it.
  PeerPort peer;
  TempDir dir;
  SessionOptions so;
  so.cwd = dir.path();
  so.env = without_user_choices();
  so.env.push_back("HOME=" + dir.path().string());
  so.env.push_back("PS1=job$ ");
  Session s({"/bin/bash", "--norc", "--noprofile", "-i"}, so);
  ASSERT_TRUE(s.wait_for_text("job$"));
  s.send(binary_path() + " --port " + peer.path() + "\r");
  ASSERT_TRUE(s.wait_for(Com1vask::ready, "the start-up screen"));
  std::vector<pid_t> kids = children_of(s.pid());
  ASSERT_EQ(kids.size(), 1u);
  const pid_t program = kids[0];
  kill(program, SIGTSTP);
  ASSERT_TRUE(s.wait_for_text("Stopped")) << s.dump();
  s.send("fg\r");
  ASSERT_TRUE(s.wait_until([&] { return process_state(program) != 'T' && console_is_raw(s); },
                           "the program running and raw again"));
  s.pump(Millis{200});
  s.press_esc();
  ASSERT_TRUE(s.wait_until([&] { return process_state(program) == 0 || process_state(program) == 'Z'; },
                           "ESC to end the program"));
  s.send("echo rc=$?\r");
  EXPECT_TRUE(s.wait_for_text("rc=0")) << s.dump();
}

TEST(JobControl, SuspendInTheChildShellReturnsToTheProgramAndTheShellContinuesLater) {
  Com1vaskOptions o;
  o.env = {"SHELL=/bin/bash", "PS1=child$ ", "HOME=/nonexistent"};
  Com1vask app(o);
  app.term().press(Key::ShiftF12);
  ASSERT_TRUE(app.term().wait_for_text(kShellStart));
  app.term().send("echo up-$((2+3))\r");  // the system's bashrc sets its own prompt
  ASSERT_TRUE(app.term().wait_for_text("up-5"));
  app.term().send("X=kept; suspend\r");
  ASSERT_TRUE(app.term().wait_for_text("the shell is suspended")) << app.screen().dump();
  ASSERT_TRUE(app.term().wait_until([&] { return console_is_raw(app.term()); }, "raw mode again"));
  app.term().send("k");
  EXPECT_TRUE(app.peer_gets("k"));
  // The same shell again, with what was set in it.
  app.term().press(Key::ShiftF12);
  app.term().pump(Millis{300});
  app.term().send("echo x=$X\r");
  ASSERT_TRUE(app.term().wait_for_text("x=kept")) << app.screen().dump();
  app.term().send("exit\r");
  ASSERT_TRUE(app.term().wait_for_text(kShellBack));
  EXPECT_TRUE(app.quit_with_esc());
}

TEST(JobControl, SigtermWithTheChildShellStoppedEndsTheRunAndTheShell) {
  Com1vaskOptions o;
  o.env = {"SHELL=/bin/bash", "PS1=child$ ", "HOME=/nonexistent"};
  Com1vask app(o);
  app.term().press(Key::ShiftF12);
  ASSERT_TRUE(app.term().wait_for_text(kShellStart));
  app.term().send("echo up-$((2+3))\r");
  ASSERT_TRUE(app.term().wait_for_text("up-5"));
  std::vector<pid_t> kids = children_of(app.term().pid());
  ASSERT_FALSE(kids.empty());
  const pid_t shell = kids.back();
  app.term().send("suspend\r");
  ASSERT_TRUE(app.term().wait_for_text("the shell is suspended"));
  ASSERT_EQ(process_state(shell), 'T');
  app.term().send_signal(SIGTERM);
  auto st = app.term().wait_exit(Millis{8000});
  ASSERT_TRUE(st.has_value()) << "SIGTERM hung with the shell stopped\n" << app.term().dump();
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << "wait status " << *st;
  EXPECT_EQ(process_state(shell), 0) << "the stopped shell was left behind";
  EXPECT_EQ(modes(app.term().console_mode()), modes(app.term().initial_mode()));
}

// ---- A printer command that takes nothing ----------------------------------------------

TEST(PrinterThatTakesNothing, TimesOutAsABusyPrinterAndEscStillEndsTheRun) {
  Com1vaskOptions o;
  // A line three times the usual rate, so the pipe fills in seconds, yet slow enough for
  // a sanitizer build to print every byte without the ring overflowing.
  o.host_args = {"--printer", "|sleep 100000", "--38400-is", "115200"};
  Com1vask app(o);
  ASSERT_TRUE(toggle(app, Key::ShiftF10, kPrnOn));
  // More than the pipe holds (64 KiB), in lines; the rest of it then waits in the ring.
  std::string data;
  for (int i = 0; data.size() < 72 * 1024; ++i) data += "line " + std::to_string(i) + std::string(60, '.') + "\r";
  app.peer().while_waiting([&app] { app.term().pump(Millis{20}); });
  // In pieces: each write must be taken within the harness's bound, also on a loaded machine.
  for (std::size_t at = 0; at < data.size(); at += 256) app.peer().write(data.substr(at, 256));
  ASSERT_TRUE(app.term().wait_for_text(kPrinterTimeOut, Millis{60000})) << app.screen().dump();
  // The 60-tick pause after the message, then the next byte waits again: ESC there asks
  // whether to stop printing; yes stops it, and ESC ends the run at once.
  app.term().pump(Millis{3600});
  app.term().press_esc();
  ASSERT_TRUE(app.term().wait_for_text(kCancelQuestion)) << app.screen().dump();
  app.term().send("y");
  // The bytes waiting in the ring scroll the notice away at once: look at the history.
  ASSERT_TRUE(app.term().wait_for([](const Screen& sc) { return sc.count(" --- PRN OFF ---") > 0; },
                                  "printing off", Millis{10000}));
  app.term().settle();
  const auto asked = std::chrono::steady_clock::now();
  app.term().press_esc();
  auto st = app.term().wait_exit();
  ASSERT_TRUE(st.has_value()) << app.term().dump();
  const auto took = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - asked);
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << "wait status " << *st;
  EXPECT_LT(took.count(), 3000) << "the end waited for a printer that takes nothing";
  EXPECT_EQ(modes(app.term().console_mode()), modes(app.term().initial_mode()));
}

}  // namespace
}  // namespace e2e
