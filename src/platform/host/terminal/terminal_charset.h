// The character set of the user's terminal, as the locale names it (LC_ALL, then LC_CTYPE,
// then LANG, the first one set and not empty).
//
// Only Shift-JIS matters here: a Shift-JIS terminal shows the program's code page 932 texts
// itself, so the console passes bytes as they are (`raw`); every other terminal, the C and
// POSIX locales included (as language runtimes take the C locale for UTF-8 today), gets
// UTF-8. A locale is Shift-JIS when its name says so (ja_JP.SJIS, ja_JP.Shift_JIS,
// ja_JP.CP932, ja_JP.windows-31j; the name counts even when the locale is not installed, as
// on Debian by default) or when it is installed with such a character set. A name that carries
// its character set (ja_JP.UTF-8, C.UTF-8) and the built-in C and POSIX locales are settled by
// the name alone; only the others (no character set, an alias such as "japanese") are loaded.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace com1vask::host {

// True when `name` (a character set, or a locale name with one after its '.') is Shift-JIS:
// SJIS, Shift_JIS, CP932, windows-31j or MS_Kanji, in any case, with or without '-' and '_'.
bool names_shift_jis(std::string_view name);

// The answer when the locale's name settles it, without loading the locale: the built-in C and
// POSIX locales, and a name with a character set between its '.' and any '@' (as the C
// library reads it). Nothing when the name does not say (no character set, an alias, a path)
// or when LOCPATH (`locale_path`, null or empty when unset) may hold a locale of its own.
std::optional<bool> shift_jis_by_name(std::string_view locale_name, const char* locale_path);

// `env` looks up an environment variable (null when unset).
using EnvironmentLookup = std::function<const char*(const char*)>;
bool locale_is_shift_jis(const EnvironmentLookup& env);

}  // namespace com1vask::host
