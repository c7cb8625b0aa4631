// Keys from a pipe or a file instead of a terminal, as in `cat commands.txt | com1vask
// --port X`: everything before the end of input is sent, then the run ends as ESC ends it.
#include <sys/wait.h>
#include <termios.h>

#include <string>

#include "e2e/harness.h"

namespace e2e {
namespace {

// `shell_command` runs with $0 the binary and $1 the peer's path, in `dir`.
std::unique_ptr<Session> start(const TempDir& dir, const PeerPort& peer, const std::string& shell_command) {
  SessionOptions so;
  so.env = without_user_choices();
  so.cwd = dir.path();
  return std::make_unique<Session>(
      std::vector<std::string>{"/bin/sh", "-c", shell_command, binary_path(), peer.path()}, so);
}

testing::AssertionResult exited_normally(const std::optional<int>& status) {
  if (!status) return testing::AssertionFailure() << "still running";
  if (!WIFEXITED(*status)) return testing::AssertionFailure() << "wait status " << *status;
  if (WEXITSTATUS(*status) != 0) return testing::AssertionFailure() << "exit status " << WEXITSTATUS(*status);
  return testing::AssertionSuccess();
}

struct PipeCase {
  const char* name;
  const char* rate;    // --38400-is
  std::size_t length;  // bytes piped in
  friend void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }
};

class PipedKeys : public testing::TestWithParam<PipeCase> {};

TEST_P(PipedKeys, EveryByteBeforeTheEndReachesTheDeviceThenTheRunEnds) {
  const PipeCase& tc = GetParam();
  TempDir dir;
  PeerPort peer;
  std::string payload;  // command lines
  for (int i = 0; payload.size() < tc.length; ++i) payload += "set value " + std::to_string(i) + "\r";
  payload.resize(tc.length);
  dir.write("commands.txt", payload);
  auto s = start(dir, peer, std::string("cat commands.txt | exec \"$0\" --port \"$1\" --38400-is ") + tc.rate);
  std::string got;
  std::optional<int> status;
  const auto deadline = Clock::now() + Millis{60000};
  while (!status && Clock::now() < deadline) {
    status = s->wait_exit(Millis{5});
    got += peer.read_now();
  }
  got += peer.read_until([&](const std::string& more) { return got.size() + more.size() >= payload.size(); },
                         Millis{1000});
  EXPECT_EQ(got.size(), payload.size());
  std::size_t same = 0;
  while (same < got.size() && same < payload.size() && got[same] == payload[same]) ++same;
  EXPECT_EQ(same, payload.size()) << "the first difference is at byte " << same;
  EXPECT_TRUE(exited_normally(status)) << s->dump();
}

// Both take longer on the wire than the 2 s the end of a run gives a program after its ESC:
// 100 kB at 230400 bit/s 4.3 s; at 9600 bit/s the last 4 KiB read (the keyboard's queue)
// alone take 4.3 s.
INSTANTIATE_TEST_SUITE_P(Rates, PipedKeys,
                         testing::Values(PipeCase{"HundredKilobytesAt230400", "230400", 100'000},
                                         PipeCase{"FiveKilobytesAt9600", "9600", 5'000}),
                         [](const testing::TestParamInfo<PipeCase>& info) { return info.param.name; });

TEST(PipedInput, ANullInputEndsTheRunAtOnceWithTheConsoleAsItWas) {
  TempDir dir;
  PeerPort peer;
  auto s = start(dir, peer, "exec \"$0\" --port \"$1\" </dev/null");
  const std::optional<int> status = s->wait_exit(Millis{5000});
  EXPECT_TRUE(exited_normally(status)) << s->dump();
  EXPECT_NE(s->screen().find_row(std::string(kTitle)), 0) << s->dump();
  EXPECT_EQ(s->console_mode().c_lflag, s->initial_mode().c_lflag);
  EXPECT_EQ(s->console_mode().c_iflag, s->initial_mode().c_iflag);
}

TEST(PipedInput, AnInputThatIsNoTerminalIsNotPutInRawMode) {
  TempDir dir;
  PeerPort peer;
  // The pipe stays open for 2 s, then ends: the run goes on meanwhile and ends by itself.
  auto s = start(dir, peer, "sleep 2 | exec \"$0\" --port \"$1\"");
  ASSERT_TRUE(s->wait_for([](const Screen& sc) { return Com1vask::ready(sc); }, "the start-up screen"));
  const termios now = s->console_mode();
  EXPECT_EQ(now.c_lflag, s->initial_mode().c_lflag) << "the terminal's local modes changed";
  EXPECT_NE(now.c_lflag & ICANON, 0u);
  EXPECT_NE(now.c_lflag & ECHO, 0u);
  EXPECT_TRUE(exited_normally(s->wait_exit(Millis{8000}))) << s->dump();
}

}  // namespace
}  // namespace e2e
