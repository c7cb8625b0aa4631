// Code page 932 text on a modern console: received Shift-JIS shown legibly in a UTF-8
// terminal, one replacement per bad byte, and passed through untouched where asked.
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

struct TextCase {
  const char* name;
  std::vector<std::string> chunks;  // written with a pause between them
  std::string shown;                // the row, the marker <e> included
  friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
};

class ReceivedCp932 : public testing::TestWithParam<TextCase> {};

TEST_P(ReceivedCp932, IsShownAsItsCharacters) {
  const TextCase& tc = GetParam();
  Com1vask app;
  app.term().settle();
  const int row = app.screen().cursor().row;
  for (const auto& chunk : tc.chunks) {
    app.peer().write(chunk);
    app.term().pump(Millis{200});  // long enough for the console to go idle and flush
  }
  app.peer().write("<e>");
  ASSERT_TRUE(app.term().wait_for_text("<e>"));
  EXPECT_EQ(app.screen().row(row), tc.shown) << app.screen().dump();
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, ReceivedCp932,
    testing::Values(TextCase{"DoubleByteCharacter", {"a\x82\xa0" "b"}, "a\u3042b<e>"},
                    TextCase{"PairSplitAcrossWrites", {"\x82", "\xa0"}, "\u3042<e>"},
                    TextCase{"HalfWidthKatakana", {"\xb1\xb2"}, "\uff71\uff72<e>"},
                    TextCase{"InvalidByteIsOneReplacement", {"\xff"}, "\ufffd<e>"},
                    TextCase{"BadTrailByteIsKept", {"\x82 x"}, "\ufffd x<e>"},
                    TextCase{"LeadByteAtTheEndOfALine", {"\x82\r"}, "\ufffd"}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

struct CharsetCase {
  const char* name;
  const char* lang;
  std::vector<std::string> host_args;
  std::string written;  // what reaches the console for the received bytes 82 A0
  friend void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.name; }
};

class ConsoleCharset : public testing::TestWithParam<CharsetCase> {};

TEST_P(ConsoleCharset, FollowsTheLocaleUnlessForced) {
  const CharsetCase& tc = GetParam();
  Com1vaskOptions o;
  o.lang = tc.lang;
  o.host_args = tc.host_args;
  Com1vask app(o);
  app.peer().write("[\x82\xa0]<e>");
  ASSERT_TRUE(app.term().wait_for_text("<e>"));
  const std::string& out = app.term().output();
  EXPECT_NE(out.find("[" + tc.written + "]<e>"), std::string::npos)
      << "the console got: " << hex_bytes(out.substr(out.rfind('[') == std::string::npos ? 0 : out.rfind('[')));
}

INSTANTIATE_TEST_SUITE_P(
    Locales, ConsoleCharset,
    testing::Values(CharsetCase{"Utf8Locale", "C.UTF-8", {}, "\xe3\x81\x82"},
                    // An 8-bit terminal would take 82 as a C1 control: it is shown as "?".
                    CharsetCase{"PlainLocale", "C", {}, "?\xa0"},
                    CharsetCase{"ForcedRawOnAnEightBitTerminal", "C", {"--charset", "raw"}, "?\xa0"},
                    CharsetCase{"ForcedUtf8", "C", {"--charset", "utf8"}, "\xe3\x81\x82"},
                    CharsetCase{"ForcedRaw", "C.UTF-8", {"--charset", "raw"}, "\x82\xa0"}),
    [](const testing::TestParamInfo<CharsetCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
