// The receiving and sending terminal as a person sees it: the real binary in a pseudo-
// terminal, its COM1 on a pty the test holds.
#include <termios.h>

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

TEST(StartUp, ShowsTitleAndDefaultSettingsLine) {
  Com1vask app;
  const Screen& s = app.screen();
  EXPECT_EQ(s.row(1), kTitle) << s.dump();
  EXPECT_EQ(s.row(2), "");
  EXPECT_EQ(s.row(3), settings_line()) << s.dump();
  // The settings line is bright yellow on black; the cursor waits below it.
  Cell c = s.cell(3, 6);
  EXPECT_TRUE(c.fg.is(kYellow) && c.bold && c.bg.is(kBlack)) << c.describe();
  EXPECT_TRUE(app.term().wait_cursor(CursorPos{4, 1}));
  // The line is set to its defaults before the settings line is shown.
  EXPECT_EQ(app.peer().describe_line(), "38400 8N1");
}

TEST(StartUp, ClearsAScreenInUseAndStartsAtTheTop) {
  // The shell leaves text and the cursor mid-screen, as a user's terminal would be.
  PeerPort peer;
  TempDir dir;
  SessionOptions so;
  so.env = without_user_choices();
  so.cwd = dir.path();
  Session s({"/bin/sh", "-c",
             "printf 'old text\\n\\n\\033[12;30Hmore'; exec \"$0\" --port \"$1\"", binary_path(),
             peer.path()},
            so);
  ASSERT_TRUE(s.wait_for(Com1vask::ready, "the title and the settings line"));
  EXPECT_EQ(s.screen().row(1), kTitle) << s.dump();
  EXPECT_FALSE(s.screen().contains("old text")) << s.dump();
  EXPECT_FALSE(s.screen().contains("more")) << s.dump();
  EXPECT_TRUE(s.wait_cursor(CursorPos{4, 1}));
}

// --- Normal view ------------------------------------------------------------------------

struct NormalCase {
  const char* name;
  bool crlf_mode;                  // F3 pressed once: CR+LF mode
  std::string received;
  std::vector<std::string> rows;   // from the row where the text starts
  int first_row = 0;               // the row of rows[0]; 0: the cursor's row before receiving
  friend void PrintTo(const NormalCase& c, std::ostream* os) { *os << c.name; }
};

class NormalView : public testing::TestWithParam<NormalCase> {};

TEST_P(NormalView, ShowsReceivedBytesByNewLineMode) {
  const NormalCase& tc = GetParam();
  Com1vask app;
  if (tc.crlf_mode) {
    app.term().press(Key::F3);
    ASSERT_TRUE(app.term().wait_for_text(data::kNewLineCrLf));
  }
  app.term().settle();
  const int start = tc.first_row != 0 ? tc.first_row : app.screen().cursor().row;
  ASSERT_EQ(app.screen().cursor().col, 1);
  app.peer().write(tc.received + "<end>");
  ASSERT_TRUE(app.term().wait_for_text("<end>"));
  app.term().settle();
  for (std::size_t i = 0; i < tc.rows.size(); ++i) {
    EXPECT_EQ(app.screen().row(start + static_cast<int>(i)), tc.rows[i])
        << "row " << start + static_cast<int>(i) << "\n" << app.screen().dump();
  }
  // Received text is white on black.
  int col = 1;
  while (col < app.screen().cols() && app.screen().cell(start, col).text == " ") ++col;
  Cell first = app.screen().cell(start, col);
  EXPECT_TRUE(first.fg.is(kWhite) && first.bg.is(kBlack) && !first.bold) << first.describe();
}

