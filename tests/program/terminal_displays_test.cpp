// The help screen, the settings line for every index value and the line-level panel.
#include <cstring>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "terminal/displays.h"

namespace com1vask::testing::program {
namespace {

class Displays : public ProgramTest {
 protected:
  std::string shown(void (*display)()) {
    std::size_t from = pc_.console.out.size();
    display();
    return pc_.console.out.substr(from);
  }
};

// What a reader sees: after the start-up text, two blank lines, then one line a key in
// bright yellow, left-aligned; the colour is normal white again afterwards and the cursor
// waits at the start of the next line. The title and the settings line above stay.
TEST_F(Displays, HelpScreenShowsOneLineAKeyBelowTwoBlankOnes) {
  com1vask::printf("%s", kStart.c_str());  // as the program leaves the screen at start
  disp_help();
  Screen screen;
  screen.feed(pc_.console.out);
  EXPECT_EQ(screen.row(1), data::kTitle);
  EXPECT_EQ(screen.row(4), "");
  EXPECT_EQ(screen.row(5), "");
  int r = 6;
  for (std::string_view line : kHelpLines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(screen.row(r), line);
    for (int c = 1; c <= static_cast<int>(line.size()); ++c) EXPECT_EQ(screen.sgr_at(r, c), "0;40;33;1");
    ++r;
  }
  EXPECT_EQ(screen.cursor(), (Screen::Cursor{23, 1, "0;40;37"}));
  EXPECT_EQ(screen.scrolls(), 0);
}

// Near the bottom the help scrolls the screen, line by line, and every line is still read.
TEST_F(Displays, HelpScreenScrollsFromTheBottomRow) {
  com1vask::printf("\x1b[25;1H");
  disp_help();
  Screen screen;
  screen.feed(pc_.console.out);
  EXPECT_EQ(screen.scrolls(), 19);  // two blank lines and 17 of text, each from row 25
  EXPECT_EQ(screen.row(7), "");
  EXPECT_EQ(screen.row(8), kHelpLines[0]);
  EXPECT_EQ(screen.row(24), kHelpLines[16]);
  EXPECT_EQ(screen.cursor(), (Screen::Cursor{25, 1, "0;40;37"}));
}

TEST_F(Displays, SettingsLineForEveryIndexValue) {
  struct Case {
    unsigned short index;
    const char *speed, *data, *parity, *stop, *echo;
  };
  // Every field takes the same index, so each row checks one value in every column.
  const Case cases[] = {
      {0, "38400bps", "5bit", "NONE", "1bit", "OFF"},
      {1, "19200bps", "6bit", "ODD", "2bit", "ON"},
      {2, "9600bps", "7bit", "NONE", "???", "???"},
      {3, "4800bps", "8bit", "EVEN", "???", "???"},
      {4, "2400bps", "???", "???", "???", "???"},
      {5, "1200bps", "???", "???", "???", "???"},
      {6, "600bps", "???", "???", "???", "???"},
      {7, "300bps", "???", "???", "???", "???"},
      {8, "???", "???", "???", "???", "???"},
      {99, "???", "???", "???", "???", "???"},
      {0xFFFF, "???", "???", "???", "???", "???"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    Speed = Data_bit = Parity = Stop_bit = LocalEcho = c.index;
    EXPECT_EQ(shown(disp_com1set), settings_line(c.speed, c.data, c.parity, c.stop, c.echo));
  }
}

// The panel stands at rows 3 to 9, columns 60 to 72, in bright green, one line a level in
// the snapshot's bit order; the cursor and colour are as they were, and nothing else on the
// screen changes. Each drawing is over the one before, so "ON" must leave no trace of "OFF".
TEST_F(Displays, LineLevelPanelRowsColumnsAndCursor) {
  const char* labels[] = {"CTS  : ", "DRS  : ", "DCD  : ", "RING : ", "RTS  : ", "DTR  : ", "OUT2 : "};
  // The cursor stands somewhere in the text, with text left and right of the panel.
  com1vask::printf("\x1b[0;40;37m\x1b[5;1H%s\x1b[5;73Hright\x1b[14;7Hxy", std::string(59, '-').c_str());
  for (unsigned bits : {0x00u, 0x7Fu, 0x80u, 0x01u, 0x40u, 0x2Au, 0x55u}) {
    SCOPED_TRACE(bits);
    unsigned char b = static_cast<unsigned char>(bits);
    std::memcpy(&Com1line_st, &b, 1);
    disp_line_lv();

    Screen screen;
    screen.feed(pc_.console.out);
    for (int r = 0; r < 7; ++r) {
      SCOPED_TRACE(labels[r]);
      const bool on = (bits >> r) & 1;
      const std::string row = screen.row(3 + r);
      if (3 + r == 5) {
        EXPECT_EQ(row, std::string(59, '-') + "  " + labels[r] + (on ? "ON  " : "OFF ") + "right");
      } else {
        EXPECT_EQ(row, std::string(59, ' ') + "  " + labels[r] + (on ? "ON" : "OFF"));
      }
      for (int c = 60; c <= 72; ++c) EXPECT_EQ(screen.sgr_at(3 + r, c), "0;40;32;1") << "column " << c;
    }
    EXPECT_EQ(screen.row(2), "");
    EXPECT_EQ(screen.row(10), "");
    EXPECT_EQ(screen.row(14), "      xy");
    EXPECT_EQ(screen.cursor(), (Screen::Cursor{14, 9, "0;40;37"}));
  }
}

}  // namespace
}  // namespace com1vask::testing::program
