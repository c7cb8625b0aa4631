/*
 * Checks when a locale or charset name counts as Shift-JIS, then which locale variable supplies
 * that name. The second test passes a lookup function over each row's map, so the process's own
 * environment plays no part in the answer.
 */
#include "platform/host/terminal/terminal_charset.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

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

}  // namespace
}  // namespace com1vask::host
