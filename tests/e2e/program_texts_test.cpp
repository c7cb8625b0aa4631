// The program's own Japanese texts (code page 932) reach the terminal whole in every locale
// and with every --charset: as UTF-8 where the console decodes, as the code page 932 bytes
// themselves where it passes them (a Shift-JIS terminal); and typed text reaches the
// device as the charset says.
#include <iconv.h>

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

// `utf8` in code page 932 (glibc iconv "CP932", as the program's texts are written).
std::string to_cp932(std::string_view utf8) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  std::string in(utf8), out(utf8.size() * 2, '\0');
  char* src = in.data();
  char* dst = out.data();
  std::size_t src_left = in.size(), dst_left = out.size();
  const bool ok = iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<std::size_t>(-1);
  iconv_close(cd);
  if (!ok) return {};
  out.resize(out.size() - dst_left);
  return out;
}

struct TextsCase {
  const char* name;
  const char* lang;
  const char* charset;  // nullptr: the default, auto
  bool passed_as_is;    // the terminal gets the code page 932 bytes, else their UTF-8
  friend void PrintTo(const TextsCase& c, std::ostream* os) { *os << c.name; }
};

class ProgramTexts : public testing::TestWithParam<TextsCase> {};

TEST_P(ProgramTexts, ReachTheTerminalWhole) {
  const TextsCase& tc = GetParam();
  Com1vaskOptions o = with_child_shell();
  o.lang = tc.lang;
  o.host_args = {"--printer", "prn.out", "--printer-status", "lpt-status"};
  if (tc.charset != nullptr) o.host_args.insert(o.host_args.end(), {"--charset", tc.charset});
  o.files = {{"lpt-status", "50\n"}};  // busy at switch-on: the not-ready prompt
  Com1vask app(o);
  auto form = [&](std::string_view text) { return tc.passed_as_is ? to_cp932(text) : std::string(text); };
  auto reaches = [&](std::string_view text) {
    const std::string want = form(text);
    return app.term().wait_until([&] { return app.term().output().find(want) != std::string::npos; },
                                 "the terminal to get [" + hex_bytes(want) + "]");
  };
  for (std::string_view text : {data::kShellStart, data::kShellBack, data::kNotReady}) ASSERT_FALSE(form(text).empty());

  app.term().press(Key::ShiftF12);
  EXPECT_TRUE(reaches(data::kShellStart));
  ASSERT_TRUE(app.term().wait_for_text("child$"));
  app.term().send("exit\r");
  EXPECT_TRUE(reaches(data::kShellBack));
  app.term().settle();
  app.term().press(Key::ShiftF10);
  EXPECT_TRUE(reaches(data::kNotReady));
  app.term().send(" ");
  EXPECT_TRUE(reaches(data::kPrinterNotReady));
  EXPECT_TRUE(app.quit_with_esc());
}

// Each locale with each --charset. ja_JP.SJIS is not installed here (Debian's default): its
// name alone makes auto pass the bytes; C and POSIX are taken for UTF-8 terminals.
INSTANTIATE_TEST_SUITE_P(
    LocalesAndCharsets, ProgramTexts,
    testing::Values(TextsCase{"C_Auto", "C", nullptr, false}, TextsCase{"C_Utf8", "C", "utf8", false},
                    TextsCase{"C_Cp932", "C", "cp932", false}, TextsCase{"C_Raw", "C", "raw", true},
                    TextsCase{"Posix_Auto", "POSIX", nullptr, false},
                    TextsCase{"Posix_Utf8", "POSIX", "utf8", false},
                    TextsCase{"Posix_Cp932", "POSIX", "cp932", false},
                    TextsCase{"Posix_Raw", "POSIX", "raw", true},
                    TextsCase{"Sjis_Auto", "ja_JP.SJIS", nullptr, true},
                    TextsCase{"Sjis_Utf8", "ja_JP.SJIS", "utf8", false},
                    TextsCase{"Sjis_Cp932", "ja_JP.SJIS", "cp932", false},
                    TextsCase{"Sjis_Raw", "ja_JP.SJIS", "raw", true},
                    TextsCase{"CUtf8_Auto", "C.UTF-8", nullptr, false},
                    TextsCase{"CUtf8_Utf8", "C.UTF-8", "utf8", false},
                    TextsCase{"CUtf8_Cp932", "C.UTF-8", "cp932", false},
                    TextsCase{"CUtf8_Raw", "C.UTF-8", "raw", true}),
    [](const testing::TestParamInfo<TextsCase>& info) { return info.param.name; });

// --- Typed text -------------------------------------------------------------------------------

struct TypedCase {
  const char* name;
  const char* lang;
  std::vector<std::string> host_args;
  std::string device_gets;  // for the typed UTF-8 of "é日本"
  friend void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }
};

class TypedText : public testing::TestWithParam<TypedCase> {};

TEST_P(TypedText, ReachesTheDeviceAsTheCharsetSays) {
  const TypedCase& tc = GetParam();
  Com1vaskOptions o;
  o.lang = tc.lang;
  o.host_args = tc.host_args;
  Com1vask app(o);
  app.term().send("\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC");  // é日本, as a UTF-8 terminal types it
  EXPECT_TRUE(app.peer_gets(tc.device_gets));
  EXPECT_EQ(hex_bytes(app.peer_drain(Millis{200})), "") << "nothing more";
}

INSTANTIATE_TEST_SUITE_P(
    Charsets, TypedText,
    testing::Values(TypedCase{"Utf8Locale", "C.UTF-8", {}, "\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC"},
                    TypedCase{"PlainLocale", "C", {}, "\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC"},
                    TypedCase{"ForcedUtf8", "C.UTF-8", {"--charset", "utf8"}, "\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC"},
                    TypedCase{"ForcedRaw", "C.UTF-8", {"--charset", "raw"}, "\xC3\xA9\xE6\x97\xA5\xE6\x9C\xAC"},
                    // Code page 932 has no é: "?", then 日本 as 93 FA 96 7B.
                    TypedCase{"ForcedCp932", "C.UTF-8", {"--charset", "cp932"}, "?\x93\xFA\x96\x7B"}),
    [](const testing::TestParamInfo<TypedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
