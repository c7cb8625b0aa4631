// The same program seen through tmux: tmux reads the program's console output with its own
// emulator and sends its own key sequences, so clearing, cursor save and restore, colours,
// the message line and the function keys are checked against a second terminal.
#include <filesystem>
#include <string>

#include "e2e/harness.h"

namespace e2e {
namespace {

// Runs the terminal inside tmux and checks the screen, the keys and the cursor there. Each test
// takes its settings from one shared helper, changes its own copy where needed, and builds its app
// from that. Where a cursor position is kept for later, the screen is left to settle first, as
// output still arriving would make the saved position stale.
class ThroughTmux : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping here keeps the test body from running. Only this path is looked at, so a tmux
    // installed elsewhere also skips.
    if (!std::filesystem::exists("/usr/bin/tmux")) GTEST_SKIP() << "tmux is not installed";
  }
  static Com1vaskOptions options() {
    Com1vaskOptions o;
    o.via_tmux = true;
    return o;
  }
};

TEST_F(ThroughTmux, StartsAtTheTopAndKeysChangeTheLine) {
  Com1vask app(options());
  const Screen& s = app.screen();
  EXPECT_EQ(s.row(1), kTitle) << s.dump();
  EXPECT_EQ(s.row(3), settings_line()) << s.dump();
  Cell c = s.cell(3, 6);
  EXPECT_TRUE(c.fg.is(kYellow) && c.bold) << c.describe();
  app.term().press(Key::F5);
  ASSERT_TRUE(app.wait_settings(settings_line("19200bps")));
  // The peer's speed is polled, not read once, as the screen and the port need not change at the
  // same instant.
  EXPECT_TRUE(app.term().wait_until([&] { return app.peer().speed() == 19200; }, "19200 on the peer"));
  app.term().send("typed\r");
  EXPECT_TRUE(app.peer_gets("typed\r"));
}

TEST_F(ThroughTmux, LinePanelPutsTheCursorBack) {
  Com1vaskOptions o = options();
  o.peer = false;
  Com1vask app(o);
  app.term().settle();
  const CursorPos before = app.screen().cursor();
  app.term().press(Key::F10);
  ASSERT_TRUE(app.term().wait_for([](const Screen& s) { return s.span(9, 60, 72) == "  OUT2 : ON  "; },
                                  "the panel's last row"));
  app.term().settle();
  EXPECT_EQ(app.screen().span(3, 60, 72), "  CTS  : ON  ");
  EXPECT_TRUE(app.term().wait_cursor(before)) << app.screen().dump();
  // Local echo is off by default, so the z can appear only by coming back through the plug.
  app.term().send("z");  // back through the loop plug, at the cursor
  EXPECT_TRUE(app.term().wait_for(
      [&](const Screen& s) { return s.cell(before.row, before.col).text == "z"; }, "z at the cursor"));
}

TEST_F(ThroughTmux, HexViewScrollsOnTheBottomRow) {
  Com1vask app(options());
  app.term().press(Key::F2);
  ASSERT_TRUE(app.term().wait_for_text(data::kHexView));
  // A row holds 17 cells, so 18 bytes fill one and push it up to row 24, leaving R (52) alone on
  // row 25. The hex part takes 51 columns with its wider gap after the eighth cell, then three
  // spaces, so the text starts at column 55.
  app.peer().write("ABCDEFGHIJKLMNOPQR");
  EXPECT_TRUE(app.term().wait_for(
      [](const Screen& s) {
        return s.row(24) == "41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50 51   ABCDEFGHIJKLMNOPQ" &&
               s.span(25, 1, 2) == "52" && s.cell(25, 55).text == "R";
      },
      "a full dump row above the 18th cell"));
}

TEST_F(ThroughTmux, PrinterMessageOnRow22AndTheCursorBack) {
  Com1vaskOptions o = options();
  o.host_args = {"--printer", "prn.out", "--printer-status", "lpt-status"};
  o.files = {{"lpt-status", "70\n"}};
  Com1vask app(o);
  app.term().settle();
  const CursorPos before = app.screen().cursor();
  app.term().press(Key::ShiftF10);
  ASSERT_TRUE(app.term().wait_for(
      [](const Screen& s) { return s.row(22).rfind(data::kNoPaper, 0) == 0; }, "the paper prompt on row 22"));
  app.term().settle();
  EXPECT_TRUE(app.term().wait_cursor(before)) << app.screen().dump();
  // The new status must be in place before Enter answers the prompt.
  app.dir().write("lpt-status", "90\n");
  app.term().send("\r");
  ASSERT_TRUE(app.term().wait_for_text(data::kPrnOn));
  // Counted from the row saved before the prompt, so a cursor left near row 22 would fail here.
  EXPECT_EQ(app.screen().find_row(data::kPrnOn), before.row + 1) << app.screen().dump();
}

TEST_F(ThroughTmux, EscEnds) {
  Com1vask app(options());
  app.term().press_esc();
  // Only the end of the run is checked, not its exit status.
  EXPECT_TRUE(app.term().wait_exit().has_value()) << app.term().dump();
}

}  // namespace
}  // namespace e2e