INSTANTIATE_TEST_SUITE_P(
    Modes, NormalView,
    testing::Values(
        NormalCase{"CrModeCrIsNewLine", false, "AB\rCD", {"AB", "CD<end>"}},
        NormalCase{"CrModeCrLfGivesEmptyLine", false, "AB\r\nCD", {"AB", "", "CD<end>"}},
        NormalCase{"CrModeLfIsNewLine", false, "AB\nCD", {"AB", "CD<end>"}},
        NormalCase{"CrLfModeCrReturnsOnly", true, "ABCDEFGHIJ\rxy", {"xy<end>HIJ"}},
        NormalCase{"CrLfModeCrLfIsOneNewLine", true, "AB\r\nCD", {"AB", "CD<end>"}},
        NormalCase{"CrLfModeLfIsNewLine", true, "AB\nCD", {"AB", "CD<end>"}},
        NormalCase{"TabAndBackspaceActAsOnAConsole", false, "A\tB\bC", {"A       C<end>"}},
        // Saving and restoring the cursor from the device moves it as the DOS console did.
        NormalCase{"CursorSaveAndRestoreFromTheDevice", false, "abc\x1b[s\r\nxyz\x1b[uQ", {"abcQ<end>", "", "xyz"}},
        NormalCase{"CursorMoveAndEraseLineFromTheDevice", false, "abcdef\x1b[3D\x1b[K", {"abc<end>"}},
        NormalCase{"CursorPositionFromTheDevice", false, "\x1b[12;30HAB", {std::string(29, ' ') + "AB<end>"}, 12},
        // As on the DOS console, erasing the display also homes the cursor.
        NormalCase{"EraseDisplayFromTheDeviceClearsAndHomes", false, "junk\x1b[2JAB", {"AB<end>", "", ""}, 1}),
    [](const testing::TestParamInfo<NormalCase>& info) { return info.param.name; });

TEST(NormalView, ManyBytesArriveInOrderAndComplete) {
  // More than a pty buffer's worth at once: every line arrives, none lost or reordered.
  Com1vask app;
  std::string burst;
  for (int i = 0; i < 400; ++i) burst += "line " + std::to_string(i) + "\r";
  app.peer().write(burst);
  ASSERT_TRUE(app.term().wait_for_text("line 399", Millis{20000}));
  app.term().settle();
  std::string history = app.screen().history();
  std::size_t pos = 0;
  for (int i = 0; i < 400; ++i) {
    std::string want = "\nline " + std::to_string(i) + "\n";
    std::size_t at = history.find(want, pos);
    ASSERT_NE(at, std::string::npos) << "line " << i << " missing or out of order";
    pos = at + 1;
  }
}

// --- Sending --------------------------------------------------------------------------

TEST(Sending, TypedKeysReachThePeerAsBytes) {
  Com1vask app;
  // Ctrl-C, Ctrl-Z and Ctrl-\ are keys to send, never signals to the program.
  app.term().send("hello\r\x03\x1a\x1c");
  EXPECT_TRUE(app.peer_gets("hello\r\x03\x1a\x1c"));
  // An extended key the key table does not name (cursor up) sends 0x00.
  app.term().send("\x1b[A");
  EXPECT_TRUE(app.peer_gets(std::string(1, '\0')));
  EXPECT_FALSE(app.term().wait_exit(Millis{100}).has_value()) << "a control key ended the run";
  // With local echo off, nothing typed appears on the screen.
  EXPECT_FALSE(app.screen().contains("hello")) << app.screen().dump();
}

TEST(Sending, LocalEchoShowsTypedBytesInGreen) {
  Com1vask app;
  app.term().press(Key::F9);
  ASSERT_TRUE(app.wait_settings(settings_line("38400bps", "8bit", "NONE", "1bit", "ON")));
  app.term().settle();
  const CursorPos at = app.screen().cursor();
  app.term().send("xy");
  ASSERT_TRUE(app.peer_gets("xy"));
  ASSERT_TRUE(app.term().wait_for([&](const Screen& s) { return s.span(at.row, at.col, at.col + 1) == "xy"; },
                                  "the echo at the cursor"));
  for (int col : {at.col, at.col + 1}) {
    Cell c = app.screen().cell(at.row, col);
    EXPECT_TRUE(c.fg.is(kGreen) && !c.bold && c.bg.is(kBlack)) << c.describe();
  }
  // The echo returns to white: a received byte right after it is white.
  app.peer().write("r");
  ASSERT_TRUE(app.term().wait_for([&](const Screen& s) { return s.cell(at.row, at.col + 2).text == "r"; },
                                  "the received byte after the echo"));
  Cell r = app.screen().cell(at.row, at.col + 2);
  EXPECT_TRUE(r.fg.is(kWhite) && !r.bold) << r.describe();
  // F9 again: echo off, typed bytes are sent but not shown.
  app.term().press(Key::F9);
  ASSERT_TRUE(app.wait_settings(settings_line()));
  app.term().settle();
  app.term().send("q");
  ASSERT_TRUE(app.peer_gets("q"));
  app.term().settle();
  EXPECT_FALSE(app.screen().contains("q")) << app.screen().dump();
}

