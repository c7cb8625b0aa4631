// The help screen, the settings line for every index value and the line-level panel.
#include <string>
#include <vector>

#include "printer_fixture.h"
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

TEST_F(Displays, HelpScreenText) {
  EXPECT_EQ(shown(disp_help),
            kYellow +
                "\r\n\r\n"
                "F1 : HELP\r\n"
                "F2 : Display  select  HEX / Normal\r\n"
                "F3 : New Line select  CR  / CR+LF\r\n"
                "F4 : CR code ( HEX )  ON  / OFF\r\n"
                "F5 : Speed            select\r\n"
                "F6 : Data bit length  select\r\n"
                "F7 : Parity           select\r\n"
                "F8 : Stop bit         select\r\n"
                "F9 : Local Echo       ON  / OFF\r\n"
                "F10: Display Line-level (CTS,DSR,,,)\r\n"
                "F11: DTR OFF (300mSec)\r\n"
                "F12: Write Log-file   ON  / OFF\r\n"
                "SHF-F9:  RTS OFF (300mS)\r\n"
                "SHF-F10: Print out    ON  / OFF\r\n"
                "SHF-F11: Out Break signal (300mSec)\r\n"
                "SHF-F12: to DOS (child process)\r\n"
                "ESC: Quit\r\n" +
                kNormal);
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

TEST_F(Displays, LineLevelPanelRowsColumnsAndCursor) {
  const char* labels[] = {"CTS  : ", "DRS  : ", "DCD  : ", "RING : ", "RTS  : ", "DTR  : ", "OUT2 : "};
  for (unsigned bits : {0x00u, 0x7Fu, 0x80u, 0x01u, 0x40u, 0x2Au, 0x55u}) {
    SCOPED_TRACE(bits);
    unsigned char b = static_cast<unsigned char>(bits);
    std::memcpy(&Com1line_st, &b, 1);
    // The cursor stands somewhere in the text; the panel must not move it.
    pc_.console.out.clear();
    com1vask::printf("\x1b[0;40;37m\x1b[14;7Hxy");
    std::string out = shown(disp_line_lv);
    std::string want = "\x1b[s";
    for (int r = 0; r < 7; ++r) {
      bool on = (bits >> r) & 1;
      want += "\x1b[" + std::to_string(3 + r) + ";60H\x1b[0;40;32;1m  " + labels[r] + (on ? "ON  " : "OFF ");
    }
    want += kNormal + "\x1b[u";
    EXPECT_EQ(out, want);

    printer::Screen screen;
    screen.feed(pc_.console.out);
    for (int r = 0; r < 7; ++r) {
      bool on = (bits >> r) & 1;
      // 13 columns, 60 to 72: "ON  " covers "OFF " fully.
      std::string row = screen.row(3 + r);
      ASSERT_GE(row.size(), 68u);
      EXPECT_EQ(row.substr(59), std::string("  ") + labels[r] + (on ? "ON" : "OFF"));
    }
    EXPECT_EQ(screen.cursor(), (printer::Screen::Cursor{14, 9, "0;40;37"}));
  }
}

}  // namespace
}  // namespace com1vask::testing::program
