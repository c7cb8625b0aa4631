/*
 * Finds the table entry for a --port value and builds the texts that list the kinds. Both texts
 * come from one joiner, which is told which field to take from each entry. The help text is then
 * wrapped word by word under its label.
 */
#include "platform/host/ports/port_kinds.h"

#include <algorithm>

namespace com1vask::host {
namespace {

// "a, b, c or d".
template <typename Part>
std::string listed(Part part) {
  std::string out;
  const std::span<const PortKind> kinds = port_kinds();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) out += i + 1 == kinds.size() ? " or " : ", ";
    out += part(kinds[i]);
  }
  return out;
}

}  // namespace

const PortKind& port_kind_of(std::string_view port) {
  const std::span<const PortKind> kinds = port_kinds();
  const auto has = [&](const PortKind& k) {
    // With whole_word, "loop" matches but "loop2" does not and falls through to the tty path.
    return !k.prefix.empty() && (k.whole_word ? port == k.prefix : port.starts_with(k.prefix));
  };
  if (auto it = std::find_if(kinds.begin(), kinds.end(), has); it != kinds.end()) return *it;
  // Dereferenced unchecked, so the table must keep an entry with an empty prefix.
  return *std::find_if(kinds.begin(), kinds.end(), [](const PortKind& k) { return k.prefix.empty(); });
}

std::string port_forms() {
  return listed([](const PortKind& k) { return k.form; });
}

std::string port_option_help() {
  constexpr std::string_view kLabel = "  -p, --port PORT     ";
  constexpr std::size_t kWidth = 79;
  const std::string text = listed([](const PortKind& k) { return k.help; }) + "; also COM1VASK_PORT";
  std::string out(kLabel);
  std::size_t column = kLabel.size();
  bool line_start = true;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view word = std::string_view(text).substr(at, end - at);
    // The 1 is the space before the word: from column 70 a word of 8 ends at 79 and stays, one of
    // 9 wraps. The first word of a line is placed whatever its length.
    if (!line_start && column + 1 + word.size() > kWidth) {
      out.append("\n").append(kLabel.size(), ' ');
      column = kLabel.size();
      line_start = true;
    }
    if (!line_start) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    line_start = false;
    at = end + 1;
  }
  return out + "\n";
}

}  // namespace com1vask::host
