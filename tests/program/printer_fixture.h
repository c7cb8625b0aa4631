// Shared by the printer tests: a TestPc with LPT1, a small model of the ANSI console that
// follows the cursor and colour through the program's output, and the operator texts as a
// reader knows them (UTF-8), so every Shift-JIS byte the program writes is checked by
// decoding it.
#pragma once

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/delays.h"
#include "support/console_model.h"
#include "support/program_data.h"
#include "support/test_pc.h"

namespace com1vask::testing::printer {

// The texts after their colour; "\n" where the text starts with a line feed.
inline const std::string kTimedOut = "\n" + std::string(data::kTimedOut);
inline const std::string kCancel(data::kCancel);
inline const std::string kNotConnected(data::kNotConnected);
inline const std::string kNoPaper(data::kNoPaper);
inline const std::string kNotReady = "\n" + std::string(data::kNotReady);
inline const std::string kCannotUse = "\n" + std::string(data::kCannotUse);

inline const std::string kYellow = "0;40;33;1";
inline const std::string kGreen = "0;40;32;1";
inline const std::string kNormal = "0;40;37";

inline const std::string kSetup(data::kPrinterSetup);

using data::kEsc;
using data::kRet;

// `bytes` from the encoding `from` to `to` (iconv names); a byte that does not convert fails
// the test.
inline std::string converted(std::string_view bytes, const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out(bytes.size() * 3 + 1, '\0');
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char* dest = out.data();
  std::size_t dest_left = out.size();
  std::size_t r = iconv(cd, &in, &in_left, &dest, &dest_left);
  EXPECT_NE(r, static_cast<std::size_t>(-1)) << "not " << from << ": " << bytes;
  iconv_close(cd);
  out.resize(out.size() - dest_left);
  return out;
}
// Code page 932 to UTF-8, and back: the program's texts as the console gets them.
inline std::string from_cp932(std::string_view bytes) { return converted(bytes, "UTF-8", "CP932"); }
inline std::string to_cp932(std::string_view text) { return converted(text, "CP932", "UTF-8"); }

// One message as disp_msg wrote it: its leading colour and its decoded text (a CR LF that
// the console got for the text's "\n" is given back as "\n").
struct Shown {
  std::string colour;
  std::string text;
  bool operator==(const Shown&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Shown& s) {
  return os << "{" << s.colour << ", \"" << s.text << "\"}";
}

// Every message written on the message line, in order. A message is the text between the
// move to row 22 column 1 and the return to normal colour with the cursor restore; the
// blanking (79 spaces, then the restore) is not a message.
inline std::vector<Shown> messages(const std::string& out) {
  const std::string move = "\x1b[22;1H";
  const std::string blank = std::string(79, ' ') + "\x1b[u";
  const std::string end = "\x1b[0;40;37m\x1b[u";
  std::vector<Shown> shown;
  for (std::size_t at = out.find(move); at != std::string::npos; at = out.find(move, at + 1)) {
    std::size_t text = at + move.size();
    if (out.compare(text, blank.size(), blank) == 0) continue;
    std::size_t stop = out.find(end, text);
    if (stop == std::string::npos) break;
    std::string body = out.substr(text, stop - text);
    Shown s;
    if (body.rfind("\x1b[", 0) == 0) {
      std::size_t m = body.find('m');
      s.colour = body.substr(2, m - 2);
      body.erase(0, m + 1);
    }
    for (std::size_t crlf; (crlf = body.find("\r\n")) != std::string::npos;) body.erase(crlf, 1);
    s.text = from_cp932(body);
    shown.push_back(s);
  }
  return shown;
}

// The console model with its rows read back as a reader sees them (decoded).
class Screen : public ConsoleModel {
 public:
  std::string row(int r) const { return from_cp932(ConsoleModel::row(r)); }
};

// The tick count, read as the program reads it.
inline std::uint32_t ticks() { return *Count55mS; }

// Lets emulated time run until the tick count has just changed, so a test starts at the
// beginning of a tick and tick arithmetic in it is exact.
inline std::uint32_t start_of_next_tick(FakeClock& clock) {
  std::uint32_t now = ticks();
  std::uint32_t next;
  while ((next = ticks()) == now) clock.advance(10 * us);
  return next;
}

// About one BIOS tick in emulated time.
inline constexpr Nanos kTick = 54'925'401;  // 65536 / 1193182 s

// A TestPc with a printer on LPT1, its cursor parked at row 5 column 10 in normal colour
// (as the key loop leaves it), so tests can see where messages put it back.
class PrinterTest : public ::testing::Test {
 protected:
  explicit PrinterTest(bool lpt1 = true) : pc_(TestPcOptions{.printer = lpt1}) {
    com1vask::printf("\x1b[0;40;37m\x1b[5;10H");
    console_start_ = pc_.console.out.size();
  }

  // Console output since the fixture parked the cursor.
  std::string out() const { return pc_.console.out.substr(console_start_); }
  std::vector<Shown> shown() const { return messages(out()); }
  Screen screen() const {
    Screen s;
    s.feed(pc_.console.out);
    return s;
  }

  // Every message ended with the cursor back at row 5 column 10 in normal colour.
  void expect_cursor_kept() const {
    Screen s = screen();
    EXPECT_EQ(s.cursor(), (Screen::Cursor{5, 10, kNormal}));
    for (const auto& at : s.restores()) EXPECT_EQ(at, (Screen::Cursor{5, 10, kNormal}));
  }

  Nanos at(double seconds) const { return static_cast<Nanos>(seconds * sec); }

  TestPc pc_;
  std::size_t console_start_ = 0;
};

}  // namespace com1vask::testing::printer
