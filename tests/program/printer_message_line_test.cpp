// The message line: the exact console writes of clr_msg and disp_msg, and where the text
// and the cursor end up on the screen.
#include <string>

#include "printer/printer.h"
#include "printer_fixture.h"

namespace com1vask::testing::printer {
namespace {

const std::string kSave = "\x1b[s";
const std::string kRestore = "\x1b[u";
const std::string kToLine = "\x1b[22;1H";
const std::string kBlankLine = kSave + kToLine + std::string(79, ' ') + kRestore;

const unsigned char* text(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

class MessageLine : public PrinterTest {};

TEST_F(MessageLine, ClrMsgSavesBlanks79ColumnsAndRestores) {
  clr_msg();
  EXPECT_EQ(out(), kBlankLine);
}

TEST_F(MessageLine, DispMsgBlanksThenWritesTextUnformattedAndNormalColour) {
  // A '%' in the text must reach the screen as it is: the text is an argument, not a format.
  disp_msg(text("\x1b[0;41;30m100% %s %d"));
  EXPECT_EQ(out(), kSave + kBlankLine + kToLine + "\x1b[0;41;30m100% %s %d" + "\x1b[0;40;37m" +
                       kRestore);
}

struct Placement {
  const char* name;
  const char* message;
  std::string row22;
  std::string row23;
};
void PrintTo(const Placement& c, std::ostream* os) { *os << c.name; }

class MessagePlacement : public PrinterTest, public ::testing::WithParamInterface<Placement> {};

TEST_P(MessagePlacement, TextLandsOnItsRowAndCursorAndColourComeBack) {
  // Something already on both rows, as other output may have left there.
  com1vask::printf("\x1b[22;1Hold text on the message line, longer than the new one\x1b[23;1H"
                   "row 23 keeps what it had beyond the text");
  com1vask::printf("\x1b[0;40;37m\x1b[5;10H");
  disp_msg(text(GetParam().message));
  Screen s = screen();
  EXPECT_EQ(s.row(22), GetParam().row22);
  EXPECT_EQ(s.row(23), GetParam().row23);
  expect_cursor_kept();
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MessagePlacement,
    ::testing::Values(
        Placement{"on_row_22", "\x1b[0;40;33;1m  short", "  short",
                  "row 23 keeps what it had beyond the text"},
        // A line feed after the colour starts the text at column 1 of row 23, which is not
        // blanked first.
        Placement{"line_feed_to_row_23", "\x1b[0;40;33;1m\nnew", "",
                  "new 23 keeps what it had beyond the text"},
        // Shift-JIS: two bytes a character, two columns on the DOS screen.
        Placement{"shift_jis", "\x1b[0;40;32;1m  \x88\xF3\x8E\x9A", "  印字",
                  "row 23 keeps what it had beyond the text"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace com1vask::testing::printer
