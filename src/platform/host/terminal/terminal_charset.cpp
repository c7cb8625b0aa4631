#include "platform/host/terminal/terminal_charset.h"

#include <array>
#include <cctype>
#include <string>

#include "platform/host/text/cp932_decoder.h"

namespace com1vask::host {
namespace {

// Letters and digits only, in lower case, as the C library compares character sets:
// "Shift_JIS" and "shift-jis" read alike.
std::string folded(std::string_view s) {
  std::string out;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) out.push_back(static_cast<char>(std::tolower(u)));
  }
  return out;
}

// The character set a locale name carries: "language_TERRITORY.charset@modifier" (a '.'
// after the '@' belongs to the modifier). Empty when there is none.
std::string_view name_charset(std::string_view name) {
  const auto mark = name.find_first_of(".@");
  if (mark == std::string_view::npos || name[mark] != '.') return {};
  name = name.substr(mark + 1);
  return name.substr(0, name.find('@'));
}

bool charset_is_shift_jis(std::string_view charset) {
  static constexpr std::array<std::string_view, 5> kNames{"sjis", "shiftjis", "cp932", "windows31j", "mskanji"};
  const std::string f = folded(charset);
  for (std::string_view n : kNames) {
    if (f == n) return true;
  }
  return false;
}

}  // namespace

bool names_shift_jis(std::string_view name) {
  // "ja_JP.SJIS@modifier": the character set is between the '.' and the '@'.
  if (const auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
  return charset_is_shift_jis(name.substr(0, name.find('@')));
}

std::optional<bool> shift_jis_by_name(std::string_view locale_name, const char* locale_path) {
  // The C library takes these two from itself, before any alias, file or LOCPATH.
  if (locale_name.empty() || locale_name == "C" || locale_name == "POSIX") return false;
  if (locale_path != nullptr && *locale_path != '\0') return std::nullopt;
  if (locale_name.find('/') != std::string_view::npos) return std::nullopt;
  const std::string_view charset = name_charset(locale_name);
  if (folded(charset).empty()) return std::nullopt;
  return charset_is_shift_jis(charset);
}

bool locale_is_shift_jis(const EnvironmentLookup& env) {
  std::string_view name;  // none set: the C locale
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = env(variable);
    if (value == nullptr || *value == '\0') continue;
    name = value;
    break;  // the first one set decides
  }
  if (names_shift_jis(name)) return true;
  // Loading the locale costs a tenth of a millisecond at every start: only when the name
  // does not say.
  if (const auto by_name = shift_jis_by_name(name, env("LOCPATH"))) return *by_name;
  return names_shift_jis(locale_codeset());
}

}  // namespace com1vask::host
