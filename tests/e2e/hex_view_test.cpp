// The HEX dump view on the screen: cells, the row break, scrolling on the real bottom row.
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

void enter_hex(Com1vask& app) {
  app.term().press(Key::F2);
  ASSERT_TRUE(app.term().wait_for_text(data::kHexView));
  app.term().settle();
}

// Waits until the bottom rows of the screen read `rows` (the last one on the bottom row).
testing::AssertionResult bottom_rows_are(Com1vask& app, const std::vector<std::string>& rows) {
  return app.term().wait_for(
      [&](const Screen& s) {
        for (std::size_t k = 0; k < rows.size(); ++k) {
          int r = s.rows() - static_cast<int>(rows.size() - 1 - k);
          if (s.row(r) != rows[k]) return false;
        }
        return true;
      },
      "the dump rows at the bottom:\n" + [&] {
        std::string all;
        for (const auto& r : rows) all += "  [" + r + "]\n";
        return all;
      }());
}

TEST(HexView, NoticeIsYellowAndTheFirstCellIsOnTheBottomRow) {
  Com1vask app;
  enter_hex(app);
  const Screen& s = app.screen();
  Cell n = s.cell(s.find_row(data::kHexView), 2);
  EXPECT_TRUE(n.fg.is(kYellow) && n.bold) << n.describe();
  app.peer().write("A");
  ASSERT_TRUE(bottom_rows_are(app, {"41                                                    A"}));
  EXPECT_EQ(s.span(25, 1, 3), "41 ");
  EXPECT_EQ(s.cell(25, 55).text, "A");
  // Received cells are white on black.
  EXPECT_TRUE(s.cell(25, 1).fg.is(kWhite)) << s.cell(25, 1).describe();
}

TEST(HexView, UnprintableBytesShowDigitsAndABlankCharacterColumn) {
  Com1vask app;
  enter_hex(app);
  const std::string bytes = "A \r\x7f\xa5~!";
  app.peer().write(bytes);
  ASSERT_TRUE(bottom_rows_are(app, {"41 20 0D 7F A5 7E 21                                  A    ~!"}));
  const Screen& s = app.screen();
  // Cell by cell: digits at 3i+1, the character (or a blank) at i+55.
  const struct {
    int hex_col;
    const char* digits;
    const char* ch;
  } cells[] = {{1, "41", "A"}, {4, "20", " "}, {7, "0D", " "}, {10, "7F", " "},
               {13, "A5", " "}, {16, "7E", "~"}, {19, "21", "!"}};
  for (std::size_t i = 0; i < std::size(cells); ++i) {
    EXPECT_EQ(s.span(25, cells[i].hex_col, cells[i].hex_col + 1), cells[i].digits) << "cell " << i;
    EXPECT_EQ(s.cell(25, 55 + static_cast<int>(i)).text, cells[i].ch) << "cell " << i;
  }
}

// A full row and its scroll, on the standard screen and on shorter and taller ones: the dump
// follows the console's real bottom row.
class HexViewHeight : public testing::TestWithParam<int> {};

TEST_P(HexViewHeight, SeventeenCellsFillTheRowThenTheScreenScrolls) {
  Com1vaskOptions o;
  o.rows = GetParam();
  Com1vask app(o);
  enter_hex(app);
  const int bottom = GetParam();
  app.peer().write("ABCDEFGHIJKLMNOPQ");
  ASSERT_TRUE(bottom_rows_are(
      app, {"41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50 51   ABCDEFGHIJKLMNOPQ", ""}));
  const Screen& s = app.screen();
  // The 17th cell: hex text at columns 50-52, its character at 71; 25, 53, 54 untouched.
  EXPECT_EQ(s.span(bottom - 1, 50, 52), "51 ");
  EXPECT_EQ(s.cell(bottom - 1, 71).text, "Q");
  EXPECT_EQ(s.span(bottom - 1, 53, 54), "  ");
  EXPECT_EQ(s.cell(bottom - 1, 25).text, " ");
  app.peer().write("R");
  ASSERT_TRUE(bottom_rows_are(app, {"41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50 51   ABCDEFGHIJKLMNOPQ",
                                    "52                                                    R"}));
  EXPECT_EQ(s.span(bottom, 1, 2), "52");
  EXPECT_EQ(s.cell(bottom, 55).text, "R");
  // The HEX notice has moved up with the scroll, not been overwritten.
  EXPECT_NE(s.find_row(data::kHexView), 0) << s.dump();
  EXPECT_LT(s.find_row(data::kHexView), bottom - 1);
}

