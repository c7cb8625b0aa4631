// The character set of the user's terminal, as the locale names it (LC_ALL, then LC_CTYPE,
// then LANG, the first one set and not empty).
//
// Only Shift-JIS matters here: a Shift-JIS terminal shows the program's code page 932 texts
// itself, so the console passes bytes as they are (`raw`); every other terminal, the C and
// POSIX locales included (as language runtimes take the C locale for UTF-8 today), gets
// UTF-8. A locale is Shift-JIS when its name says so (ja_JP.SJIS, ja_JP.Shift_JIS,
// ja_JP.CP932, ja_JP.windows-31j; the name counts even when the locale is not installed, as
// on Debian by default) or when it is installed with such a character set.
#pragma once

#include <functional>
#include <string_view>

namespace com1vask::host {

// True when `name` (a character set, or a locale name with one after its '.') is Shift-JIS:
// SJIS, Shift_JIS, CP932, windows-31j or MS_Kanji, in any case, with or without '-' and '_'.
bool names_shift_jis(std::string_view name);

// `env` looks up an environment variable (null when unset).
using EnvironmentLookup = std::function<const char*(const char*)>;
bool locale_is_shift_jis(const EnvironmentLookup& env);

}  // namespace com1vask::host