// --- Line settings ----------------------------------------------------------------------

TEST(LineSettings, F5StepsThroughTheRatesThePeerSees) {
  Com1vask app;
  struct Step {
    const char* text;
    unsigned rate;
  };
  const Step steps[] = {{"19200bps", 19200}, {"9600bps", 9600}, {"4800bps", 4800},
                        {"2400bps", 2400},   {"1200bps", 1200}, {"600bps", 600},
                        {"300bps", 300},     {"38400bps", 38400}};
  for (const Step& st : steps) {
    app.term().press(Key::F5);
    ASSERT_TRUE(app.wait_settings(settings_line(st.text)));
    EXPECT_TRUE(app.term().wait_until([&] { return app.peer().speed() == st.rate; },
                                      std::string("the peer's line at ") + st.text))
        << "the peer sees " << app.peer().describe_line();
  }
}

TEST(LineSettings, F6F7F8CycleTheirFieldsAndStopBitsReachThePeer) {
  // A pty keeps CS8 and no parity whatever is asked, so the data bits and parity are
  // checked on the screen only; the stop bits also on the peer's line.
  Com1vask app;
  struct Step {
    Key key;
    std::string line;
  };
  const Step steps[] = {
      {Key::F6, settings_line("38400bps", "5bit")},
      {Key::F6, settings_line("38400bps", "6bit")},
      {Key::F6, settings_line("38400bps", "7bit")},
      {Key::F6, settings_line("38400bps", "8bit")},
      {Key::F7, settings_line("38400bps", "8bit", "ODD")},
      {Key::F7, settings_line("38400bps", "8bit", "NONE")},
      {Key::F7, settings_line("38400bps", "8bit", "EVEN")},
      {Key::F7, settings_line("38400bps", "8bit", "NONE")},
      {Key::F8, settings_line("38400bps", "8bit", "NONE", "2bit")},
  };
  for (const Step& st : steps) {
    app.term().press(st.key);
    ASSERT_TRUE(app.wait_settings(st.line));
  }
  EXPECT_TRUE(app.term().wait_until([&] { return (app.peer().line().c_cflag & CSTOPB) != 0; },
                                    "two stop bits on the peer's line"));
  app.term().press(Key::F8);
  ASSERT_TRUE(app.wait_settings(settings_line()));
  EXPECT_TRUE(app.term().wait_until([&] { return (app.peer().line().c_cflag & CSTOPB) == 0; },
                                    "one stop bit on the peer's line"));
}

// --- Displays and line keys on the loop-back plug --------------------------------------

TEST(Displays, HelpScreenListsEveryKeyInYellowAtTheCursor) {
  Com1vask app;
  app.term().press(Key::F1);
  ASSERT_TRUE(app.term().wait_for_text("ESC: Quit"));
  app.term().settle();
  std::string want = "\n\n";
  for (std::string_view l : data::kHelpLines) want += std::string(l) + "\n";
  EXPECT_NE(app.screen().history().find(want), std::string::npos) << app.screen().history();
  const Screen& s = app.screen();
  Cell c = s.cell(s.find_row("F10: Display"), 1);
  EXPECT_TRUE(c.fg.is(kYellow) && c.bold) << c.describe();
  // Back to white afterwards: a received byte at the cursor is white.
  const CursorPos at = s.cursor();
  EXPECT_EQ(at.col, 1);
  app.peer().write("w");
  ASSERT_TRUE(app.term().wait_for([&](const Screen& sc) { return sc.cell(at.row, 1).text == "w"; }, "w"));
  EXPECT_TRUE(s.cell(at.row, 1).fg.is(kWhite)) << s.cell(at.row, 1).describe();
}

