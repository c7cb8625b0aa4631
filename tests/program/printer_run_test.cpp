// The printer as the whole program meets it, on the scripted clock: SHF-F10, received bytes
// printed while LPT1's status changes under them, the waits counted in BIOS ticks, the
// messages, and what the printer is handed. (The end-to-end tests keep one real-time case:
// a printer command that takes nothing.)
#include <string>
#include <string_view>

#include "printer_fixture.h"
#include "program_fixture.h"

namespace com1vask::testing::printer {
namespace {

class PrinterRun : public program::ProgramTest {
 protected:
  PrinterRun() : ProgramTest(TestPcOptions{.printer = true}) {}

  const std::string& out() const { return pc_.console.out; }
  // Where `text` is first written from `from` on; fails the test when it is not.
  std::size_t at(std::string_view text, std::size_t from = 0) const {
    const std::size_t found = out().find(text, from);
    EXPECT_NE(found, std::string::npos) << "never shown: " << text;
    return found == std::string::npos ? out().size() : found;
  }
  // Where the byte received as `c` is shown, from `from` on: a write of its own.
  std::size_t shown_alone(char c, std::size_t from) const {
    const auto& writes = pc_.console.written_at;
    for (std::size_t i = 0; i < writes.size(); ++i) {
      const std::size_t start = writes[i].value;
      const std::size_t next = i + 1 < writes.size() ? writes[i + 1].value : out().size();
      if (start >= from && next == start + 1 && out()[start] == c) return start;
    }
    ADD_FAILURE() << "'" << c << "' never shown";
    return out().size();
  }
  Nanos time_of(std::size_t offset) const { return pc_.console.time_of(offset); }
  std::string printed() const {
    auto it = pc_.files.files.find("PRN");
    return it == pc_.files.files.end() ? "" : it->second;
  }
  // The screen as it stood once out[0, end) was written.
  Screen screen_until(std::size_t end) const {
    Screen s;
    s.feed(std::string_view(out()).substr(0, end));
    return s;
  }
};

// A busy printer: the byte is shown, then its printing waits 200 ticks (about 11 s) and
// times out with result 8, which leaves printing on. What came meanwhile is kept and shown
// after the message, in the normal colour again, and every byte is printed.
TEST_F(PrinterRun, BusyPrinterTimesOutAfter200TicksAndPrintingGoesOn) {
  key(100 * ms, data::kShfF10);
  pc_.printer.set(300 * ms, 0x50);  // busy
  pc_.link.arrive(500 * ms, "Z");
  pc_.link.arrive(600 * ms, "W\r");
  pc_.printer.set(13 * sec, 0x90);  // ready again, after the time-out
  key(20 * sec, kEsc);
  EXPECT_EQ(run(), 0);

  const std::size_t on = at(data::kPrnOn);
  const std::size_t z = shown_alone('Z', on);
  const std::size_t timed_out = at(to_cp932(data::kTimedOut), z);
  EXPECT_LT(time_of(z), 600 * ms) << "Z is shown before it is printed";
  EXPECT_GE(time_of(timed_out) - 500 * ms, 200 * kTick) << "the wait is 200 ticks";
  EXPECT_LT(time_of(timed_out) - 500 * ms, 203 * kTick);
  EXPECT_GT(out().find('W', z), timed_out) << "W, received during the wait, is shown only after it";
  const Screen message = screen_until(timed_out + to_cp932(data::kTimedOut).size());
  EXPECT_EQ(message.row(23).rfind(std::string(data::kTimedOut), 0), 0u) << message.row(23);

  const std::size_t w = shown_alone('W', timed_out);
  EXPECT_GE(time_of(w), time_of(timed_out));
  Screen end = screen_until(out().size());
  int row = 1;
  while (row <= 25 && end.ConsoleModel::row(row).find("ZW") == std::string::npos) ++row;
  ASSERT_LE(row, 25) << "Z and W on one line";
  const int column = static_cast<int>(end.ConsoleModel::row(row).find("ZW")) + 2;
  EXPECT_EQ(end.sgr_at(row, column), kNormal) << "the message put the colour back";
  EXPECT_EQ(printed(), kSetup + "ZW\r\r\n") << "result 8 leaves printing on";
  EXPECT_EQ(out().find(data::kPrnOff), std::string::npos);
}

// A printer that goes away while printing: each printed byte brings the not-connected
// message and its 60-tick pause, result 8, and printing stays on, so every byte is printed
// once the printer is back.
TEST_F(PrinterRun, APrinterThatGoesAwayWhilePrintingCostsAPausePerByteAndPrintingStaysOn) {
  key(100 * ms, data::kShfF10);
  pc_.printer.set(300 * ms, 0x78);  // not connected
  pc_.link.arrive(500 * ms, "ab");
  pc_.printer.set(10 * sec, 0x90);
  pc_.link.arrive(11 * sec, "c\r");
  key(20 * sec, kEsc);
  EXPECT_EQ(run(), 0);

  const std::size_t on = at(data::kPrnOn);
  const std::size_t a = shown_alone('a', on);
  const std::size_t first = at(to_cp932(data::kNotConnected), a);
  const Screen message = screen_until(first + to_cp932(data::kNotConnected).size());
  EXPECT_EQ(message.row(22), std::string(data::kNotConnected)) << "on the message line";
  const std::size_t b = shown_alone('b', first);
  // 60 changes of the tick count, the first one part of a tick away.
  EXPECT_GE(time_of(b) - time_of(first), 59 * kTick) << "the second byte came without the pause";
  EXPECT_LT(time_of(b) - time_of(first), 61 * kTick);
  EXPECT_NE(out().find(to_cp932(data::kNotConnected), b), std::string::npos) << "and brings the message again";
  EXPECT_EQ(printed(), kSetup + "abc\r\r\n");
  EXPECT_EQ(out().find(data::kPrnOff), std::string::npos);
}

}  // namespace
}  // namespace com1vask::testing::printer
