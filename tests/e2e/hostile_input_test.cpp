// Input meant to break things: a device that sends what would make the user's terminal act
// or answer, keys in forms that once lost the next key, and NO_COLOR / TERM=dumb.
#include <sys/wait.h>

#include <string>

#include "e2e/harness.h"

namespace e2e {
namespace {

TEST(HostileDevice, EightBitControlsNeverReachAPlainLocalesTerminal) {
  // LANG=C is taken for a UTF-8 terminal: 9B would be CSI to an 8-bit one and "9B 63" a
  // request for its attributes, answered as if typed; here it must arrive as a character
  // and never as a control, 8-bit or UTF-8 (C2 9B).
  Com1vaskOptions o;
  o.lang = "C";
  Com1vask app(o);
  app.term().settle();
  const std::size_t before = app.term().output().size();
  app.peer().write("[\x9b" "c\x90q\x9d" "0;x\x07]<e>");
  ASSERT_TRUE(app.term().wait_for_text("<e>"));
  const std::string out = app.term().output().substr(before);
  int continuations = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (continuations > 0 && b >= 0x80 && b <= 0xBF) {
      --continuations;
      continue;
    }
    continuations = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    EXPECT_FALSE(b >= 0x80 && b <= 0x9F) << "a C1 byte outside a character in " << hex_bytes(out);
    EXPECT_FALSE(b == 0xC2 && i + 1 < out.size() && static_cast<unsigned char>(out[i + 1]) <= 0x9F)
        << "U+0080..U+009F in " << hex_bytes(out);
  }
  EXPECT_EQ(hex_bytes(app.peer_drain(Millis{300})), "") << "the terminal answered";
}

TEST(HostileDevice, UtfEightControlsNeverReachAUtfEightTerminal) {
  Com1vask app;
  app.term().settle();
  const std::size_t before = app.term().output().size();
  app.peer().write("[\xc2\x9b" "c\xc2\x90q]<e>");
  ASSERT_TRUE(app.term().wait_for_text("<e>"));
  const std::string out = app.term().output().substr(before);
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]), n = static_cast<unsigned char>(out[i + 1]);
    EXPECT_FALSE(b == 0xC2 && n >= 0x80 && n <= 0x9F) << "U+0080..U+009F in " << hex_bytes(out);
  }
  EXPECT_EQ(hex_bytes(app.peer_drain(Millis{300})), "") << "the terminal answered";
}

TEST(HostileDevice, EraseScrollbackIsDroppedAndTheScrollbackStays) {
  Com1vask app;
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += "old line " + std::to_string(i) + "\r\n";
  app.peer().write(lines + "<a>");
  ASSERT_TRUE(app.term().wait_for_text("<a>"));
  const std::size_t kept = app.screen().scrollback().size();
  ASSERT_GT(kept, 0u);
  const std::size_t before = app.term().output().size();
  app.peer().write("\x1b[3J<b>");
  ASSERT_TRUE(app.term().wait_for_text("<b>"));
  EXPECT_EQ(app.term().output().find("\x1b[3J", before), std::string::npos);
  EXPECT_EQ(app.screen().scrollback().size(), kept);
  EXPECT_NE(app.screen().history().find("old line 0"), std::string::npos);
}

TEST(Keys, CtrlAtInCsiUFormIsOneKeyAndTheNextKeyStaysItself) {
  // A lone 00 from the key decoder made the program take the next key's byte as a scan
  // code: "a" was lost.
  for (const char* form : {"\x1b[64;5u", "\x1b[27;5;64~"}) {
    Com1vask app;
    app.term().send(std::string(form) + "a");
    EXPECT_TRUE(app.peer_gets(std::string(1, '\0') + "a")) << hex_bytes(form);
  }
}

TEST(CarelessUser, AnOptionWithControlBytesIsRefusedOnOneSafeLine) {
  SessionOptions so;
  so.env = without_user_choices();
  Session s({binary_path(), "--x\x1b]0;owned\x07\x1b[2J\nsecond"}, so);
  auto st = s.wait_exit();
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 1) << "wait status " << *st;
  const std::string& out = s.output();
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << hex_bytes(out);
  EXPECT_EQ(out.find('\x07'), std::string::npos) << hex_bytes(out);
  EXPECT_EQ(out, "com1vask: unknown option --x\\e]0;owned\\x07\\e[2J\\nsecond; see --help "
                 "(put -- before a log name starting with -)\r\n");
  EXPECT_TRUE(s.screen().title().empty()) << "the window title was set to " << s.screen().title();
}

class WithoutColour : public testing::TestWithParam<std::string> {};

TEST_P(WithoutColour, TheConsoleDropsColoursAndKeepsEverythingElse) {
  Com1vaskOptions o;
  o.env = {GetParam()};
  Com1vask app(o);
  // The settings line's notice colour (bright yellow) is gone, its bold stays.
  const Screen& s = app.screen();
  EXPECT_EQ(s.row(3), settings_line());
  Cell notice = s.cell(3, 6);
  EXPECT_EQ(notice.fg.kind, Color::Kind::Default) << notice.describe();
  EXPECT_TRUE(notice.bold) << notice.describe();
  // The device's colours too; its cursor moves still act.
  app.peer().write("\x1b[41;33mred\x1b[10Cgap<e>");
  ASSERT_TRUE(app.term().wait_for_text("<e>"));
  const int row = s.find_row("red");
  ASSERT_NE(row, 0);
  Cell red = s.cell(row, s.row(row).find("red") + 1);
  EXPECT_EQ(red.fg.kind, Color::Kind::Default) << red.describe();
  EXPECT_EQ(red.bg.kind, Color::Kind::Default) << red.describe();
  EXPECT_NE(s.row(row).find("red          gap<e>"), std::string::npos) << s.dump();
  EXPECT_EQ(app.term().output().find("\x1b[41"), std::string::npos);
  // A red background still sets its text apart: reverse video, as the host's notices.
  EXPECT_TRUE(red.reverse) << red.describe();
}

TEST_P(WithoutColour, TheProgramsRedNoticeStaysApartFromTheData) {
  Com1vaskOptions o;
  o.env = {GetParam()};
  o.host_args = {"--printer", "prn.out", "--printer-status", "lpt-status"};
  o.files = {{"lpt-status", "50\n"}};  // busy at switch-on: printing cannot start
  Com1vask app(o);
  app.term().press(Key::ShiftF10);
  ASSERT_TRUE(app.term().wait_for_text(data::kNotReady));
  app.term().send(" ");
  ASSERT_TRUE(app.term().wait_for_text(data::kPrinterNotReady));
  const Screen& s = app.screen();
  const int row = s.find_row(data::kPrinterNotReady);
  Cell notice = s.cell(row, 6);
  EXPECT_TRUE(notice.reverse) << notice.describe();
  EXPECT_EQ(notice.bg.kind, Color::Kind::Default) << notice.describe();
  app.peer().write("data<e>");
  ASSERT_TRUE(app.term().wait_for_text("<e>"));
  const int data_row = s.find_row("data<e>");
  EXPECT_FALSE(s.cell(data_row, s.row(data_row).find("data") + 1).reverse) << s.dump();
}

INSTANTIATE_TEST_SUITE_P(Env, WithoutColour, testing::Values("NO_COLOR=1", "TERM=dumb"),
                         [](const testing::TestParamInfo<std::string>& info) {
                           return info.param == "TERM=dumb" ? std::string("TermDumb") : std::string("NoColor");
                         });

}  // namespace
}  // namespace e2e
