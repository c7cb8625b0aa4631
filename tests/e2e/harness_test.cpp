// The harness itself, on small shell commands whose output is known: if these fail, the
// program's end-to-end results mean nothing.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "e2e/harness.h"

namespace e2e {
namespace {

Session sh(const std::string& script, SessionOptions o = {}) {
  return Session({"/bin/sh", "-c", script}, std::move(o));
}

TEST(Harness, ScreenShowsTextColoursAndCursor) {
  Session s = sh("printf '\\033[0;40;33;1mAB\\033[0;40;37mC\\n\\033[3;10HZ'; sleep 5");
  ASSERT_TRUE(s.wait_for([](const Screen& sc) { return sc.row(3) == "         Z"; }, "Z at 3,10"));
  EXPECT_EQ(s.screen().row(1), "ABC");
  Cell a = s.screen().cell(1, 1);
  EXPECT_TRUE(a.fg.is(kYellow)) << a.describe();
  EXPECT_TRUE(a.bg.is(kBlack)) << a.describe();
  EXPECT_TRUE(a.bold);
  Cell c = s.screen().cell(1, 3);
  EXPECT_TRUE(c.fg.is(kWhite)) << c.describe();
  EXPECT_FALSE(c.bold);
  EXPECT_EQ(s.screen().cursor(), (CursorPos{3, 11}));
}

TEST(Harness, Utf8FullWidthTextAndScrollback) {
  // 30 lines on a 25-row screen: five scroll off; a full-width character takes two cells.
  Session s = sh("i=1; while [ $i -le 30 ]; do echo line$i; i=$((i+1)); done; printf '\\343\\201\\241x'; sleep 5");
  ASSERT_TRUE(s.wait_for_text("\xe3\x81\xa1x"));
  EXPECT_EQ(s.screen().scrollback().size(), 6u) << s.dump();
  EXPECT_EQ(s.screen().scrollback().front(), "line1");
  EXPECT_EQ(s.screen().row(1), "line7");
  EXPECT_EQ(s.screen().cell(25, 1).width, 2);
  EXPECT_EQ(s.screen().cell(25, 3).text, "x");
}

TEST(Harness, WindowSizeAndEnvironment) {
  SessionOptions o;
  o.rows = 40;
  o.cols = 100;
  o.env = {"E2E_PROBE=hello"};
  Session s = sh("echo \"$(stty size) $TERM $LANG $E2E_PROBE\"; sleep 5", o);
  EXPECT_TRUE(s.wait_for_text("40 100 xterm-256color C.UTF-8 hello"));
}

TEST(Harness, KeysArriveAsXtermSendsThem) {
  Session s = sh("stty raw -echo; od -An -tx1 -N13; sleep 5");
  s.pump(Millis{200});  // let stty take effect before the keys arrive
  s.press(Key::F1);
  s.press(Key::ShiftF12);
  s.press(Key::F5);
  s.press(Key::Esc);
  EXPECT_TRUE(s.wait_for_text("1b 4f 50 1b 5b 32 34 3b 32 7e 1b 5b 31")) << s.dump();
}

TEST(Harness, TerminalAnswersReachTheChild) {
  // A cursor-position report asked for by the child is answered on its input, as a real
  // terminal does; this is what makes a leaked query visible in the program's tests.
  Session s = sh("stty raw -echo; printf '\\033[5;7H\\033[6n'; od -An -c -N6; sleep 5");
  EXPECT_TRUE(s.wait_for_text("033   [   5   ;   7   R"));
}

TEST(Harness, WindowTitleFromOsc0And2) {
  Session s = sh("printf '\\033]0;first\\007'; sleep 1; printf '\\033]2;second\\033\\\\'; sleep 5");
  EXPECT_TRUE(s.wait_for([](const Screen& sc) { return sc.title() == "first"; }, "the OSC 0 title"));
  EXPECT_TRUE(s.wait_for([](const Screen& sc) { return sc.title() == "second"; }, "the OSC 2 title"));
}

TEST(Harness, ExitStatusAndModeAfterExit) {
  Session s = sh("stty raw; exit 3");
  auto st = s.wait_exit();
  ASSERT_TRUE(st.has_value());
  ASSERT_TRUE(WIFEXITED(*st));
  EXPECT_EQ(WEXITSTATUS(*st), 3);
  // The shell left the console raw; the harness must see that after the exit.
  EXPECT_EQ(s.console_mode().c_lflag & ICANON, 0u);
  EXPECT_NE(s.initial_mode().c_lflag & ICANON, 0u);
}

TEST(Harness, TeardownKillsEveryProcessOfTheSession) {
  pid_t child = 0, grandchild = 0;
  {
    // The grandchild moves to a process group of its own, as a job-control shell does.
    Session s = sh("setsid -f sleep 60 >/dev/null 2>&1; sleep 60 & echo pids $$ $!; sleep 60");
    ASSERT_TRUE(s.wait_for_text("pids "));
    std::string row = s.screen().row(s.screen().find_row("pids "));
    ASSERT_EQ(std::sscanf(row.c_str(), "pids %d %d", &child, &grandchild), 2);
    EXPECT_FALSE(s.wait_exit(Millis{100}).has_value());
  }
  EXPECT_NE(kill(child, 0), 0);
  // The background job is killed (it may linger a moment as a zombie of init).
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string content;
    std::getline(stat, content);
    gone = !stat || content.find(") Z ") != std::string::npos;
    if (!gone) usleep(10000);
  }
  EXPECT_TRUE(gone);
}

TEST(Harness, PeerPortCarriesBytesBothWaysAndShowsTheLine) {
  PeerPort peer;
  EXPECT_EQ(peer.speed(), 9600u);
  Session s = sh("stty -F " + peer.path() + " 19200 cstopb; printf 'to-peer' > " + peer.path() +
                 "; head -c 4 < " + peer.path() + "; echo; sleep 5");
  EXPECT_EQ(peer.read_until([](const std::string& b) { return b.find("to-peer") != std::string::npos; }),
            "to-peer");
  peer.write("back");
  EXPECT_TRUE(s.wait_for_text("back"));
  // A Linux pty keeps CS8 and no parity whatever is asked; the rate and stop bits it keeps.
  EXPECT_EQ(peer.describe_line(), "19200 8N2");
}

TEST(Harness, TempDirReadsFilesAsBytes) {
  TempDir dir;
  SessionOptions o;
  o.cwd = dir.path();
  Session s = sh("printf 'a\\r\\n\\000b' > out.bin", o);
  ASSERT_TRUE(s.wait_exit().has_value());
  EXPECT_EQ(dir.read("out.bin"), std::string("a\r\n\0b", 5));
  EXPECT_FALSE(dir.read("missing").has_value());
}

TEST(Harness, FailedWaitCarriesTheScreen) {
  Session s = sh("echo visible; sleep 5");
  ASSERT_TRUE(s.wait_for_text("visible"));
  auto r = s.wait_for_text("never shown", Millis{100});
  EXPECT_FALSE(r);
  EXPECT_NE(std::string(r.message()).find(" 1|visible"), std::string::npos) << r.message();
}

}  // namespace
}  // namespace e2e
