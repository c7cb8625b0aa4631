// The Telnet layer as byte scripts: what the server sends, what the codec reports and
// answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/link/net/telnet_codec.h"
#include "support/telnet_bytes.h"

namespace com1vask::host::telnet {
namespace {

using com1vask::testing::bytes;

// Every event as text, in order: "d41" data, "sb44:0a0b" a subnegotiation,
// "+L44" / "-R0" / "!L44" an option on / off / refused.
class Record final : public Events {
 public:
  void data(std::uint8_t v) override { log += hex("d", v); }
  void subnegotiation(std::uint8_t option, std::string_view payload) override {
    log += "sb" + std::to_string(option) + ":";
    for (char c : payload) log += hex("", static_cast<std::uint8_t>(c));
    log += " ";
  }
  void option(std::uint8_t option, Side side, bool on, bool refused) override {
    log += std::string(refused ? "!" : on ? "+" : "-") + (side == Side::local ? "L" : "R") +
           std::to_string(option) + " ";
  }
  std::string log;

 private:
  static std::string hex(const char* tag, std::uint8_t v) {
    static const char* digits = "0123456789abcdef";
    return std::string(tag) + digits[v >> 4] + digits[v & 15] + (*tag ? " " : "");
  }
};

Codec client() { return Codec({kComPort, kBinary}, {kBinary}); }

TEST(TelnetCodec, StartAsksForEachWantedOptionOnce) {
  Codec c = client();
  EXPECT_EQ(c.start(), bytes({kIac, kWill, kComPort, kIac, kWill, kBinary, kIac, kDo, kBinary}));
  EXPECT_EQ(c.start(), "") << "asked again before an answer";
}

struct NegotiationCase {
  const char* name;
  std::string in;      // from the server, after start()
  std::string answer;  // what the codec sends back
  std::string events;
};

class TelnetNegotiation : public ::testing::TestWithParam<NegotiationCase> {};

TEST_P(TelnetNegotiation, AnswersOnlyWhatChangesState) {
  Codec c = client();
  c.start();
  Record r;
  std::string out;
  c.feed(GetParam().in, r, out);
  EXPECT_EQ(out, GetParam().answer);
  EXPECT_EQ(r.log, GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(
    Telnet, TelnetNegotiation,
    ::testing::Values(
        // Answers to our own requests are not answered again.
        NegotiationCase{"AgreedRequestsAreNotAnswered",
                        bytes({kIac, kDo, kComPort, kIac, kDo, kBinary, kIac, kWill, kBinary}), "",
                        "+L44 +L0 +R0 "},
        NegotiationCase{"RefusalOfOurRequestIsReported", bytes({kIac, kDont, kComPort}), "", "!L44 "},
        // A repeated agreement changes nothing and gets no answer: no loop.
        NegotiationCase{"RepeatedAgreementIsIgnored", bytes({kIac, kDo, kComPort, kIac, kDo, kComPort}), "",
                        "+L44 "},
        // Options we do not want are refused, once per request.
        NegotiationCase{"UnwantedOptionsAreRefused", bytes({kIac, kDo, 24, kIac, kWill, 1}),
                        bytes({kIac, kWont, 24, kIac, kDont, 1}), ""},
        // Switching off an option that was on is acknowledged.
        NegotiationCase{"SwitchedOffAfterAgreementIsAcknowledged",
                        bytes({kIac, kWill, kBinary, kIac, kWont, kBinary}), bytes({kIac, kDont, kBinary}),
                        "+R0 -R0 "},
        // The server asking first for something we want: agreed with an answer.
        NegotiationCase{"ServerOfferOfWantedOptionIsAccepted", bytes({kIac, kWill, kBinary, kIac, kWont, kBinary,
                                                                      kIac, kWill, kBinary}),
                        bytes({kIac, kDont, kBinary, kIac, kDo, kBinary}), "+R0 -R0 +R0 "}),
    [](const ::testing::TestParamInfo<NegotiationCase>& info) { return info.param.name; });

TEST(TelnetCodec, DataUndoublesIacAndCarriesCommandsAndSubnegotiationsInOrder) {
  Codec c = client();
  c.start();
  Record r;
  std::string out;
  c.feed(bytes({kIac, kWill, kBinary}), r, out);
  r.log.clear();
  // Split at every byte, so no state may be lost between feeds.
  const std::string in = bytes({'A', kIac, kIac, kIac, kNop, 'B', kIac, kSb, kComPort, 107, kIac, kIac, 0x30,
                                kIac, kSe, 0x00, '\r', 0x00, 'C'});
  for (char ch : in) c.feed(std::string(1, ch), r, out);
  EXPECT_EQ(r.log, "d41 dff d42 sb44:6bff30 d00 d0d d00 d43 ") << "binary: CR NUL passes as it is";
}

TEST(TelnetCodec, WithoutBinaryTheNulPaddingACrIsDroppedBothWays) {
  Codec c = client();
  Record r;
  std::string out;
  c.feed(bytes({'\r', 0, '\r', '\n', 0, 0}), r, out);
  EXPECT_EQ(r.log, "d0d d0d d0a d00 d00 ");
  std::string sent;
  c.encode('\r', sent);
  EXPECT_EQ(sent, bytes({'\r', 0}));
}

TEST(TelnetCodec, EncodeDoublesIacAndPassesEveryOtherByteInBinary) {
  Codec c = client();
  c.start();
  Record r;
  std::string out;
  c.feed(bytes({kIac, kDo, kBinary}), r, out);
  std::string sent, expected;
  for (int v = 0; v < 256; ++v) {
    c.encode(static_cast<std::uint8_t>(v), sent);
    expected += static_cast<char>(v);
  }
  expected += static_cast<char>(kIac);
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(Codec::subnegotiation(kComPort, bytes({1, 0, 0, kIac, 0})),
            bytes({kIac, kSb, kComPort, 1, 0, 0, kIac, kIac, 0, kIac, kSe}));
}

TEST(TelnetCodec, AnOverlongSubnegotiationIsCutAndTheStreamGoesOn) {
  Codec c = client();
  Record r;
  std::string out;
  std::string in = bytes({kIac, kSb, kComPort});
  in += std::string(5000, 'x');
  in += bytes({kIac, kSe, 'Z'});
  c.feed(in, r, out);
  EXPECT_EQ(r.log.substr(0, 5), "sb44:");
  EXPECT_LT(r.log.size(), 1000u);
  EXPECT_EQ(r.log.substr(r.log.size() - 4), "d5a ");
}

}  // namespace
}  // namespace com1vask::host::telnet
