// Keys and lines for a device's own shell: --vt-keys sends the cursor and editing keys as a
// VT terminal does, past the program; --lower-dtr and --lower-rts keep a line low on the
// wire whatever the program's modem control says.
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

constexpr int kMessageRow = 22;

TEST(VtKeys, CursorAndEditingKeysReachTheDeviceAsAVtSendsThem) {
  ASSERT_TRUE(offers_option("--vt-keys"));
  Com1vaskOptions o;
  o.host_args = {"--vt-keys", "--echo"};
  Com1vask app(o);
  const struct {
    const char* typed;  // as xterm sends the keys
    const char* device;
  } keys[] = {
      {"\x1b[A\x1b[B\x1b[C\x1b[D", "\x1b[A\x1b[B\x1b[C\x1b[D"},  // Up Down Right Left
      {"\x1bOA", "\x1b[A"},                                      // Up in application mode
      {"\x1b[H\x1b[F\x1b[2~\x1b[3~\x1b[5~\x1b[6~", "\x1b[H\x1b[F\x1b[2~\x1b[3~\x1b[5~\x1b[6~"},
      {"\x1b[1;5D\x1b[1;5C\x1b[3;5~", "\x1b[1;5D\x1b[1;5C\x1b[3;5~"},  // Ctrl-Left, Ctrl-Right, Ctrl-Del
      {"\x1b[1;2P", "\x1b"},                                     // Shift-F1: a lone ESC
      {"ab\x1b[Dc\r", "ab\x1b[Dc\r"},                            // among ordinary keys, in order
  };
  for (const auto& k : keys) {
    app.term().send(k.typed);
    EXPECT_TRUE(app.peer_gets(k.device)) << hex_bytes(k.typed);
  }
  // The program saw only the ordinary keys: its echo shows them and nothing else.
  ASSERT_TRUE(app.term().wait_for_text("abc"));
  // ESC still ends the run.
  EXPECT_TRUE(app.quit_with_esc());
}

TEST(VtKeys, WithoutTheOptionACursorKeySendsTheProgramsZero) {
  Com1vask app;
  app.term().send("\x1b[A");
  EXPECT_TRUE(app.peer_gets(std::string(1, '\0')));
  app.term().send("\x1b[1;2P");  // Shift-F1: not in the program's table either
  EXPECT_TRUE(app.peer_gets(std::string(1, '\0')));
}

// The loop plug wires DTR to DSR and DCD, RTS to CTS: the panel's DSR, DCD and CTS are the
// wire's levels, its DTR and RTS the program's.
struct HeldCase {
  const char* name;
  const char* option;
  Key pulse;
  std::vector<std::string> panel;  // rows 3 to 8 at column 60
  const char* notice;
  friend void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }
};

class HeldLine : public testing::TestWithParam<HeldCase> {};

TEST_P(HeldLine, StaysLowOnTheWireAndAPulseSaysSo) {
  const HeldCase& tc = GetParam();
  ASSERT_TRUE(offers_option(tc.option));
  Com1vaskOptions o;
  o.peer = false;
  o.host_args = {tc.option};
  Com1vask app(o);
  app.term().press(Key::F10);
  ASSERT_TRUE(app.term().wait_for([](const Screen& s) { return s.span(9, 60, 72) == "  OUT2 : ON  "; },
                                  "the panel"));
  for (std::size_t k = 0; k < tc.panel.size(); ++k)
    EXPECT_EQ(app.screen().span(3 + static_cast<int>(k), 60, 72), tc.panel[k]) << app.screen().dump();
  app.term().press(tc.pulse);
  EXPECT_TRUE(app.term().wait_for([&](const Screen& s) { return s.row(kMessageRow) == tc.notice; },
                                  "the held line's notice"));
  // Bytes still go both ways.
  app.term().send("q");
  EXPECT_TRUE(app.term().wait_for_text("q"));
}

TEST(HeldLines, APortWithoutModemLinesSaysSoOnceAtStart) {
  Com1vaskOptions o;  // the peer: a pty, which has no modem lines
  o.host_args = {"--lower-dtr"};
  Com1vask app(o);
  const std::string notice = " --lower-dtr: " + app.peer().path() + " has no modem lines to hold";
  ASSERT_TRUE(app.term().wait_for([&](const Screen& s) { return s.row(kMessageRow) == notice; }, "the notice"));
  // F11 then gets the port's own answer, not a held line's.
  app.term().press(Key::F11);
  app.term().settle();
  EXPECT_EQ(app.screen().count("held low"), 0) << app.screen().dump();
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HeldLine,
    testing::Values(HeldCase{"LowerDtr",
                             "--lower-dtr",
                             Key::F11,
                             {"  CTS  : ON  ", "  DRS  : OFF ", "  DCD  : OFF ", "  RING : OFF ", "  RTS  : ON  ",
                              "  DTR  : ON  "},
                             " DTR is held low (--lower-dtr): F11 does not pulse it"},
                    HeldCase{"LowerRts",
                             "--lower-rts",
                             Key::ShiftF9,
                             {"  CTS  : OFF ", "  DRS  : ON  ", "  DCD  : ON  ", "  RING : OFF ", "  RTS  : ON  ",
                              "  DTR  : ON  "},
                             " RTS is held low (--lower-rts): Shift-F9 does not pulse it"}),
    [](const testing::TestParamInfo<HeldCase>& info) { return info.param.name; });

TEST(Flow, RtsCtsIsSetOnATtyAndToldWhereThePortHasNoLines) {
  ASSERT_TRUE(offers_option("--flow"));
  for (const bool rtscts : {false, true}) {
    Com1vaskOptions o;
    if (rtscts) o.host_args = {"--flow", "rtscts"};
    Com1vask app(o);
    EXPECT_TRUE(app.term().wait_until(
        [&] { return ((app.peer().line().c_cflag & CRTSCTS) != 0) == rtscts; }, "CRTSCTS as asked"))
        << app.peer().describe_line();
    // The program's own line settings still reach the device with it.
    app.term().press(Key::F5);
    EXPECT_TRUE(app.term().wait_until([&] { return app.peer().speed() == 19200; }, "F5's rate"));
    EXPECT_EQ((app.peer().line().c_cflag & CRTSCTS) != 0, rtscts);
  }
  Com1vaskOptions o;
  o.peer = false;
  o.host_args = {"--flow", "rtscts"};
  Com1vask app(o);
  EXPECT_TRUE(app.term().wait_for([](const Screen& s) { return s.row(kMessageRow) == " --flow rtscts: loop has no RTS/CTS lines"; },
                                  "the notice"));
}

}  // namespace
}  // namespace e2e
