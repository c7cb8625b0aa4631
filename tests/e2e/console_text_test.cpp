// Received text on a modern console: UTF-8 shown as it is and Shift-JIS shown legibly in a
// UTF-8 terminal, one replacement per bad byte, and passed through untouched where asked.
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
                    TextCase{"LeadByteAtTheEndOfALine", {"\x82\r"}, "\ufffd"},
                    TextCase{"Utf8Text", {"h\xc3\xa9llo \xe2\x94\x80 \xe6\x97\xa5\xe6\x9c\xac"},
                             "h\u00e9llo \u2500 \u65e5\u672c<e>"},
                    TextCase{"Utf8CharacterSplitAcrossWrites", {"\xe2", "\x94", "\x80"}, "\u2500<e>"},
                    TextCase{"Cp932Text", {"hello \x84\x9f \x93\xfa\x96\x7b"}, "hello \u2500 \u65e5\u672c<e>"},
                    TextCase{"Utf8AndCp932InOneLine", {"\xe6\x97\xa5=\x93\xfa"}, "\u65e5=\u65e5<e>"}),
    [](const testing::TestParamInfo<TextCase>& info) { return info.param.name; });

struct CharsetCase {
  const char* name;
  const char* lang;
  std::vector<std::string> host_args;
  std::string sent;     // received from the device
  std::string written;  // what reaches the console for them
  friend void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.name; }
};

class ConsoleCharset : public testing::TestWithParam<CharsetCase> {};

TEST_P(ConsoleCharset, FollowsTheLocaleUnlessForced) {
  const CharsetCase& tc = GetParam();
  Com1vaskOptions o;
  o.lang = tc.lang;
  o.host_args = tc.host_args;
  Com1vask app(o);
  app.peer().write("[" + tc.sent + "]<e>");
  ASSERT_TRUE(app.term().wait_for_text("<e>"));
  const std::string& out = app.term().output();
  EXPECT_NE(out.find("[" + tc.written + "]<e>"), std::string::npos)
      << "the console got: " << hex_bytes(out.substr(out.rfind('[') == std::string::npos ? 0 : out.rfind('[')));
}

INSTANTIATE_TEST_SUITE_P(
    Locales, ConsoleCharset,
    testing::Values(CharsetCase{"Utf8Locale", "C.UTF-8", {}, "\x82\xa0", "\xe3\x81\x82"},
                    CharsetCase{"Utf8LocaleUtf8Text", "C.UTF-8", {}, "\xe2\x94\x80", "\xe2\x94\x80"},
                    // C is taken for a UTF-8 terminal, as language runtimes take it today.
                    CharsetCase{"PlainLocale", "C", {}, "\x82\xa0", "\xe3\x81\x82"},
                    CharsetCase{"PlainLocaleUtf8Text", "C", {}, "\xe2\x94\x80", "\xe2\x94\x80"},
                    // raw: a code page 932 pair passes whole, a lone C1 byte does not.
                    CharsetCase{"ForcedRawUnderC", "C", {"--charset", "raw"}, "\x82\xa0\x80", "\x82\xa0?"},
                    CharsetCase{"ShiftJisLocaleNotInstalled", "ja_JP.SJIS", {}, "\x82\xa0\x93\xfa", "\x82\xa0\x93\xfa"},
                    CharsetCase{"ForcedUtf8", "C", {"--charset", "utf8"}, "\x82\xa0", "\xe3\x81\x82"},
                    CharsetCase{"ForcedUtf8Utf8Text", "C", {"--charset", "utf8"}, "\xe2\x94\x80", "\xe2\x94\x80"},
                    // Shift-JIS only: the bytes of U+00F1 are two half-width katakana.
                    CharsetCase{"ForcedCp932", "C.UTF-8", {"--charset", "cp932"}, "\xc3\xb1", "\xef\xbe\x83\xef\xbd\xb1"},
                    CharsetCase{"ForcedRaw", "C.UTF-8", {"--charset", "raw"}, "\x82\xa0", "\x82\xa0"},
                    CharsetCase{"ForcedRawLoneC1Byte", "C.UTF-8", {"--charset", "raw"}, "a\x80" "b", "a?b"}),
    [](const testing::TestParamInfo<CharsetCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
