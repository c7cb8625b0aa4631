// The COM port control client as byte scripts: link calls to the bytes the server gets,
// the server's bytes to received characters, input levels and the line in force.
#include <gtest/gtest.h>

#include <vector>
#include <string>

#include "platform/host/link/net/com_port_protocol.h"
#include "platform/host/link/tty/tty_link.h"
#include "support/telnet_bytes.h"

namespace com1vask::host {
namespace {

using machine::LineParams;
using machine::Parity;
using machine::RxChar;
using machine::StopBits;
using namespace telnet;

using com1vask::testing::bytes;
using com1vask::testing::sb;

// The fields are divisor, bit/s, data bits, parity and stop bits. The divisor is 115200 divided by
// the rate, here 115200 / 9600 = 12. This is the line each protocol object starts with.
const LineParams k9600{12, 9600, 8, Parity::none, StopBits::one};

// Plays both ends of the link: calls on p_ write what the server would get into out_, and feed()
// hands p_ what the server sends. Received characters collect in chars_, with their error flags.
class ComPort : public ::testing::Test {
 protected:
  // Connected and agreed on everything asked, with what was sent so far cleared.
  void agree() {
    p_.connected(out_);
    feed(bytes({kIac, kDo, kBinary, kIac, kWill, kBinary, kIac, kDo, kSuppressGoAhead, kIac, kWill,
                kSuppressGoAhead, kIac, kDo, kComPort}));
  }
  // Replies are gathered apart and appended afterwards, so out_ keeps the order in which bytes
  // would go onto the wire.
  void feed(const std::string& in) {
    std::string replies;
    p_.received(in, chars_, replies);
    out_ += replies;
  }
  // Empties out_ as it returns it, so a check sees only what was sent since the last call. The
  // bytes sent during agree() are still in out_, so a test that compares output calls this first.
  std::string take_out() { return std::exchange(out_, {}); }

