#include "platform/host/terminal/terminal_charset.h"

#include <array>
#include <cctype>
#include <string>

#include "platform/host/text/cp932_decoder.h"

namespace com1vask::host {
namespace {

// Lower case, without '-' and '_': "Shift_JIS" and "shift-jis" read alike.
std::string folded(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '-' && c != '_') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

}  // namespace

bool names_shift_jis(std::string_view name) {
  // "ja_JP.SJIS@modifier": the character set is between the '.' and the '@'.
  if (const auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(dot + 1);
  name = name.substr(0, name.find('@'));
  static constexpr std::array<std::string_view, 5> kNames{"sjis", "shiftjis", "cp932", "windows31j", "mskanji"};
  const std::string f = folded(name);
  for (std::string_view n : kNames) {
    if (f == n) return true;
  }
  return false;
}

bool locale_is_shift_jis(const EnvironmentLookup& env) {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = env(variable);
    if (value == nullptr || *value == '\0') continue;
    if (names_shift_jis(value)) return true;
    break;  // the first one set decides
  }
  return names_shift_jis(locale_codeset());
}

}  // namespace com1vask::host