TEST(Displays, LinePanelShowsTheLoopPlugLevelsAndTheFlowGoesOnAtTheCursor) {
  Com1vaskOptions o;
  o.peer = false;  // the loop plug: RTS to CTS, DTR to DSR and DCD
  Com1vask app(o);
  app.term().settle();
  const CursorPos before = app.screen().cursor();
  app.term().press(Key::F10);
  const char* rows[] = {"  CTS  : ON  ", "  DRS  : ON  ", "  DCD  : ON  ", "  RING : OFF ",
                        "  RTS  : ON  ", "  DTR  : ON  ", "  OUT2 : ON  "};
  ASSERT_TRUE(app.term().wait_for([](const Screen& s) { return s.span(9, 60, 72) == "  OUT2 : ON  "; },
                                  "the panel's last row"));
  const Screen& s = app.screen();
  for (int k = 0; k < 7; ++k) {
    EXPECT_EQ(s.span(3 + k, 60, 72), rows[k]) << "row " << 3 + k << "\n" << s.dump();
    Cell c = s.cell(3 + k, 62);
    EXPECT_TRUE(c.fg.is(kGreen) && c.bold) << c.describe();
  }
  // The settings line under the panel keeps its other columns.
  EXPECT_EQ(s.span(3, 1, 59), settings_line().substr(0, 59));
  EXPECT_TRUE(app.term().wait_cursor(before)) << s.dump();
  // A typed byte comes back through the plug and is shown where the cursor was, in white.
  app.term().send("z");
  ASSERT_TRUE(app.term().wait_for([&](const Screen& sc) { return sc.cell(before.row, before.col).text == "z"; },
                                  "the looped-back byte at the cursor"));
  EXPECT_TRUE(s.cell(before.row, before.col).fg.is(kWhite)) << s.cell(before.row, before.col).describe();
}

TEST(LineKeys, BreakAndPulsesOnTheLoopPlugLeaveTheLineWorking) {
  Com1vaskOptions o;
  o.peer = false;
  Com1vask app(o);
  app.term().press(Key::F2);
  ASSERT_TRUE(app.term().wait_for_text(data::kHexView));
  // The break comes back through the plug; its zero byte is dropped by the driver, so
  // the next byte takes the first cell.
  app.term().press(Key::ShiftF11);
  app.term().send("A");
  ASSERT_TRUE(app.term().wait_for([](const Screen& s) { return s.span(25, 1, 2) == "41"; },
                                  "the looped-back A in the first cell"));
  app.term().settle();
  EXPECT_EQ(app.screen().span(25, 4, 5), "  ") << app.screen().dump();
  // The pulses end with their lines on again: typed bytes still loop back.
  app.term().press(Key::F11);
  app.term().press(Key::ShiftF9);
  app.term().send("B");
  EXPECT_TRUE(app.term().wait_for([](const Screen& s) { return s.span(25, 4, 5) == "42"; },
                                  "the looped-back B in the second cell"));
  app.term().press(Key::F10);
  EXPECT_TRUE(app.term().wait_for(
      [](const Screen& s) { return s.span(7, 60, 72) == "  RTS  : ON  " && s.span(8, 60, 72) == "  DTR  : ON  "; },
      "RTS and DTR on after their pulses"));
}

