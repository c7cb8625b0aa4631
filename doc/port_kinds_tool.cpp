// Hands the table of port kinds (src/platform/host/ports/port_kinds.h) to the files made from
// it at build time and to the man page check:
//   port_kinds_tool completion IN OUT   IN with @PORT_WORDS@ (the words --port completes to)
//                                       and @PORT_FILE_PREFIXES@ (those a file name follows)
//                                       filled in, written to OUT
//   port_kinds_tool manual              how the man page heads each kind, one a line
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/host/ports/port_kinds.h"

namespace {

using com1vask::host::PortKind;
using com1vask::host::port_kinds;

void replace(std::string& text, std::string_view name, const std::string& value) {
  for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), value);
}

int completion(const char* in_path, const char* out_path) {
  std::ifstream in(in_path);
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (!in.good() && !in.eof()) return std::cerr << "port_kinds_tool: cannot read " << in_path << "\n", 1;
  std::string words;
  std::string file_prefixes;
  for (const PortKind& k : port_kinds()) {
    if (!k.completion_word.empty()) words += std::string(words.empty() ? "" : " ").append(k.completion_word);
    if (k.completion_then_file) file_prefixes += std::string(file_prefixes.empty() ? "" : " ").append(k.prefix);
  }
  replace(text, "@PORT_WORDS@", words);
  replace(text, "@PORT_FILE_PREFIXES@", file_prefixes);
  std::ofstream out(out_path);
  out << text;
  out.close();
  if (!out) return std::cerr << "port_kinds_tool: cannot write " << out_path << "\n", 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "completion" && argc == 4) return completion(argv[2], argv[3]);
  if (mode == "manual" && argc == 2) {
    for (const PortKind& k : port_kinds()) std::cout << k.manual_heading << "\n";
    return 0;
  }
  std::cerr << "usage: port_kinds_tool completion IN OUT | port_kinds_tool manual\n";
  return 2;
}
