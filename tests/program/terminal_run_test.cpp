// The whole program on the test PC: start-up, the key table, sending with local echo, the
// Normal view, the timed line signals, the child shell and shut-down.
#include <iconv.h>

#include <algorithm>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace com1vask::testing::program {
namespace {

using Lines = std::vector<std::string>;
using machine::Parity;
using machine::StopBits;

class TerminalRun : public ProgramTest {};

TEST_F(TerminalRun, StartsWithTitleAndSettingsAndEndsOnEscWithStatus0) {
  key(100 * ms, kEsc);
  trace_from_here();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(pc_.console.out, kStart);
  // Left closed: vector back, IRQ 4 masked, OUT2 off, DTR and RTS still on.
  EXPECT_NE(getvect(COM1_VECTOR), &com1_int);
  EXPECT_EQ(m().pic().imr() & 0x10, 0x10);
  EXPECT_EQ(m().uart().ier(), 0);
  EXPECT_EQ(m().uart().mcr(), 0x03);
  ASSERT_FALSE(pc_.link.lines.empty());
  EXPECT_EQ(pc_.link.lines.back().value.bits_per_second, 38400u);
  EXPECT_EQ(pc_.link.lines.back().value.data_bits, 8);
}

// Presses of one key and the settings the line shows and gets after each press.
struct CycleCase {
  const char* name;
  std::uint16_t key;
  std::vector<std::string> shown;  // speed,data,parity,stop,echo after each press
  std::vector<machine::LineParams> line;  // what the link is told after each press (F9: none)
};

class KeyCycles : public TerminalRun, public ::testing::WithParamInterface<CycleCase> {};

std::string settings_csv(const std::string& csv) {
  std::vector<std::string> f;
  std::size_t at = 0;
  for (std::size_t comma; (comma = csv.find(',', at)) != std::string::npos; at = comma + 1)
    f.push_back(csv.substr(at, comma - at));
  f.push_back(csv.substr(at));
  return settings_line(f[0], f[1], f[2], f[3], f[4]);
}

TEST_P(KeyCycles, EachPressSetsTheLineAndShowsTheSettings) {
  const CycleCase& c = GetParam();
  for (std::size_t n = 0; n < c.shown.size(); ++n) key((100 + 10 * n) * ms, c.key);
  key(1 * sec, kEsc);
  std::size_t lines_before = 0;
  run();
  std::string want;
  for (const std::string& s : c.shown) want += settings_csv(s);
  EXPECT_EQ(after_start(), want);
  // The start-up told the link 9600 (reset) then 38400; every press after that tells it anew.
  lines_before = 2;
  ASSERT_EQ(pc_.link.lines.size(), lines_before + c.line.size());
  for (std::size_t n = 0; n < c.line.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(pc_.link.lines[lines_before + n].value, c.line[n]);
  }
}

machine::LineParams lp(std::uint32_t div, std::uint8_t data = 8, Parity p = Parity::none,
                       StopBits s = StopBits::one) {
  return {div, 115200 / div, data, p, s};
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyCycles,
    ::testing::Values(
        CycleCase{"F5_eight_presses_back_to_38400",
                  kF5,
                  {"19200bps,8bit,NONE,1bit,OFF", "9600bps,8bit,NONE,1bit,OFF", "4800bps,8bit,NONE,1bit,OFF",
                   "2400bps,8bit,NONE,1bit,OFF", "1200bps,8bit,NONE,1bit,OFF", "600bps,8bit,NONE,1bit,OFF",
                   "300bps,8bit,NONE,1bit,OFF", "38400bps,8bit,NONE,1bit,OFF"},
                  {lp(6), lp(12), lp(24), lp(48), lp(96), lp(192), lp(384), lp(3)}},
        CycleCase{"F6_four_presses",
                  kF6,
                  {"38400bps,5bit,NONE,1bit,OFF", "38400bps,6bit,NONE,1bit,OFF", "38400bps,7bit,NONE,1bit,OFF",
                   "38400bps,8bit,NONE,1bit,OFF"},
                  {lp(3, 5), lp(3, 6), lp(3, 7), lp(3, 8)}},
        // Index 2 selects even parity without enabling it: the line has no parity bit.
        CycleCase{"F7_four_presses",
                  kF7,
                  {"38400bps,8bit,ODD,1bit,OFF", "38400bps,8bit,NONE,1bit,OFF", "38400bps,8bit,EVEN,1bit,OFF",
                   "38400bps,8bit,NONE,1bit,OFF"},
                  {lp(3, 8, Parity::odd), lp(3, 8, Parity::none), lp(3, 8, Parity::even), lp(3, 8, Parity::none)}},
        CycleCase{"F8_two_presses",
                  kF8,
                  {"38400bps,8bit,NONE,2bit,OFF", "38400bps,8bit,NONE,1bit,OFF"},
                  {lp(3, 8, Parity::none, StopBits::two), lp(3)}},
        CycleCase{"F9_changes_only_the_echo", kF9,
                  {"38400bps,8bit,NONE,1bit,ON", "38400bps,8bit,NONE,1bit,OFF"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalRun, F9WritesNoUartRegister) {
  key(100 * ms, kF9);
  key(110 * ms, kF9);
  key(1 * sec, kEsc);
  trace_from_here();
  run();
  // After the start-up's line setting only com1close touches the bus.
  Lines t = trace();
  Lines set = {"W LCR 80", "W DLL 03", "W DLM 00", "W LCR 03"};
  auto it = std::search(t.begin(), t.end(), set.begin(), set.end());
  ASSERT_NE(it, t.end());
  Lines rest(it + 4, t.end());
  ASSERT_EQ(rest.size(), 7u) << ::testing::PrintToString(rest);
  // DLAB, the interrupt enable and OUT2 off, then IRQ 4 masked again (the boot mask).
  EXPECT_EQ(rest, (Lines{"R LCR 03", "W LCR 03", "W IER 00", "R MCR 0B", "W MCR 03", "R PIC1 A8", "W PIC1 B8"}));
}

// Keys that are not commands go out on COM1 as their low byte.
TEST_F(TerminalRun, OtherKeysAreSentAsTheirLowByte) {
  pc_.keyboard.type(100 * ms, "a");
  pc_.keyboard.type(110 * ms, "\x03");               // Ctrl-C is an ordinary key here
  pc_.keyboard.key(120 * ms, 0x4800);               // cursor up: not in the table
  pc_.keyboard.key(130 * ms, 0x5400);               // Shift-F1: not in the table
  pc_.keyboard.type(140 * ms, std::string(1, '\0'));  // a lone 0 with nothing behind it
  pc_.keyboard.type(150 * ms, "\x1c\x1a\r");
  key(1 * sec, kEsc);
  run();
  EXPECT_EQ(pc_.link.sent, std::string("a\x03\0\0\0\x1c\x1a\r", 8));
  EXPECT_EQ(after_start(), "");  // no echo while local echo is off
}

TEST_F(TerminalRun, LocalEchoShowsSentBytesInGreen) {
  key(100 * ms, kF9);
  pc_.keyboard.type(110 * ms, "h");
  pc_.keyboard.key(120 * ms, 0x4B00);  // cursor left: sends and echoes 0x00
  key(1 * sec, kEsc);
  run();
  EXPECT_EQ(pc_.link.sent, std::string("h\0", 2));
  EXPECT_EQ(after_start(), settings_line("38400bps", "8bit", "NONE", "1bit", "ON") +
                               "\x1b[0;40;32mh" + kNormal + std::string("\x1b[0;40;32m\0", 11) + kNormal);
}

struct ViewCase {
  const char* name;
  bool crlf_mode;
  std::string received;
  std::string shown;
};

class NormalView : public TerminalRun, public ::testing::WithParamInterface<ViewCase> {};

TEST_P(NormalView, ShowsBytesWithTheNewLineMode) {
  const ViewCase& c = GetParam();
  if (c.crlf_mode) key(50 * ms, kF3);
  pc_.link.arrive(100 * ms, c.received);
  key(2 * sec, kEsc);
  run();
  std::string notice_text =
      c.crlf_mode ? notice(data::kNewLineCrLf) : std::string();
  EXPECT_EQ(after_start(), notice_text + c.shown);
}

std::string all_bytes_but_cr() {
  std::string s;
  for (int b = 0; b < 256; ++b)
    if (b != 0x0D) s += static_cast<char>(b);
  return s;
}
std::string with_lf_as_crlf(const std::string& s) {
  std::string out;
  for (char ch : s) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Modes, NormalView,
    ::testing::Values(
        ViewCase{"cr_mode_cr", false, "AB\rCD", "AB\r\nCD"},
        ViewCase{"cr_mode_cr_lf_gives_empty_line", false, "AB\r\nCD", "AB\r\n\r\nCD"},
        ViewCase{"cr_mode_lf", false, "AB\nCD", "AB\r\nCD"},
        ViewCase{"crlf_mode_cr_returns_only", true, "AB\rCD", "AB\rCD"},
        ViewCase{"crlf_mode_cr_lf_one_line", true, "AB\r\nCD", "AB\r\r\nCD"},
        ViewCase{"escape_sequences_pass", false, "\x1b[2Jx", "\x1b[2Jx"},
        ViewCase{"every_other_byte_as_itself", false, all_bytes_but_cr(), with_lf_as_crlf(all_bytes_but_cr())}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalRun, F3SwitchesTheNewLineModeBackAndForth) {
  key(100 * ms, kF3);
  key(110 * ms, kF3);
  key(1 * sec, kEsc);
  run();
  EXPECT_EQ(after_start(),
            notice(data::kNewLineCrLf) + notice(data::kNewLineCr));
}

// The timed line signals: the line drops for about 300 ms and always ends on; bytes received
// meanwhile are shown afterwards, in order.
struct PulseCase {
  const char* name;
  std::uint16_t key;
  std::vector<Timed<bool>> ScriptedLink::*levels;
};

class Pulses : public TerminalRun, public ::testing::WithParamInterface<PulseCase> {};

TEST_P(Pulses, DropTheLineFor300msAndKeepReceiving) {
  const PulseCase& c = GetParam();
  key(100 * ms, c.key);
  pc_.link.arrive(150 * ms, "during the pulse");
  key(2 * sec, kEsc);
  run();
  const std::vector<Timed<bool>>& levels = pc_.link.*c.levels;
  ASSERT_GE(levels.size(), 2u);
  // DTR and RTS go off then on again; a break goes on then off.
  bool is_break = c.levels == &ScriptedLink::brk;
  const Timed<bool>& start = levels[levels.size() - 2];
  const Timed<bool>& end = levels.back();
  EXPECT_EQ(start.value, is_break);
  EXPECT_EQ(end.value, !is_break);
  EXPECT_GE(start.at, 100 * ms);
  EXPECT_NEAR(static_cast<double>(end.at - start.at), 300.0 * ms, 5.0 * ms);
  EXPECT_EQ(after_start(), "during the pulse");
}

INSTANTIATE_TEST_SUITE_P(Keys, Pulses,
                         ::testing::Values(PulseCase{"F11_dtr", kF11, &ScriptedLink::dtr},
                                           PulseCase{"ShfF9_rts", kShfF9, &ScriptedLink::rts},
                                           PulseCase{"ShfF11_break", kShfF11, &ScriptedLink::brk}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalRun, PulsesLeaveTheOtherModemBitsAsTheyWere) {
  key(100 * ms, kF11);
  key(500 * ms, kShfF9);
  key(1 * sec, kEsc);
  trace_from_here();
  run();
  Lines t = trace();
  Lines dtr = {"R MCR 0B", "W MCR 0A"};
  Lines dtr_on = {"R MCR 0A", "W MCR 0B"};
  Lines rts = {"R MCR 0B", "W MCR 09"};
  Lines rts_on = {"R MCR 09", "W MCR 0B"};
  for (const Lines* want : {&dtr, &dtr_on, &rts, &rts_on})
    EXPECT_NE(std::search(t.begin(), t.end(), want->begin(), want->end()), t.end())
        << ::testing::PrintToString(*want);
}

TEST_F(TerminalRun, EscWithAByteWaitingDoesNotShowIt) {
  key(100 * ms, kF11);                // the loop is held 300 ms
  pc_.link.arrive(150 * ms, "QR");    // both in the ring when the pulse ends
  key(200 * ms, kEsc);
  run();
  // The pulse's own turn goes on to show one byte; the next turn reads ESC first.
  EXPECT_EQ(after_start(), "Q");
  EXPECT_EQ(Com1stat.Rchr_Ready, 1);
  EXPECT_EQ(*Com1R_rp, 'R');
}

const std::string kShellOut =
    kYellow + "\r\n" +
    "\x83`\x83\x83\x83" "C\x83\x8B\x83h\x83v\x83\x8D\x83Z\x83X\x82\xC5 command.com "
    "\x82\xF0\x8BN\x93\xAE\x82\xB5\x82\xDC\x82\xB7\x81" "B\x81@exit "
    "\x82\xC5\x96\xDF\x82\xE8\x82\xDC\x82\xB7\x81" "B" + kNormal;
const std::string kShellBack =
    kYellow + "\r" +
    "\x83`\x83\x83\x83" "C\x83\x8B\x83h\x83v\x83\x8D\x83Z\x83X\x82\xA9\x82\xE7"
    "\x95\x9C\x8B" "A\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x81" "B" + std::string(30, ' ') + "\r\n" + kNormal;

TEST_F(TerminalRun, ChildShellKeepsReceivingAndShowsWhatCameAfterwards) {
  pc_.shell.duration = 2 * sec;
  key(100 * ms, kShfF12);
  pc_.link.arrive(500 * ms, "while away\r\n");
  key(5 * sec, kEsc);
  run();
  EXPECT_EQ(pc_.shell.commands, (std::vector<std::string>{"command.com"}));
  EXPECT_EQ(after_start(), kShellOut + kShellBack + "while away\r\n\r\n");
}

TEST_F(TerminalRun, ShellNoticesAreTheJapaneseTexts) {
  // The same bytes, read as text: the notices a user of code page 932 sees.
  iconv_t cd = iconv_open("UTF-8", "CP932");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  auto decode = [&](std::string bytes) {
    std::string out(bytes.size() * 3, '\0');
    char* in = bytes.data();
    char* to = out.data();
    std::size_t in_left = bytes.size(), to_left = out.size();
    EXPECT_NE(iconv(cd, &in, &in_left, &to, &to_left), static_cast<std::size_t>(-1));
    out.resize(out.size() - to_left);
    return out;
  };
  EXPECT_EQ(decode(kShellOut), kYellow + "\r\n" + std::string(data::kShellStart) + kNormal);
  EXPECT_EQ(decode(kShellBack),
            kYellow + "\r" + std::string(data::kShellBack) + std::string(30, ' ') + "\r\n" + kNormal);
  iconv_close(cd);
}

}  // namespace
}  // namespace com1vask::testing::program

namespace com1vask::testing::program {
namespace {

// A transmitter that stays busy for seconds: 2 bit/s, five seconds a character.
class SlowLine : public ProgramTest {
 protected:
  SlowLine() : ProgramTest(TestPcOptions{.baud_base = 6}) {}
};

TEST_F(SlowLine, SendGivesUpAfterAboutTwoSecondsSoEscStillEnds) {
  // 'a' goes to the shift register and 'b' waits in the transmit FIFO; 'c' finds the
  // holding register full for five seconds.
  pc_.keyboard.type(100 * ms, "abc");
  key(110 * ms, kEsc);
  run();
  const Nanos ended = pc_.clock.peek();
  const std::string told = "\x1b[0;41;30m\r\n --- COM1 NOT Ready ! (not sent) --- \r\n" + kNormal;
  EXPECT_EQ(after_start(), told);
  EXPECT_GT(ended, 100 * ms + 2 * sec);
  EXPECT_LT(ended, 100 * ms + 2300 * ms);
}

}  // namespace
}  // namespace com1vask::testing::program

namespace com1vask::testing::program {
namespace {

TEST_F(TerminalRun, F1ShowsTheHelpAndF10TheLineLevelsFoundNow) {
  pc_.link.in = {.cts = true, .dsr = false, .dcd = true, .ri = false};
  key(100 * ms, kF1);
  key(200 * ms, kF10);
  key(1 * sec, kEsc);
  run();
  std::string out = after_start();
  EXPECT_EQ(out.rfind(kYellow + "\r\n\r\nF1 : HELP\r\n", 0), 0u);
  std::size_t help_end = out.find("ESC: Quit\r\n" + kNormal);
  ASSERT_NE(help_end, std::string::npos);
  std::string panel = out.substr(help_end + 11 + kNormal.size());
  const std::string g = "\x1b[0;40;32;1m  ";
  EXPECT_EQ(panel, "\x1b[s\x1b[3;60H" + g + "CTS  : ON  \x1b[4;60H" + g + "DRS  : OFF \x1b[5;60H" + g +
                       "DCD  : ON  \x1b[6;60H" + g + "RING : OFF \x1b[7;60H" + g + "RTS  : ON  \x1b[8;60H" + g +
                       "DTR  : ON  \x1b[9;60H" + g + "OUT2 : ON  " + kNormal + "\x1b[u");
}

}  // namespace
}  // namespace com1vask::testing::program