  ComPortProtocol p_{"rfc2217://host:1", k9600};
  RxRing chars_;
  // Copies the ring without draining it, so characters from earlier feeds stay in the list.
  std::vector<RxChar> chars() const { return {chars_.begin(), chars_.end()}; }
  std::string out_;
};

TEST_F(ComPort, SettingsMadeBeforeTheAgreementGoWithItThenTheMasks) {
  p_.connected(out_);
  EXPECT_EQ(take_out(), bytes({kIac, kWill, kComPort, kIac, kWill, kBinary, kIac, kWill, kSuppressGoAhead, kIac,
                               kDo, kBinary, kIac, kDo, kSuppressGoAhead}));
  // These calls come before the server has answered, so the client has to remember them and send
  // the values once it agrees.
  p_.set_line({1, 115200, 7, Parity::even, StopBits::two}, out_);
  p_.set_outputs(true, false, out_);
  p_.set_break(true, out_);
  EXPECT_EQ(take_out(), "") << "nothing of the option before the server agrees to it";
  feed(bytes({kIac, kDo, kComPort}));
  // The rate goes as four bytes, high byte first: 115200 is 0x0001C200. The mask 0x1E is 0x10,
  // 0x08, 0x04 and 0x02 together, the break and error bits of the line state. The last mask is a
  // single 0xFF, written twice because Telnet doubles that byte; sb() does not do it. The break
  // asked for earlier is not among the settings sent.
  EXPECT_EQ(take_out(), sb({1, 0x00, 0x01, 0xC2, 0x00}) + sb({2, 7}) + sb({3, 3}) + sb({4, 2}) + sb({5, 8}) +
                            sb({5, 12}) + sb({10, 0x1E}) + sb({11, 0xFF, 0xFF}));
  EXPECT_TRUE(p_.controlling());
}

// The name becomes part of the test's name, so it must be unique and made only of letters, digits
// and underscores. The sent field holds the exact bytes the change from k9600 should produce.
struct LineChange {
  const char* name;
  LineParams to;
  std::string sent;
};

class ComPortLine : public ComPort, public ::testing::WithParamInterface<LineChange> {};

// Setting k9600 first and discarding the output gives a known starting point, so the comparison
// shows the difference alone. A row that changes two fields expects two messages, data bits before
// stop bits.
TEST_P(ComPortLine, OnlyWhatChangedIsSent) {
  agree();
  p_.set_line(k9600, out_);
  take_out();
  p_.set_line(GetParam().to, out_);
  EXPECT_EQ(take_out(), GetParam().sent);
}

// In the first row 19200 is 0x4B00, so the rate bytes are 0, 0, 0x4B and 0.
INSTANTIATE_TEST_SUITE_P(
    Rfc2217, ComPortLine,
    ::testing::Values(LineChange{"Rate", {6, 19200, 8, Parity::none, StopBits::one}, sb({1, 0, 0, 0x4B, 0})},
                    // 65280 bit/s: a rate byte of 0xFF is doubled inside the subnegotiation.
                    LineChange{"RateWithAnIacByte", {0, 65280, 8, Parity::none, StopBits::one},
                               sb({1, 0, 0, 0xFF, 0xFF, 0})},
                    LineChange{"DataBits", {12, 9600, 5, Parity::none, StopBits::one}, sb({2, 5})},
                    LineChange{"Odd", {12, 9600, 8, Parity::odd, StopBits::one}, sb({3, 2})},
                    LineChange{"Even", {12, 9600, 8, Parity::even, StopBits::one}, sb({3, 3})},
                    LineChange{"Mark", {12, 9600, 8, Parity::mark, StopBits::one}, sb({3, 4})},
                    LineChange{"Space", {12, 9600, 8, Parity::space, StopBits::one}, sb({3, 5})},
                    LineChange{"OneAndAHalf", {12, 9600, 5, Parity::none, StopBits::one_and_half},
                               sb({2, 5}) + sb({4, 3})},
                    LineChange{"Same", k9600, ""}),
    [](const ::testing::TestParamInfo<LineChange>& info) { return info.param.name; });

// The first call sends both lines, as nothing was set before; after that only the line that
// changed is sent, so the pulse never mentions RTS. Both edges of a pulse must go out: comparing
// only the final levels would lose it.
TEST_F(ComPort, ControlsGoAsTheyChange) {
  agree();
  take_out();
  p_.set_outputs(true, true, out_);
  EXPECT_EQ(take_out(), sb({5, 8}) + sb({5, 11}));
  p_.set_outputs(false, true, out_);  // a DTR pulse
  p_.set_outputs(true, true, out_);
  EXPECT_EQ(take_out(), sb({5, 9}) + sb({5, 8}));
  p_.set_break(true, out_);
  p_.set_break(false, out_);
  EXPECT_EQ(take_out(), sb({5, 5}) + sb({5, 6}));
}

// Each modem notification replaces all four levels: 0x80 is DCD, 0x40 RI, 0x20 DSR and 0x10 CTS.
// The second one carries neither DSR nor DCD, so both go off.
TEST_F(ComPort, NotificationsBecomeInputsBreaksAndErrorFlags) {
  agree();
  EXPECT_EQ(p_.inputs(), kNoModemLines) << "before the first notification";
  feed(sb({107, 0x80 | 0x20 | 0x08}));  // DCD, DSR (and a delta bit)
  EXPECT_EQ(p_.inputs(), (machine::ModemInputs{.cts = false, .dsr = true, .dcd = true, .ri = false}));
  feed(sb({107, 0x10 | 0x40}));
  EXPECT_EQ(p_.inputs(), (machine::ModemInputs{.cts = true, .dsr = false, .dcd = false, .ri = true}));

  // A line state message comes before the character it belongs to. The break becomes an entry of
  // its own between a and b, while parity and overrun are attached to c. The framing error goes to
  // the doubled 0xFF, which arrives as one character; the 0x60 bits set no flag.
  std::string in = "a";
  in += sb({106, 0x10});
  in += "b";
  in += sb({106, 0x04 | 0x02});
  in += "c";
  in += sb({106, 0x08 | 0x60});
  in += bytes({kIac, kIac});
  feed(in);
  using namespace machine::rx_error;
  const std::vector<RxChar> expected{{'a', 0}, {0, brk}, {'b', 0}, {'c', parity | overrun}, {0xFF, framing}};
  EXPECT_EQ(chars(), expected);
}

// The line asked for counts as in force until the server answers, and then its values win. An
// answer has the command's number plus 100, and 0x2580 is 9600. No answer carries a divisor, so
// the 6 from set_line() stays even though the rate is now different.
TEST_F(ComPort, TheServersAnswersAreTheLineInForce) {
  agree();
  p_.set_line({6, 19200, 7, Parity::odd, StopBits::one}, out_);
  EXPECT_EQ(p_.line_in_force().bits_per_second, 19200u);
  feed(sb({101, 0, 0, 0x25, 0x80}) + sb({102, 8}) + sb({103, 5}) + sb({104, 3}));
  const LineParams got = p_.line_in_force();
  EXPECT_EQ(got.bits_per_second, 9600u);
  EXPECT_EQ(got.data_bits, 8);
  EXPECT_EQ(got.parity, Parity::space);
  EXPECT_EQ(got.stop_bits, StopBits::one_and_half);
  EXPECT_EQ(got.divisor, 6u);
}

TEST_F(ComPort, ARefusingServerStillCarriesDataAndIsToldOnce) {
  p_.connected(out_);
  take_out();
  feed(bytes({kIac, kDont, kComPort, kIac, kDo, kBinary, kIac, kWill, kBinary}));
  const std::string notice = p_.take_notice();
  EXPECT_NE(notice.find("rfc2217://host:1"), std::string::npos) << notice;
  EXPECT_NE(notice.find("line settings cannot reach the port"), std::string::npos) << notice;
  EXPECT_FALSE(p_.controlling());
  p_.set_line({6, 19200, 7, Parity::odd, StopBits::one}, out_);
  p_.set_outputs(true, true, out_);
  p_.set_break(true, out_);
  // Data bytes still follow Telnet's rule after the refusal: 0xFF goes out doubled, and a doubled
  // one comes in as a single character. The settings made just before leave nothing in the output.
  p_.send(0xFF, out_);
  p_.send('x', out_);
  EXPECT_EQ(take_out(), bytes({0xFF, 0xFF, 'x'}));
  feed(bytes({'y', kIac, kIac}));
  EXPECT_EQ(chars(), (std::vector<RxChar>{{'y', 0}, {0xFF, 0}}));
  EXPECT_EQ(p_.inputs(), kNoModemLines);
  EXPECT_EQ(p_.line_in_force().bits_per_second, 19200u) << "the title follows the program";
  // take_notice() has already handed the message over, and a repeated refusal must not bring it
  // back.
  feed(bytes({kIac, kDont, kComPort}));
  EXPECT_EQ(p_.take_notice(), "");
}

TEST(RawProtocol, BytesAsTheyAreAndSettingsChangesToldOnce) {
  RawProtocol p("tcp://host:1", k9600);
  std::string out;
  RxRing chars;
  p.connected(out);
  // Differs from the line given at construction, yet gives no notice: the first set_line() counts
  // as start-up. The change to 19200 further down is the first to be reported, and the one after
  // it stays silent.
  p.set_line({3, 38400, 8, Parity::none, StopBits::one}, out);  // the program's start-up
  p.set_outputs(true, true, out);
  EXPECT_EQ(p.take_notice(), "");
  for (int v : {0xFF, 0x00, 0x0D}) p.send(static_cast<std::uint8_t>(v), out);
  EXPECT_EQ(out, bytes({0xFF, 0x00, '\r'}));
  std::string replies;
  // On a Telnet link these three bytes would be a request for the COM port option. Here they must
  // arrive as three characters and cause no reply.
  p.received(bytes({0xFF, 0xFD, 0x2C}), chars, replies);
  EXPECT_EQ((std::vector<RxChar>(chars.begin(), chars.end())), (std::vector<RxChar>{{0xFF, 0}, {0xFD, 0}, {0x2C, 0}}))
      << "no Telnet here";
  EXPECT_EQ(replies, "");
  p.set_line({6, 19200, 8, Parity::none, StopBits::one}, out);
  EXPECT_NE(p.take_notice().find("tcp://host:1"), std::string::npos);
  p.set_line({12, 9600, 8, Parity::none, StopBits::one}, out);
  EXPECT_EQ(p.take_notice(), "");
  // The lines it does not have: each drop, break and look at the levels is answered once.
  p.set_outputs(false, true, out);
  EXPECT_EQ(p.take_notice(), "tcp://host:1: no DTR line; the pulse changes nothing there");
  p.set_outputs(true, true, out);
  EXPECT_EQ(p.take_notice(), "");
  p.set_break(true, out);
  EXPECT_EQ(p.take_notice(), "tcp://host:1: no break; it carries bytes only");
  p.set_break(false, out);
  EXPECT_EQ(p.take_notice(), "");
  p.inputs_read();
  EXPECT_EQ(p.take_notice(), "tcp://host:1: no modem lines; fixed at CTS ON, DSR ON, DCD ON, RING OFF");
  EXPECT_EQ(out, bytes({0xFF, 0x00, '\r'})) << "nothing of it on the wire";
  EXPECT_EQ(p.line_in_force().bits_per_second, 9600u);
  EXPECT_EQ(p.inputs(), kNoModemLines);
}

}  // namespace
}  // namespace com1vask::host
