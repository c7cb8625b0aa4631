#include "platform/host/terminal/terminal_charset.h"

#include <gtest/gtest.h>

#include <langinfo.h>
#include <sys/wait.h>
#include <unistd.h>
#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace com1vask::host {
namespace {

TEST(TerminalCharset, ShiftJisIsKnownByItsNames) {
  for (const char* name : {"ja_JP.SJIS", "ja_JP.sjis", "ja_JP.Shift_JIS", "ja_JP.SHIFT-JIS", "ja_JP.CP932",
                           "ja_JP.windows-31j", "ja_JP.SJIS@euro", "SHIFT_JIS", "MS_KANJI"})
    EXPECT_TRUE(names_shift_jis(name)) << name;
  // The part after the dot decides: sjis_like.UTF-8 is UTF-8 whatever its language part looks
  // like, and ja_JP alone names no charset.
  for (const char* name : {"", "C", "POSIX", "C.UTF-8", "ja_JP.UTF-8", "ja_JP.eucJP", "ja_JP", "sjis_like.UTF-8",
                           "ANSI_X3.4-1968", "en_US.ISO-8859-1"})
    EXPECT_FALSE(names_shift_jis(name)) << name;
}

TEST(TerminalCharset, TheFirstLocaleVariableSetDecides) {
  struct {
    std::map<std::string, std::string> env;
    bool shift_jis;
  } table[] = {
      {{}, false},
      {{{"LANG", "C"}}, false},
      {{{"LANG", "POSIX"}}, false},
      {{{"LANG", "C.UTF-8"}}, false},
      {{{"LANG", "ja_JP.SJIS"}}, true},  // not installed here: the name counts
      {{{"LC_CTYPE", "ja_JP.CP932"}, {"LANG", "C.UTF-8"}}, true},
      {{{"LC_ALL", "C.UTF-8"}, {"LC_CTYPE", "ja_JP.SJIS"}}, false},
      {{{"LC_ALL", ""}, {"LC_CTYPE", "ja_JP.windows-31j"}}, true},  // empty counts as unset
      {{{"LC_ALL", "ja_JP.Shift_JIS"}, {"LANG", "C"}}, true},
  };
  for (const auto& row : table) {
    // Null means unset, as with getenv, while a variable set to nothing gives an empty string. The
    // pointer stays valid through the call because the row owns the text.
    const bool got = locale_is_shift_jis([&](const char* name) -> const char* {
      auto it = row.env.find(name);
      return it == row.env.end() ? nullptr : it->second.c_str();
    });
    std::string shown;
    for (const auto& [k, v] : row.env) shown += k + "=" + v + " ";
    EXPECT_EQ(got, row.shift_jis) << shown;
  }
}

TEST(TerminalCharset, ANameThatCarriesItsCharacterSetIsSettledWithoutTheLocale) {
  struct {
    const char* name;
    const char* locpath;
    std::optional<bool> shift_jis;
  } table[] = {
      {"", nullptr, false},  // nothing set: the C locale
      {"C", nullptr, false},
      {"POSIX", nullptr, false},
      {"C", "/opt/locales", false},  // built in: LOCPATH is not looked at
      {"C.UTF-8", nullptr, false},
      {"C.utf8", nullptr, false},
      {"en_US.UTF-8", nullptr, false},
      {"ja_JP.eucJP", nullptr, false},
      {"ja_JP.UTF-8@mod", nullptr, false},
      {"ja_JP.SJIS", nullptr, true},
      {"ja_JP.Shift.JIS", nullptr, true},  // the C library compares letters and digits only
      {"ja_JP.sjis@euro", nullptr, true},
      {"ja_JP.windows-31j", nullptr, true},
      {"ja_JP", nullptr, std::nullopt},      // no character set: what is installed decides
      {"japanese", nullptr, std::nullopt},   // an alias
      {"ja_JP@x.UTF-8", nullptr, std::nullopt},  // the '.' is the modifier's
      {"ja_JP.", nullptr, std::nullopt},
      {"ja_JP.@euro", nullptr, std::nullopt},
      {"/usr/lib/locale/x.UTF-8", nullptr, std::nullopt},  // a path
      {"en_US.UTF-8", "/opt/locales", std::nullopt},      // a locale of LOCPATH's may say otherwise
      {"en_US.UTF-8", "", false},
  };
  for (const auto& row : table) {
    EXPECT_EQ(shift_jis_by_name(row.name, row.locpath), row.shift_jis)
        << row.name << " LOCPATH=" << (row.locpath != nullptr ? row.locpath : "(unset)");
  }
}

// Where the name settles it, the answer is the one the loaded locale gives, for every locale
// this machine has and for common names it may lack.
TEST(TerminalCharset, TheNamesAnswerIsTheLoadedLocalesAnswer) {
  std::vector<std::string> names{"C",          "POSIX",        "C.UTF-8",    "C.utf8",      "en_US.UTF-8",
                                 "ja_JP.UTF-8", "ja_JP.eucJP", "ja_JP.SJIS", "japanese.sjis", "japanese.euc",
                                 "ja_JP.ujis",  "de_DE.ISO-8859-1@euro"};
  if (FILE* list = popen("locale -a 2>/dev/null", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, list) != nullptr) {
      std::string name = line;
      while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
      if (!name.empty()) names.push_back(name);
    }
    pclose(list);
  }
  const char* locpath = std::getenv("LOCPATH");
  int settled = 0;
  for (const std::string& name : names) {
    const auto by_name = shift_jis_by_name(name, locpath);
    if (!by_name) continue;
    ++settled;
    std::string codeset;  // not installed: no character set of its own
    if (locale_t loaded = newlocale(LC_CTYPE_MASK, name.c_str(), locale_t{})) {
      codeset = nl_langinfo_l(CODESET, loaded);
      freelocale(loaded);
    }
    EXPECT_EQ(*by_name, names_shift_jis(name) || names_shift_jis(codeset)) << name << " loaded as " << codeset;
  }
  EXPECT_GE(settled, 10);
}

// In a child of its own, so that nothing this process loaded before counts.
TEST(TerminalCharset, TheLocaleIsNotLoadedWhenItsNameSays) {
  const auto locale_files_mapped = [] {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
      if (line.find("/usr/lib/locale/") != std::string::npos) return true;
    }
    return false;
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (locale_files_mapped()) std::_Exit(2);
    setenv("LC_ALL", "C.UTF-8", 1);  // as the program reads it: the environment itself
    const bool shift_jis = locale_is_shift_jis([](const char* name) { return std::getenv(name); });
    std::_Exit(shift_jis ? 3 : locale_files_mapped() ? 4 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "locale files were mapped before the test";
  locale_t probe = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (probe == locale_t{}) GTEST_SKIP() << "C.UTF-8 is not installed here: loading it maps nothing";
  freelocale(probe);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: taken for Shift-JIS; 4: the locale's files were loaded";
}

}  // namespace
}  // namespace com1vask::host