TEST(LineKeys, DataBitsShapeWhatComesBackThroughTheLoopPlug) {
  // A pty cannot show the character size; the loop plug's UART can: 'z' (7A) comes back
  // cut to the data bits in force.
  Com1vaskOptions o;
  o.peer = false;
  Com1vask app(o);
  const struct {
    const char* bits;
    const char* back;
  } steps[] = {{"5bit", "1A"}, {"6bit", "3A"}, {"7bit", "7A"}, {"8bit", "7A"}};
  for (const auto& st : steps) {
    app.term().press(Key::F6);
    ASSERT_TRUE(app.wait_settings(settings_line("38400bps", st.bits)));
    // A fresh dump row, so the byte lands in cell 0 of the bottom row.
    const int hex_notices = app.screen().count(data::kHexView);
    app.term().press(Key::F2);
    ASSERT_TRUE(app.term().wait_for(
        [&](const Screen& s) { return s.count(data::kHexView) > hex_notices; }, "the HEX view"));
    app.term().send("z");
    EXPECT_TRUE(app.term().wait_for([&](const Screen& s) { return s.span(25, 1, 2) == st.back; },
                                    std::string("z back as ") + st.back + " at " + st.bits));
    const int normal_notices = app.screen().count(data::kNormalView);
    app.term().press(Key::F2);
    ASSERT_TRUE(app.term().wait_for(
        [&](const Screen& s) { return s.count(data::kNormalView) > normal_notices; }, "the Normal view"));
  }
}

// --- Shut-down --------------------------------------------------------------------------

TEST(ShutDown, EscEndsWithStatusZeroAndRestoresConsoleAndPort) {
  Com1vask app;
  app.term().press(Key::F5);  // the port now at 19200, changed from the peer's 9600
  ASSERT_TRUE(app.wait_settings(settings_line("19200bps")));
  ASSERT_TRUE(app.quit_with_esc());
  termios now = app.term().console_mode();
  const termios& before = app.term().initial_mode();
  EXPECT_EQ(now.c_lflag, before.c_lflag);
  EXPECT_EQ(now.c_iflag, before.c_iflag);
  EXPECT_EQ(now.c_oflag, before.c_oflag);
  EXPECT_EQ(now.c_cflag, before.c_cflag);
  EXPECT_EQ(now.c_cc[VMIN], before.c_cc[VMIN]);
  // Nothing is printed at shut-down: the screen stays as it was.
  EXPECT_EQ(app.screen().row(1), kTitle) << app.screen().dump();
  // The port's own settings are given back.
  EXPECT_EQ(app.peer().speed(), 9600u) << app.peer().describe_line();
}

TEST(ShutDown, KeySequenceStartingWithEscDoesNotEndTheRun) {
  // ESC that starts a key sequence never ends the run; ESC alone does.
  Com1vask app;
  app.term().press(Key::F1);
  ASSERT_TRUE(app.term().wait_for_text("ESC: Quit"));
  EXPECT_FALSE(app.term().wait_exit(Millis{200}).has_value());
  ASSERT_TRUE(app.quit_with_esc());
}

// --- What the device may not do ---------------------------------------------------------

TEST(ReceivedData, QueriesAndStringsFromTheDeviceDoNotReachTheTerminal) {
  Com1vask app;
  app.term().settle();
  const std::string title_before = app.screen().title();
  // A title change, a clipboard write, a cursor-position query and a device-attributes
  // query: a real terminal would act on each or answer on the keyboard side.
  app.peer().write("\x1b]2;from-device\x07\x1b]52;c;aGk=\x07\x1b[6n\x1b[c\x1bP+q544e\x1b\\visible");
  ASSERT_TRUE(app.term().wait_for_text("visible"));
  EXPECT_NE(app.screen().title(), "from-device");
  // Nothing came back to the device as if typed.
  EXPECT_EQ(hex_bytes(app.peer_drain(Millis{400})), "");
  EXPECT_FALSE(app.term().wait_exit(Millis{50}).has_value());
}

TEST(ReceivedData, RestoringTheCursorKeepsTheColourInForce) {
  // The DOS console's restore moved the cursor only; the colour set since stays.
  Com1vask app;
  app.term().settle();
  const CursorPos at = app.screen().cursor();
  app.peer().write("\x1b[s\x1b[0;31mR\x1b[uS<e>");
  ASSERT_TRUE(app.term().wait_for_text("S<e>"));
  Cell c = app.screen().cell(at.row, at.col);
  EXPECT_EQ(c.text, "S") << app.screen().dump();
  EXPECT_TRUE(c.fg.is(kRed)) << c.describe();
}

}  // namespace
}  // namespace e2e
