// Keys from the terminals people use: the same function key whatever form the terminal
// sends it in, split across reads or not, and keys the program does not know sent as 0x00.
#include <string>

#include <sys/wait.h>

#include "e2e/harness.h"

namespace e2e {
namespace {

struct KeyCase {
  const char* name;
  std::string bytes;        // as the terminal sends the key
  std::string notice;       // what the program shows for it
  friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

class FunctionKeyForms : public testing::TestWithParam<KeyCase> {};

TEST_P(FunctionKeyForms, ActAsTheirKey) {
  const KeyCase& tc = GetParam();
  Com1vask app;
  app.term().send(tc.bytes);
  EXPECT_TRUE(app.term().wait_for_text(tc.notice));
  // Nothing of the sequence leaked to the line as typed bytes.
  EXPECT_EQ(hex_bytes(app.peer_drain(Millis{200})), "");
  EXPECT_FALSE(app.term().wait_exit(Millis{10}).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, FunctionKeyForms,
    testing::Values(KeyCase{"F1Ss3", "\x1bOP", "ESC: Quit"},
                    KeyCase{"F1VtStyle", "\x1b[11~", "ESC: Quit"},
                    KeyCase{"F1LinuxConsole", "\x1b[[A", "ESC: Quit"},
                    KeyCase{"F2LinuxConsole", "\x1b[[B", std::string(data::kHexView)},
                    KeyCase{"F3VtStyle", "\x1b[13~", std::string(data::kNewLineCrLf)},
                    KeyCase{"F4VtStyle", "\x1b[14~", std::string(data::kCrEndsRowOn)},
                    KeyCase{"F5LinuxConsole", "\x1b[[E", " ---  speed:19200bps,"},
                    KeyCase{"F9", "\x1b[20~", "LocalEcho:ON  ---"},
                    KeyCase{"F12", "\x1b[24~", std::string(data::kLogOn)}),
    [](const testing::TestParamInfo<KeyCase>& info) { return info.param.name; });

// A key sequence that arrives in pieces is still one key, wherever it is cut.
TEST(SplitKeys, F5CutAtEveryPositionIsStillF5) {
  Com1vask app;
  const std::string f5 = key_bytes(Key::F5);
  const char* speeds[] = {"19200bps", "9600bps", "4800bps", "2400bps"};
  for (std::size_t cut = 1; cut < f5.size(); ++cut) {
    app.term().send(f5.substr(0, cut));
    app.term().pump(Millis{15});
    app.term().send(f5.substr(cut));
    ASSERT_TRUE(app.wait_settings(settings_line(speeds[cut - 1]))) << "cut after " << cut << " bytes";
  }
  EXPECT_EQ(hex_bytes(app.peer_drain(Millis{200})), "");
  EXPECT_FALSE(app.term().wait_exit(Millis{10}).has_value()) << "a piece was taken for ESC";
}

struct SendCase {
  const char* name;
  std::string bytes;
  std::string sent;
  friend void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }
};

class KeysToSend : public testing::TestWithParam<SendCase> {};

TEST_P(KeysToSend, ReachTheLineAsTheirBytes) {
  const SendCase& tc = GetParam();
  Com1vask app;
  app.term().send(tc.bytes);
  EXPECT_TRUE(app.peer_gets(tc.sent));
  EXPECT_EQ(hex_bytes(app.peer_drain(Millis{200})), "") << "more than the key was sent";
  EXPECT_FALSE(app.term().wait_exit(Millis{10}).has_value());
}

const std::string kNul(1, '\0');

INSTANTIATE_TEST_SUITE_P(
    Keys, KeysToSend,
    testing::Values(SendCase{"Text", "aZ9 ~", "aZ9 ~"},
                    SendCase{"Enter", "\r", "\r"},
                    SendCase{"Backspace", "\x7f", "\x08"},
                    SendCase{"Tab", "\t", "\t"},
                    // Keys the key table does not name go out as 0x00, one per key.
                    SendCase{"CursorUp", "\x1b[A", kNul},
                    SendCase{"ShiftF1", "\x1b[1;2P", kNul},
                    SendCase{"PageDown", "\x1b[6~", kNul},
                    SendCase{"UnknownSequenceConsumedWhole", "\x1b[99;7~", kNul},
                    SendCase{"TwoCursorKeysInOneRead", "\x1b[A\x1b[B", kNul + kNul},
                    // Ctrl-Space gives a lone 0 byte: key code 0, sent as 0x00.
                    SendCase{"CtrlSpace", std::string(1, '\0'), kNul},
                    // Alt-x arrives as ESC x: an Alt key, not ESC then x.
                    SendCase{"AltLetterIsNotEsc", "\x1bx", kNul}),
    [](const testing::TestParamInfo<SendCase>& info) { return info.param.name; });

// At 300 bit/s each key waits its character time (33 ms) before the program takes the next:
// twenty keys typed and then ESC all reach the device, in order, and then the run ends.
TEST(EscTypedBehindKeys, WaitsItsTurnOnASlowLine) {
  Com1vask app;
  for (int i = 0; i < 7; ++i) app.term().send("\x1b[15~");  // F5 steps the speed: 38400 to 300
  ASSERT_TRUE(app.term().wait_for([](const Screen& sc) { return sc.count("300") > 0; }, "300 bit/s set", Millis{3000}))
      << app.screen().dump();
  const std::string keys = "abcdefghijklmnopqrst";
  app.term().send(keys + "\x1b");
  const auto st = app.term().wait_exit(Millis{5000});
  ASSERT_TRUE(st.has_value()) << "still running after ESC\n" << app.screen().dump();
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << "wait status " << *st;
  EXPECT_EQ(app.peer_drain(Millis{300}), keys);
}

}  // namespace
}  // namespace e2e
