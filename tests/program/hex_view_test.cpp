// The HEX view: cell layout, row advance and scrolling, the line-end row break, F2 and F4,
// and the console's real height.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "terminal/views.h"

namespace com1vask::testing::program {
namespace {

const std::string kHexOn = notice(data::kHexView);
const std::string kNormalOn = notice(data::kNormalView);
const std::string kCrOn = notice(data::kCrEndsRowOn);
const std::string kCrOff = notice(data::kCrEndsRowOff);

// First column of each cell's hex text and its character column, as laid out on screen.
constexpr int kHexCol[17] = {1, 4, 7, 10, 13, 16, 19, 22, 26, 29, 32, 35, 38, 41, 44, 47, 50};
constexpr int kCharCol[17] = {55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71};

std::string cell(int row, int i, unsigned char c) {
  char hex[4];
  std::snprintf(hex, sizeof hex, "%02X ", c);
  std::string s = "\x1b[" + std::to_string(row) + ";" + std::to_string(kHexCol[i]) + "H" + hex;
  s += "\x1b[" + std::to_string(row) + ";" + std::to_string(kCharCol[i]) + "H";
  s += c >= 0x21 && c <= 0x7E ? std::string(1, static_cast<char>(c)) + " " : std::string(" ");
  return s;
}

class HexView : public ProgramTest {
 protected:
  // The program with the HEX view switched on at 50 ms (after `before` keys), `bytes`
  // arriving at 100 ms, then ESC.
  std::string run_hex(const std::string& bytes, std::vector<std::uint16_t> before = {}) {
    Nanos t = 10 * ms;
    for (std::uint16_t k : before) key(t += ms, k);
    key(50 * ms, kF2);
    pc_.link.arrive(100 * ms, bytes);
    key(3 * sec, kEsc);
    run();
    return after_start();
  }
  Screen screen() {
    Screen s(pc_.console.rows_);
    s.feed(pc_.console.out);
    return s;
  }
};

TEST_F(HexView, SeventeenCellsThenTheRowScrollsAndTheNextStartsAtCellZero) {
  std::string bytes = "0123456789ABCDEFGH";  // 18 bytes
  std::string want = kHexOn;
  for (int i = 0; i < 17; ++i) want += cell(25, i, static_cast<unsigned char>(bytes[i]));
  want += "\r\n";  // the full row scrolls the screen up
  want += cell(25, 0, 'H');
  EXPECT_EQ(run_hex(bytes), want);

  Screen s = screen();
  EXPECT_EQ(s.row(24), "30 31 32 33 34 35 36 37  38 39 41 42 43 44 45 46 47   0123456789ABCDEFG");
  EXPECT_EQ(s.row(25), "48" + std::string(52, ' ') + "H");
  // The 17th cell: hex at columns 50-52, character at 71.
  EXPECT_EQ(s.row(24).substr(49, 3), "47 ");
  EXPECT_EQ(s.row(24)[70], 'G');
}

TEST_F(HexView, CharacterColumnOnlyForPrintables) {
  struct Case {
    unsigned char c;
    const char* hex;
    char shown;
  };
  const Case cases[] = {{0x41, "41", 'A'}, {0x21, "21", '!'}, {0x7E, "7E", '~'}, {0x20, "20", ' '},
                        {0x0D, "0D", ' '}, {0x7F, "7F", ' '}, {0xA5, "A5", ' '}, {0x00, "00", ' '}};
  std::string bytes;
  for (const Case& c : cases) bytes += static_cast<char>(c.c);
  std::string out = run_hex(bytes);
  std::string want = kHexOn;
  for (std::size_t i = 0; i < bytes.size(); ++i) want += cell(25, static_cast<int>(i), cases[i].c);
  EXPECT_EQ(out, want);
  Screen s = screen();
  std::string row = s.row(25) + std::string(80, ' ');
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].hex);
    EXPECT_EQ(row.substr(kHexCol[i] - 1, 2), cases[i].hex);
    EXPECT_EQ(row[kCharCol[i] - 1], cases[i].shown);
  }
}

// Which received bytes end a dump row, by F4 and the new-line mode.
struct BreakCase {
  const char* name;
  std::vector<std::uint16_t> keys;  // before the HEX view is entered
  std::string notices;
  std::vector<int> rows_end_after;  // indices of "A\rB\nC" after which a row ends
};

