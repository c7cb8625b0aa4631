// The configuration file's reader over any text: never a crash; an error names the file and a
// line that is there; otherwise every key has a line that is there, and each section is named
// once.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz_check.h"
#include "platform/host/profile_file.h"

using namespace com1vask::host;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  const std::string path = "/c/config";
  const ProfileFile file = parse_profile_text(text, path);
  if (!file.error.empty()) {
    FUZZ_CHECK(file.error.starts_with(path + ":"), "an error names the file");
    const std::size_t digits = file.error.find_first_not_of("0123456789", path.size() + 1);
    FUZZ_CHECK(digits != std::string::npos && digits > path.size() + 1, "and a line");
    const int line = std::stoi(file.error.substr(path.size() + 1, digits - path.size() - 1));
    FUZZ_CHECK(line >= 1 && line <= lines, "a line that is there");
    FUZZ_CHECK(file.sections.empty(), "a broken file gives no sections");
    return 0;
  }
  std::set<std::string> names;
  for (const ProfileSection& s : file.sections) {
    FUZZ_CHECK(names.insert(s.name).second, "each section once");
    FUZZ_CHECK(s.line >= 1 && s.line <= lines, "a section's line is there");
    for (const ProfileEntry& e : s.entries) {
      FUZZ_CHECK(e.line >= s.line && e.line <= lines, "a key's line is there, under its heading");
      FUZZ_CHECK(!e.key.empty(), "a key has a name");
    }
  }
  return 0;
}