TEST_P(HexViewHeight, ManyRowsScrollOnTheBottomRow) {
  Com1vaskOptions o;
  o.rows = GetParam();
  Com1vask app(o);
  enter_hex(app);
  std::string bytes;
  for (int i = 0; i < 17 * 5 + 3; ++i) bytes += static_cast<char>('a' + i % 26);
  app.peer().write(bytes);
  ASSERT_TRUE(bottom_rows_are(app, {
      "61 62 63 64 65 66 67 68  69 6A 6B 6C 6D 6E 6F 70 71   abcdefghijklmnopq",
      "72 73 74 75 76 77 78 79  7A 61 62 63 64 65 66 67 68   rstuvwxyzabcdefgh",
      "69 6A 6B 6C 6D 6E 6F 70  71 72 73 74 75 76 77 78 79   ijklmnopqrstuvwxy",
      "7A 61 62 63 64 65 66 67  68 69 6A 6B 6C 6D 6E 6F 70   zabcdefghijklmnop",
      "71 72 73 74 75 76 77 78  79 7A 61 62 63 64 65 66 67   qrstuvwxyzabcdefg",
      "68 69 6A                                              hij",
  }));
}

INSTANTIATE_TEST_SUITE_P(Rows, HexViewHeight, testing::Values(25, 24, 40),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "rows";
                         });

TEST(HexView, FollowsTheBottomRowWhenTheWindowIsResized) {
  Com1vask app;
  enter_hex(app);
  auto row_of = [](int n) {  // the 17 bytes of dump row n
    std::string r;
    for (int k = 0; k < 17; ++k) r += static_cast<char>('A' + (n * 3 + k) % 26);
    return r;
  };
  app.peer().write(row_of(1));
  ASSERT_TRUE(bottom_rows_are(app, {"44 45 46 47 48 49 4A 4B  4C 4D 4E 4F 50 51 52 53 54   DEFGHIJKLMNOPQRST", ""}));
  // Taller: the dump goes on down to the new bottom row, then scrolls there.
  app.term().resize(32, 80);
  app.term().pump(Millis{200});
  std::string more;
  for (int n = 2; n <= 10; ++n) more += row_of(n);
  app.peer().write(more);
  ASSERT_TRUE(app.term().wait_for(
      [&](const Screen& s) {
        return s.row(30) == "42 43 44 45 46 47 48 49  4A 4B 4C 4D 4E 4F 50 51 52   BCDEFGHIJKLMNOPQR" &&
               s.row(31) == "45 46 47 48 49 4A 4B 4C  4D 4E 4F 50 51 52 53 54 55   EFGHIJKLMNOPQRSTU" &&
               s.row(32).empty();
      },
      "rows 9 and 10 on rows 30 and 31 of 32, the bottom blank"));
  // Shorter than 25: the dump stays on screen, on the new bottom row.
  app.term().resize(20, 80);
  app.term().pump(Millis{200});
  app.peer().write("XYZ");
  EXPECT_TRUE(app.term().wait_for(
      [](const Screen& s) { return s.row(20) == "58 59 5A                                              XYZ"; },
      "the next cells on row 20 of 20"));
}

