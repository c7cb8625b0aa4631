// The configuration file: $XDG_CONFIG_HOME/com1vask/config, else ~/.config/com1vask/config.
//
// INI form, read with libinih: a [default] section applies to every run, a [NAME] section
// is chosen with --profile NAME. A key is a long option's name without the dashes and its
// value the option's argument, true or false for a flag ("echo = true"). A line starting
// with # or ; is a comment, and so is what follows " ;" on a line; a section named twice
// goes on where it left off. What the keys mean is options.cpp's: this module only reads
// the file into sections, keeping each key's line for the messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace com1vask::host {

struct ProfileEntry {
  std::string key;
  std::string value;
  int line = 0;  // from 1
};

struct ProfileSection {
  std::string name;
  int line = 0;  // of its first heading
  std::vector<ProfileEntry> entries;
};

struct ProfileFile {
  std::string path;                     // empty: there is no place for one (no HOME)
  bool found = false;                   // the file is there
  std::vector<ProfileSection> sections;  // in the file's order, [default] among them
  std::string error;  // "PATH:LINE: what is wrong" or "PATH: cannot read: REASON"

  const ProfileSection* find(std::string_view name) const;
  // The sections' names but "default", in the file's order.
  std::vector<std::string> profile_names() const;
};

inline constexpr std::string_view kDefaultSection = "default";

// Where the file is: `xdg_config_home` (when set and absolute) or `home` + "/.config",
// then "/com1vask/config"; empty when neither gives a place. Either may be null.
std::string profile_file_path(const char* xdg_config_home, const char* home);

// Reads the file at `path`. A file that is not there is no error: it has no sections.
ProfileFile read_profile_file(const std::string& path);
// The same for the file's `text`, read from `path` (named in the messages).
ProfileFile parse_profile_text(std::string text, const std::string& path);

}  // namespace com1vask::host
