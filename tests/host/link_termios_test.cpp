// The line parameters to termios mapping, checked against glibc's flag values (the same
// numbers as the kernel's), and the read-back rules.
#include <gtest/gtest.h>
#include <termios.h>

#include "platform/host/link/line_text.h"
#include "platform/host/link/tty/termios_line.h"

namespace com1vask::host {
namespace {

using machine::LineParams;
using machine::Parity;
using machine::StopBits;

// Lies inside CBAUD, so masking with CBAUD keeps it. The low four bits stay clear, which tells it
// apart from the extended codes such as B57600.
constexpr std::uint32_t kBother = 0010000;  // the kernel's BOTHER
// Compared as one field, so a bit left over from the earlier settings fails a case just as a
// missing one does.
constexpr std::uint32_t kFrame = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;

// `text` serves twice: as the output expected of line_text and as the label on failures.
struct LineCase {
  LineParams params;
  std::uint32_t frame;      // CSIZE, CSTOPB, PARENB, PARODD, CMSPAR
  std::uint32_t rate_code;  // CBAUD field
  const char* text;
};

// The rate comes from the second number alone: the first is 12 for both 9600 and 28800. One and a
// half stop bits share CSTOPB with two, and mark differs from space only by PARODD.
const LineCase kLines[] = {
    {{12, 9600, 8, Parity::none, StopBits::one}, CS8, B9600, "9600 8N1"},
    {{3, 38400, 7, Parity::even, StopBits::two}, CS7 | CSTOPB | PARENB, B38400, "38400 7E2"},
    {{384, 300, 6, Parity::odd, StopBits::one}, CS6 | PARENB | PARODD, B300, "300 6O1"},
    {{6, 19200, 5, Parity::none, StopBits::one_and_half}, CS5 | CSTOPB, B19200, "19200 5N1.5"},
    {{1, 115200, 8, Parity::mark, StopBits::one}, CS8 | PARENB | CMSPAR | PARODD, B115200, "115200 8M1"},
    {{2, 57600, 8, Parity::space, StopBits::one}, CS8 | PARENB | CMSPAR, B57600, "57600 8S1"},
    {{3, 3000000, 8, Parity::none, StopBits::one}, CS8, B3000000, "3000000 8N1"},
    // Rates without a Bxxx code go as BOTHER with the rate in ospeed.
    {{12, 28800, 8, Parity::none, StopBits::one}, CS8, kBother, "28800 8N1"},
    {{3, 12000000, 8, Parity::none, StopBits::one}, CS8, kBother, "12000000 8N1"},
    {{384, 23437, 8, Parity::even, StopBits::one}, CS8 | PARENB, kBother, "23437 8E1"},
};

TEST(TermiosMapping, LineParamsToControlFlags) {
  // Start from settings full of what must go: another frame, a rate, an input rate.
  const TermiosFields busy{.cflag = CS7 | PARENB | PARODD | CMSPAR | CSTOPB | B1200 |
                                    (B2400 << 16) | HUPCL | CREAD};
  for (const LineCase& c : kLines) {
    const TermiosFields f = with_line(busy, c.params);
    EXPECT_EQ(f.cflag & kFrame, c.frame) << c.text;
    EXPECT_EQ(f.cflag & CBAUD, c.rate_code) << c.text;
    // `busy` carries B2400 shifted into this field, so a mapping that replaced only CBAUD would
    // fail here.
    EXPECT_EQ(f.cflag & CIBAUD, 0u) << c.text << ": the input rate follows the output rate";
    EXPECT_EQ(f.ospeed, c.params.bits_per_second) << c.text;
    EXPECT_EQ(f.cflag & (HUPCL | CREAD), HUPCL | CREAD) << c.text << ": other bits stay";
    EXPECT_EQ(line_text(c.params), c.text);
    EXPECT_EQ(readback_mismatch(c.params, f), "") << c.text << ": its own mapping reads back";
  }
}

TEST(TermiosMapping, StandardRateCodes) {
  struct Case {
    std::uint32_t rate, code;
  };
  // Zero is the answer for a rate without a code. B0 is zero too, so rate 0 can't be told from an
  // unknown one by the result.
  const Case cases[] = {{300, B300}, {9600, B9600}, {38400, B38400}, {115200, B115200},
                        {230400, B230400}, {921600, B921600}, {4000000, B4000000},
                        {0, 0}, {28800, 0}, {76800, 0}, {5000000, 0}};
  for (const Case& c : cases) EXPECT_EQ(standard_rate_code(c.rate), c.code) << c.rate;
}

TEST(TermiosMapping, RawModeClearsProcessingAndTurnsMarksOn) {
  TermiosFields cooked{};
  cooked.iflag = ICRNL | IXON | IXOFF | ISTRIP | IGNBRK | BRKINT | IGNPAR | INLCR | IGNCR;
  cooked.oflag = OPOST | ONLCR;
  cooked.lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
  cooked.cflag = CS7 | PARENB | B4800 | CRTSCTS | HUPCL;
  const TermiosFields raw = raw_mode(cooked);
  // The whole field is compared because one leftover flag spoils the marks: IGNPAR drops bad
  // characters before they are marked, and with ISTRIP a real FF is no longer doubled.
  EXPECT_EQ(raw.iflag, static_cast<std::uint32_t>(INPCK | PARMRK));
  EXPECT_EQ(raw.oflag & OPOST, 0u);
  EXPECT_EQ(raw.lflag & (ICANON | ECHO | ECHOE | ISIG | IEXTEN), 0u);
  EXPECT_EQ(raw.cflag & CRTSCTS, 0u);
  EXPECT_EQ(raw.cflag & (CREAD | CLOCAL), static_cast<std::uint32_t>(CREAD | CLOCAL));
  // The frame, the rate and HUPCL pass through unchanged; setting the line is left to with_line.
  EXPECT_EQ(raw.cflag & (CSIZE | PARENB | CBAUD | HUPCL),
            static_cast<std::uint32_t>(CS7 | PARENB | B4800 | HUPCL));
  // With these two a blocking read waits for at least one byte and no timer runs.
  EXPECT_EQ(raw.vmin, 1);
  EXPECT_EQ(raw.vtime, 0);
}

TEST(TermiosMapping, ReadBackThatDiffersIsARefusal) {
  const LineParams want{3, 115200, 8, Parity::none, StopBits::one};
  const TermiosFields asked = with_line({}, want);
  struct Case {
    const char* name;
    TermiosFields got;
    bool refused;
  };
  // 113500 against 115200 must pass and 111000 must not, so the tolerance has to lie between about
  // 1.5 and 3.6 %.
  TermiosFields near = asked;  // a driver rounding to its clock: 1.5 % off
  near.cflag = (near.cflag & ~CBAUD) | kBother;
  near.ospeed = 113500;
  TermiosFields far = near;
  far.ospeed = 111000;  // 3.6 % off
  TermiosFields other_code = asked;
  // ospeed still says 115200 here. A standard code overrides it, which is why the text expected
  // below names 9600.
  other_code.cflag = (other_code.cflag & ~CBAUD) | B9600;
  TermiosFields seven = asked;
  seven.cflag = (seven.cflag & ~CSIZE) | CS7;
  TermiosFields no_mark = with_line({}, {3, 115200, 8, Parity::mark, StopBits::one});
  // Mark is PARENB, PARODD and CMSPAR together; without CMSPAR the same bits mean odd parity.
  no_mark.cflag &= ~CMSPAR;
  const Case cases[] = {{"same", asked, false},      {"rounded", near, false},
                        {"far off", far, true},      {"another rate", other_code, true},
                        {"data bits", seven, true}};
  for (const Case& c : cases)
    EXPECT_EQ(!readback_mismatch(want, c.got).empty(), c.refused) << c.name;
  EXPECT_NE(readback_mismatch({3, 115200, 8, Parity::mark, StopBits::one}, no_mark), "")
      << "mark parity dropped to odd";
  EXPECT_EQ(readback_mismatch(want, other_code), "gives 9600 bit/s");
  // On a pty only the rate and the stop bits count.
  EXPECT_EQ(readback_mismatch(want, seven, false), "");
  EXPECT_EQ(readback_mismatch(want, other_code, false), "gives 9600 bit/s");
  // Differs from the request only in CSTOPB, so the text can come from nothing but the stop bits.
  TermiosFields one_stop = with_line({}, {3, 115200, 8, Parity::none, StopBits::one});
  EXPECT_EQ(readback_mismatch({3, 115200, 8, Parity::none, StopBits::two}, one_stop, false),
            "stop bits refused");
}

}  // namespace
}  // namespace com1vask::host