TEST(HexView, AResizeWhileTheChildShellRunsIsKnownAfterIt) {
  // The shell owns the terminal meanwhile (it may take the window-size signal itself); the
  // HEX view entered afterwards still uses the window's real bottom row.
  Com1vask app(with_child_shell());
  ASSERT_TRUE(enter_child_shell(app));
  app.term().resize(30, 80);
  app.term().send("stty size\r");
  ASSERT_TRUE(app.term().wait_for_text("30 80"));
  app.term().send("exit\r");
  ASSERT_TRUE(app.term().wait_for_text(data::kShellBack));
  enter_hex(app);
  app.peer().write("K");
  EXPECT_TRUE(app.term().wait_for(
      [](const Screen& s) { return s.row(30) == "4B                                                    K"; },
      "the first cell on row 30 of 30"));
}

// The row break at line ends (F4), by new-line mode (F3).
struct BreakCase {
  const char* name;
  bool crlf_mode;  // F3 pressed: the line-end byte is LF
  bool cr_on;      // F4 pressed: a line-end byte ends the row
  std::string received;
  std::vector<std::string> rows;  // the bottom rows, the last on the bottom row
  friend void PrintTo(const BreakCase& c, std::ostream* os) { *os << c.name; }
};

class HexRowBreak : public testing::TestWithParam<BreakCase> {};

TEST_P(HexRowBreak, EndsRowsAtTheLineEndByteOfTheMode) {
  const BreakCase& tc = GetParam();
  Com1vask app;
  if (tc.crlf_mode) {
    app.term().press(Key::F3);
    ASSERT_TRUE(app.term().wait_for_text(data::kNewLineCrLf));
  }
  if (tc.cr_on) {
    app.term().press(Key::F4);
    ASSERT_TRUE(app.term().wait_for_text(data::kCrEndsRowOn));
  }
  enter_hex(app);
  app.peer().write(tc.received);
  EXPECT_TRUE(bottom_rows_are(app, tc.rows));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, HexRowBreak,
    testing::Values(
        BreakCase{"CrModeCrEndsTheRow", false, true, "A\rB\nC",
                  {"41 0D                                                 A",
                   "42 0A 43                                              B C"}},
        BreakCase{"CrLfModeLfEndsTheRow", true, true, "A\rB\nC",
                  {"41 0D 42 0A                                           A B",
                   "43                                                    C"}},
        BreakCase{"OffNeitherEndsTheRow", false, false, "A\rB\nC",
                  {"", "41 0D 42 0A 43                                        A B C"}},
        BreakCase{"OffInCrLfModeNeither", true, false, "A\rB\nC",
                  {"", "41 0D 42 0A 43                                        A B C"}},
        // A line end in the last cell ends the row twice: a blank dump row follows.
        BreakCase{"LineEndInCell16EndsTwice", false, true, "0123456789abcdef\rZ",
                  {"30 31 32 33 34 35 36 37  38 39 61 62 63 64 65 66 0D   0123456789abcdef", "",
                   "5A                                                    Z"}}),
    [](const testing::TestParamInfo<BreakCase>& info) { return info.param.name; });

TEST(HexView, F2AwayMidRowAndBackStartsAFreshRowBelowTheKeptHalfRow) {
  Com1vask app;
  enter_hex(app);
  app.peer().write("AB");
  ASSERT_TRUE(bottom_rows_are(app, {"41 42                                                 AB"}));
  app.term().press(Key::F2);
  ASSERT_TRUE(app.term().wait_for_text(data::kNormalView));
  // The Normal view shows bytes as text again.
  app.peer().write("txt");
  ASSERT_TRUE(app.term().wait_for_text("txt"));
  enter_hex(app);
  app.peer().write("C");
  ASSERT_TRUE(bottom_rows_are(app, {"43                                                    C"}));
  const Screen& s = app.screen();
  // The half row moved up with the notices; its two cells are intact.
  int half = s.rows();
  while (half > 1 && s.row(half) != "41 42                                                 AB") --half;
  EXPECT_LT(half, s.rows()) << s.dump();
  EXPECT_EQ(s.row(half), "41 42                                                 AB");
}

}  // namespace
}  // namespace e2e
