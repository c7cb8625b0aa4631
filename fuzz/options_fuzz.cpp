// The host option parser over any command line: never a crash; an error is one line that
// names the program and shows no control byte; a success keeps every word after "--", in
// order, at the end of the program's words, and argv[0] first.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/host/options.h"

using namespace com1vask::host;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Words are separated by NUL bytes; at most 24.
  std::vector<std::string> words{"com1vask"};
  std::string word;
  for (std::size_t i = 0; i < size && words.size() < 24; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  if (words.size() < 24) words.push_back(word);
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());

  ParsedOptions p = parse_options(static_cast<int>(argv.size()), argv.data(), [](const char*) -> const char* { return nullptr; });
  if (!p.options) {
    FUZZ_CHECK(p.error.starts_with("com1vask: "), "an error names the program");
    for (std::size_t i = 0; i < p.error.size(); ++i) {
      const auto b = static_cast<std::uint8_t>(p.error[i]);
      FUZZ_CHECK(b >= 0x20 && b != 0x7F, "no control byte in an error");
      if (b == 0xC2 && i + 1 < p.error.size()) {
        const auto n = static_cast<std::uint8_t>(p.error[i + 1]);
        FUZZ_CHECK(n < 0x80 || n > 0x9F, "no UTF-8 C1 control in an error");
      }
    }
    return 0;
  }
  FUZZ_CHECK(p.error.empty(), "no error on success");
  const std::vector<std::string>& args = p.options->program_args;
  FUZZ_CHECK(!args.empty() && args[0] == words[0], "argv[0] reaches the program first");
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i] != "--") continue;
    // After a word that may be an option taking a value, "--" may be that value.
    if (words[i - 1].starts_with("-")) break;
    const std::size_t tail = words.size() - i - 1;
    FUZZ_CHECK(args.size() >= tail + 1, "every word after -- reaches the program");
    for (std::size_t k = 0; k < tail; ++k)
      FUZZ_CHECK(args[args.size() - tail + k] == words[i + 1 + k], "in order and unchanged");
    break;
  }
  return 0;
}