class HexRowBreak : public HexView, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(HexRowBreak, EndsTheRowAtTheLineEndByteOfTheMode) {
  const BreakCase& c = GetParam();
  const std::string bytes = "A\rB\nC";
  std::string want = c.notices + kHexOn;
  int i = 0;
  for (int n = 0; n < 5; ++n) {
    want += cell(25, i++, static_cast<unsigned char>(bytes[n]));
    if (std::find(c.rows_end_after.begin(), c.rows_end_after.end(), n) != c.rows_end_after.end()) {
      want += "\r\n";
      i = 0;
    }
  }
  EXPECT_EQ(run_hex(bytes, c.keys), want);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, HexRowBreak,
    ::testing::Values(BreakCase{"f4_off_cr_mode", {}, "", {}},
                      BreakCase{"f4_off_crlf_mode", {kF3}, notice(data::kNewLineCrLf), {}},
                      BreakCase{"f4_on_cr_mode_cr_ends", {kF4}, kCrOn, {1}},
                      BreakCase{"f4_on_crlf_mode_lf_ends", {kF4, kF3}, kCrOn + notice(data::kNewLineCrLf), {3}},
                      BreakCase{"f4_on_then_off", {kF4, kF4}, kCrOn + kCrOff, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HexView, LineEndInCell16EndsTheRowTwice) {
  std::string bytes = std::string(16, 'x') + "\r" + "y";
  std::string want = kCrOn + kHexOn;
  for (int i = 0; i < 16; ++i) want += cell(25, i, 'x');
  want += cell(25, 16, '\r') + "\r\n" + "\r\n" + cell(25, 0, 'y');
  EXPECT_EQ(run_hex(bytes, {kF4}), want);
  Screen s = screen();
  EXPECT_EQ(s.row(24), "");  // one blank dump row between
  EXPECT_EQ(s.row(25).substr(0, 2), "79");
}

TEST_F(HexView, LeavingMidRowAndComingBackStartsAFreshRow) {
  key(50 * ms, kF2);
  pc_.link.arrive(100 * ms, "abc");
  key(200 * ms, kF2);
  pc_.link.arrive(300 * ms, "n");
  key(400 * ms, kF2);
  pc_.link.arrive(500 * ms, "d");
  key(1 * sec, kEsc);
  run();
  EXPECT_EQ(after_start(), kHexOn + cell(25, 0, 'a') + cell(25, 1, 'b') + cell(25, 2, 'c') + kNormalOn +
                               "n" + kHexOn + cell(25, 0, 'd'));
}

TEST_F(HexView, F4WorksInTheNormalViewToo) {
  key(50 * ms, kF4);
  key(60 * ms, kF4);
  key(1 * sec, kEsc);
  run();
  EXPECT_EQ(after_start(), kCrOn + kCrOff);
}

TEST_F(HexView, FollowsATallerConsolesBottomRow) {
  pc_.console.rows_ = 40;
  std::string bytes(18, 'z');
  std::string want = kHexOn;
  for (int i = 0; i < 17; ++i) want += cell(40, i, 'z');
  want += "\r\n" + cell(40, 0, 'z');
  EXPECT_EQ(run_hex(bytes), want);
  Screen s = screen();
  EXPECT_EQ(s.row(39).substr(0, 3), "7A ");
  EXPECT_EQ(s.row(40).substr(0, 3), "7A ");
  EXPECT_EQ(s.row(40)[54], 'z');
  EXPECT_EQ(s.row(38), "");  // the rows above were scrolled up from the bottom
}

TEST_F(HexView, FollowsAResizeWhileTheViewRuns) {
  pc_.console.rows_ = 40;
  unsigned short i = 0, y = hex_bottom_row();
  EXPECT_EQ(y, 40);
  std::size_t from = pc_.console.out.size();
  disp_hex('a', &i, &y);
  pc_.console.rows_ = 30;  // shrunk: the row in progress moves to the new bottom row
  disp_hex('b', &i, &y);
  pc_.console.rows_ = 50;  // grown: the row stays; the next rows go down to the new bottom
  disp_hex('c', &i, &y);
  EXPECT_EQ(pc_.console.out.substr(from), cell(40, 0, 'a') + cell(30, 1, 'b') + cell(30, 2, 'c'));
  for (int n = 3; n < 17; ++n) disp_hex('d', &i, &y);
  EXPECT_EQ(y, 31);  // no scroll: row 31 is on the screen
  EXPECT_EQ(i, 0);
  // A console that reports no height gives the PC screen's 25 rows.
  pc_.console.rows_ = 0;
  EXPECT_EQ(hex_bottom_row(), 25);
}

}  // namespace
}  // namespace com1vask::testing::program
