#include "platform/host/profile_file.h"

#include <fcntl.h>
#include <ini.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/host/system/fd_io.h"

namespace com1vask::host {
namespace {

// Larger than any configuration file a person writes; a bigger one is not read.
constexpr std::size_t kMaxFileSize = 1 << 20;

// Hands libinih one line per call, so that its line count is the file's: a line too long
// for its buffer is cut there (and refused), never read as two. A [NAME] heading makes its
// section here, where it stands, so a section without keys (yet) is known too: libinih
// tells only keys.
class LineReader {
 public:
  LineReader(std::string text, ProfileFile& file) : text_(std::move(text)), file_(file) {}

  static char* read(char* buffer, int size, void* self) {
    return static_cast<LineReader*>(self)->next(buffer, static_cast<std::size_t>(size));
  }
  int line() const { return line_; }
  int first_long_line() const { return long_line_; }

 private:
  char* next(char* buffer, std::size_t size) {
    if (at_ >= text_.size() || size < 2) return nullptr;
    ++line_;
    std::size_t end = text_.find('\n', at_);
    end = end == std::string::npos ? text_.size() : end + 1;
    std::size_t length = end - at_;
    if (length > size - 1) {
      length = size - 1;
      if (long_line_ == 0) long_line_ = line_;
    }
    std::memcpy(buffer, text_.data() + at_, length);
    buffer[length] = '\0';
    note_heading(std::string_view(buffer, length));
    at_ = end;
    return buffer;
  }

  void note_heading(std::string_view line) {
    const std::size_t open = line.find_first_not_of(" \t");
    if (open == std::string_view::npos || line[open] != '[') return;
    const std::size_t close = line.find(']', open);
    if (close == std::string_view::npos) return;  // libinih refuses it
    const std::string name(line.substr(open + 1, close - open - 1));
    if (file_.find(name) == nullptr) file_.sections.push_back({name, line_, {}});
  }

  std::string text_;
  ProfileFile& file_;
  std::size_t at_ = 0;
  int line_ = 0;
  int long_line_ = 0;
};

struct Reading {
  LineReader reader;
  ProfileFile& file;
  int outside_line = 0;  // the first key outside any section
  std::string outside_key;
  int nameless_line = 0;  // the first "= value" without a key
};

int on_entry(void* user, const char* section, const char* key, const char* value) {
  auto& r = *static_cast<Reading*>(user);
  const int line = r.reader.line();
  if (*key == '\0') {
    if (r.nameless_line == 0) r.nameless_line = line;
    return 1;
  }
  if (*section == '\0') {
    if (r.outside_line == 0) {
      r.outside_line = line;
      r.outside_key = key;
    }
    return 1;
  }
  auto& sections = r.file.sections;
  auto it = std::find_if(sections.begin(), sections.end(), [&](const ProfileSection& s) { return s.name == section; });
  if (it == sections.end()) it = sections.insert(sections.end(), ProfileSection{section, line, {}});
  it->entries.push_back({key, value, line});
  return 1;
}

// The first problem by line: libinih's (a line that is neither a heading nor key = value),
// a line too long, a key before any heading.
std::string first_problem(const Reading& r, int syntax_line) {
  struct Problem {
    int line;
    std::string what;
  };
  const Problem problems[] = {
      {syntax_line, "not a [NAME] heading, a key = value line or a comment"},
      {r.reader.first_long_line(), "a line longer than " + std::to_string(INI_MAX_LINE - 1) + " characters"},
      {r.outside_line, r.outside_key + " is outside a section: put it under [default] or [NAME]"},
      {r.nameless_line, "a value without its key (key = value)"},
  };
  const Problem* first = nullptr;
  for (const Problem& p : problems)
    if (p.line > 0 && (first == nullptr || p.line < first->line)) first = &p;
  if (first == nullptr) return {};
  return r.file.path + ":" + std::to_string(first->line) + ": " + first->what;
}

}  // namespace

const ProfileSection* ProfileFile::find(std::string_view name) const {
  auto it = std::find_if(sections.begin(), sections.end(), [&](const ProfileSection& s) { return s.name == name; });
  return it == sections.end() ? nullptr : &*it;
}

std::vector<std::string> ProfileFile::profile_names() const {
  std::vector<std::string> names;
  for (const ProfileSection& s : sections)
    if (s.name != kDefaultSection) names.push_back(s.name);
  return names;
}

std::string profile_file_path(const char* xdg_config_home, const char* home) {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the base directory rules say.
  if (xdg_config_home != nullptr && *xdg_config_home == '/') return std::string(xdg_config_home) + "/com1vask/config";
  if (home != nullptr && *home != '\0') return std::string(home) + "/.config/com1vask/config";
  return {};
}

ProfileFile read_profile_file(const std::string& path) {
  ProfileFile file;
  file.path = path;
  if (path.empty()) return file;
  // Read with plain calls: a file stream would build the C++ locale at every start, the
  // file there or not.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno != ENOENT) file.error = path + ": cannot read: " + std::strerror(errno);
    return file;
  }
  std::string text;
  char chunk[16384];
  while (text.size() <= kMaxFileSize) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      file.error = path + ": cannot read: " + std::strerror(errno);
      return file;
    }
    text.append(chunk, static_cast<std::size_t>(got));
  }
  if (text.size() > kMaxFileSize) {
    file.error = path + ": larger than " + std::to_string(kMaxFileSize) + " bytes, not read";
    return file;
  }
  return parse_profile_text(std::move(text), path);
}

ProfileFile parse_profile_text(std::string text, const std::string& path) {
  ProfileFile file;
  file.path = path;
  file.found = true;
  Reading r{LineReader(std::move(text), file), file, 0, {}};
  const int syntax_line = ini_parse_stream(&LineReader::read, &r.reader, on_entry, &r);
  file.error = first_problem(r, syntax_line < 0 ? 0 : syntax_line);
  if (!file.error.empty()) file.sections.clear();
  return file;
}

}  // namespace com1vask::host
