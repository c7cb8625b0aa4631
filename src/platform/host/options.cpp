#include "platform/host/options.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "platform/host/link/tty/port_list.h"
#include "platform/host/link/rate_map.h"
#include "platform/host/ports/port_kinds.h"
#include "platform/host/profile_file.h"
#include "platform/host/text/safe_text.h"

namespace com1vask::host {
namespace {

// One host option: its names, whether it takes a value, and how the value is applied.
// `apply` returns an error text naming what is wrong with the value, or empty.
// A flag's `apply` is given "true" or "false".
struct OptionRule {
  std::string_view long_name;  // without "--"
  char short_name;             // 0 when it has none
  bool takes_value;
  std::string (*apply)(HostOptions&, std::string_view value);
  bool command_line_only = false;  // not a key of the configuration file
};

// A flag: `member` becomes `when_true` for "true", the other for "false".
template <bool HostOptions::*member, bool when_true = true>
std::string set_flag(HostOptions& o, std::string_view v) {
  o.*member = (v == "true") == when_true;
  return {};
}

std::string set_port(HostOptions& o, std::string_view v) {
  if (v.empty()) return "--port needs a port: " + port_forms();
  o.port = v;
  return {};
}

std::string set_printer(HostOptions& o, std::string_view v) {
  // A lone | has no command after it, so it is refused like an empty value. Whether the target can
  // be opened is not tested here.
  if (v.empty() || v == "|") return "--printer needs a device or file path, or |command";
  o.printer = std::string(v);
  return {};
}

std::string set_printer_status(HostOptions& o, std::string_view v) {
  if (v.empty()) return "--printer-status needs a file name";
  o.printer_status = std::string(v);
  return {};
}

std::string set_charset(HostOptions& o, std::string_view v) {
  if (v == "auto") o.charset = Charset::automatic;
  else if (v == "utf8" || v == "utf-8") o.charset = Charset::utf8;
  else if (v == "cp932" || v == "sjis" || v == "shift-jis") o.charset = Charset::cp932;
  else if (v == "raw") o.charset = Charset::raw;
  else return "--charset " + std::string(v) + ": unknown value (auto, utf8, cp932 or raw)";
  return {};
}

std::string set_baud_base(HostOptions& o, std::string_view v) { return parse_baud_base(v, o.rates); }

std::string set_38400_is(HostOptions& o, std::string_view v) { return parse_38400_is(v, o.rates); }

// -b / --baud: the rate the port starts at (start_speed below). Read as --38400-is reads
// its value, and 300 as well, the program's lowest speed.
std::string set_baud(HostOptions& o, std::string_view v) {
  if (v == "300") {
    o.baud = 300;
    return {};
  }
  machine::RateTable scratch;
  if (!parse_38400_is(v, scratch, "--baud").empty())
    return "--baud " + std::string(v) + ": not a rate in bit/s: the program's 300 ... 38400, or " +
           std::to_string(kMin38400Is) + " ... " + std::to_string(kMax38400Is);
  o.baud = scratch.rate_at_3;
  return {};
}

std::string set_newline(HostOptions& o, std::string_view v) {
  if (v == "cr") o.newline_crlf = false;
  else if (v == "crlf") o.newline_crlf = true;
  else return "--newline " + std::string(v) + ": unknown value (cr or crlf)";
  return {};
}

std::string set_flow(HostOptions& o, std::string_view v) {
  if (v == "none") o.flow = Flow::none;
  else if (v == "rtscts") o.flow = Flow::rtscts;
  else return "--flow " + std::string(v) + ": unknown value (rtscts or none)";
  return {};
}

std::string set_profile(HostOptions& o, std::string_view v) {
  if (v.empty()) return "--profile needs the name of a [NAME] section";
  o.profile = std::string(v);
  return {};
}

std::string set_capture(HostOptions& o, std::string_view v) {
  if (v.empty()) return "--capture needs a file name";
  o.capture = std::string(v);
  return {};
}

std::string set_socket(HostOptions& o, std::string_view v) {
  // The prefix is five characters long, so a size of 5 means that no path follows; "unix:/tmp/a"
  // stores "/tmp/a".
  if (!v.starts_with("unix:") || v.size() == 5) return "--socket needs unix:PATH, e.g. unix:/tmp/com1.sock";
  o.socket = std::string(v.substr(5));
  return {};
}

std::string set_pace(HostOptions& o, std::string_view v) {
  if (v == "line") o.free_pace = false;
  else if (v == "free") o.free_pace = true;
  else return "--pace " + std::string(v) + ": unknown value (line or free)";
  return {};
}

constexpr std::array kRules{
    OptionRule{"port", 'p', true, set_port},
    OptionRule{"printer", 0, true, set_printer},
    OptionRule{"printer-status", 0, true, set_printer_status},
    OptionRule{"charset", 0, true, set_charset},
    OptionRule{"baud-base", 0, true, set_baud_base},
    OptionRule{"38400-is", 0, true, set_38400_is},
    OptionRule{"baud", 'b', true, set_baud},
    OptionRule{"baudrate", 0, true, set_baud},  // tio's name
    OptionRule{"pace", 0, true, set_pace},
    OptionRule{"no-reconnect", 0, false, set_flag<&HostOptions::reconnect, false>},
    OptionRule{"capture", 0, true, set_capture},
    OptionRule{"capture-timestamps", 0, false, set_flag<&HostOptions::capture_timestamps>},
    OptionRule{"socket", 0, true, set_socket},
    // Start-up choices: the program starts as if their keys had been pressed first.
    OptionRule{"newline", 0, true, set_newline},
    OptionRule{"echo", 0, false, set_flag<&HostOptions::echo>},
    OptionRule{"hex", 0, false, set_flag<&HostOptions::hex>},
    OptionRule{"log", 0, false, set_flag<&HostOptions::log>},
    OptionRule{"vt-keys", 0, false, set_flag<&HostOptions::vt_keys>},
    OptionRule{"lower-dtr", 0, false, set_flag<&HostOptions::lower_dtr>},
    OptionRule{"lower-rts", 0, false, set_flag<&HostOptions::lower_rts>},
    OptionRule{"flow", 0, true, set_flow},
    OptionRule{"profile", 0, true, set_profile, true},
    OptionRule{"list", 0, false, set_flag<&HostOptions::list>, true},
    OptionRule{"help", 'h', false, set_flag<&HostOptions::help>, true},
    OptionRule{"version", 'V', false, set_flag<&HostOptions::version>, true},
};

const OptionRule* find_long(std::string_view name) {
  for (const auto& r : kRules)
    if (r.long_name == name) return &r;
  return nullptr;
}

const OptionRule* find_short(char c) {
  for (const auto& r : kRules)
    if (r.short_name != 0 && r.short_name == c) return &r;
  return nullptr;
}

// The hint for a word that reads as an option of another program.
std::string unknown_option(std::string_view word) {
  return "unknown option " + std::string(word) + "; see --help (put -- before a log name starting with -)";
}

// A word that names a device under /dev, whether it exists or not ("/dev/ttyUSB0" with the
// adapter unplugged): a log name there would be a file made in /dev.
bool names_dev_path(std::string_view word) {
  // A bare name stays a log name even when the current directory is under /dev.
  if (word.find('/') == std::string_view::npos) return false;
  std::error_code ec;
  // The path is normalised as text, so a missing device still counts: from /tmp, "../dev/ttyUSB0"
  // becomes "/dev/ttyUSB0". Symbolic links are not followed.
  const std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(word), ec).lexically_normal();
  // This must come before std::next below: a failed absolute() gives an empty path, with no first
  // element to step past.
  if (ec) return false;
  const auto first = std::next(full.begin());  // after the root
  // Something must follow "dev" directly under the root: "/dev/ttyS0" passes, "/dev" and
  // "/home/dev/a" do not.
  return first != full.end() && *first == "dev" && std::next(first) != full.end();
}

// Defaults from the environment, which every other source overrides.
HostOptions from_environment(const EnvLookup& env) {
  HostOptions o;
  if (const char* p = env("COM1VASK_PORT"); p != nullptr && *p != '\0') o.port = p;
  if (const char* p = env("COM1VASK_PRINTER"); p != nullptr && *p != '\0') o.printer = p;
  return o;
}

// -b RATE: one of the program's speeds is started at with F5; any other rate is the
// program's 38400.
std::string resolve_start_speed(HostOptions& o) {
  if (!o.baud) return {};
  for (int speed = 0; speed < kProgramSpeeds; ++speed) {
    if (o.rates.rate(3u << speed) == *o.baud) {
      o.start_speed = speed;
      return {};
    }
  }
  if (*o.baud < kMin38400Is)
    return "--baud " + std::to_string(*o.baud) + ": no speed of the program is that rate with --baud-base " +
           std::to_string(o.rates.baud_base);
  o.rates.rate_at_3 = *o.baud;
  o.start_speed = 0;
  return {};
}

// What only makes sense with another option, and what follows from several.
std::string finish(HostOptions& o) {
  if (o.capture_timestamps && !o.capture) return "--capture-timestamps needs --capture FILE";
  return resolve_start_speed(o);
}

// One section's keys applied to `o`; the first bad one refused with the file and line.
std::string apply_section(HostOptions& o, const ProfileFile& file, const ProfileSection& section) {
  for (const ProfileEntry& e : section.entries) {
    const std::string at = file.path + ":" + std::to_string(e.line) + ": ";
    const OptionRule* rule = find_long(e.key);
    if (rule == nullptr)
      return at + "unknown key " + e.key + " (a key is a long option's name without the dashes; see --help)";
    if (rule->command_line_only) return at + e.key + " belongs on the command line only";
    if (!rule->takes_value && e.value != "true" && e.value != "false")
      return at + e.key + " = " + e.value + ": a flag's value is true or false";
    if (std::string error = rule->apply(o, e.value); !error.empty()) return at + error;
  }
  return {};
}

// "(profiles: a, b)" or "(it has no profiles)".
std::string named_profiles(const ProfileFile& file) {
  std::string names;
  for (const std::string& name : file.profile_names()) names += (names.empty() ? "" : ", ") + name;
  return names.empty() ? "(it has no profiles)" : "(profiles: " + names + ")";
}

// [default], then the chosen profile, over `o`. Every section is checked, used or not, so a
// mistake shows on the next run rather than the day its profile is chosen.
std::string apply_profiles(HostOptions& o, const ProfileFile& file, const std::optional<std::string>& profile) {
  if (!file.error.empty()) return file.error;
  for (const ProfileSection& section : file.sections) {
    HostOptions scratch;
    if (std::string error = apply_section(scratch, file, section); !error.empty()) return error;
  }
  if (const ProfileSection* d = file.find(kDefaultSection)) apply_section(o, file, *d);
  if (!profile) return {};
  if (file.path.empty()) return "--profile " + *profile + ": no configuration file (neither XDG_CONFIG_HOME nor HOME is set)";
  if (!file.found) return "--profile " + *profile + ": there is no configuration file " + file.path;
  const ProfileSection* chosen = file.find(*profile);
  if (chosen == nullptr)
    return "--profile " + *profile + ": " + file.path + " has no [" + *profile + "] section " + named_profiles(file);
  return apply_section(o, file, *chosen);
}

ProfileFile profile_file(const EnvLookup& env) {
  return read_profile_file(profile_file_path(env("XDG_CONFIG_HOME"), env("HOME")));
}

// One host option as the command line gave it.
struct GivenOption {
  const OptionRule* rule;
  std::string_view value;  // empty for a flag
};

// The command line's words sorted into host options, in order, and the program's words.
class CommandLine {
 public:
  CommandLine(int argc, const char* const* argv, const TtyProbe& is_tty)
      : words_(argv, argv + std::max(argc, 0)), is_tty_(is_tty) {}

  // Empty, or the one-line reason the command line is refused.
  std::string read() {
    if (!words_.empty()) program_.emplace_back(words_[0]);
    for (next_ = 1; next_ < words_.size();) {
      const std::string_view word = words_[next_++];
      if (word == "--") {
        program_.insert(program_.end(), words_.begin() + static_cast<long>(next_), words_.end());
        break;
      }
      if (std::string error = take(word); !error.empty()) return error;
    }
    return {};
  }

  const std::vector<GivenOption>& options() const { return given_; }
  bool has(std::string_view name) const {
    return std::any_of(given_.begin(), given_.end(), [&](const GivenOption& g) { return g.rule->long_name == name; });
  }
  // The last --profile's name.
  std::optional<std::string> profile() const {
    std::optional<std::string> name;
    for (const GivenOption& g : given_)
      if (g.rule->long_name == "profile") name = std::string(g.value);
    return name;
  }
  std::vector<std::string> take_program_words() { return std::move(program_); }

 private:
  std::string take(std::string_view word) {
    if (word.starts_with("--")) return take_long(word.substr(2));
    if (word.size() >= 2 && word[0] == '-') return take_short(word);
    return take_plain(word);
  }

  // --name, --name=value, --name value.
  std::string take_long(std::string_view name) {
    std::optional<std::string_view> inline_value;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      inline_value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    const std::string shown = "--" + std::string(name);
    const OptionRule* rule = find_long(name);
    if (rule == nullptr) return unknown_option(shown);
    if (!rule->takes_value && inline_value) return shown + " takes no value";
    return take_value(*rule, inline_value, shown);
  }

  // -x, -xvalue, -x value.
  std::string take_short(std::string_view word) {
    const OptionRule* rule = find_short(word[1]);
    if (rule == nullptr) return unknown_option(word);
    std::optional<std::string_view> inline_value;
    if (word.size() > 2) inline_value = word.substr(2);
    return take_value(*rule, inline_value, std::string(word.substr(0, 2)));
  }

  std::string take_value(const OptionRule& rule, std::optional<std::string_view> inline_value,
                         const std::string& shown) {
    std::string_view value = "true";  // a flag
    if (rule.takes_value && inline_value) {
      value = *inline_value;
    } else if (rule.takes_value) {
      if (next_ == words_.size()) return shown + " needs a value";
      value = words_[next_++];
    }
    given_.push_back({&rule, value});
    return {};
  }

  // A word for the program, unless it names a device.
  std::string take_plain(std::string_view word) {
    const std::string plain(word);
    if (is_tty_ && is_tty_(plain))
      return plain + " is a serial port; use --port " + plain + " (a single word names the log file)";
    if (names_dev_path(plain))
      return plain + " names a device; use --port " + plain + " (a single word names the log file)";
    program_.push_back(plain);
    return {};
  }

  std::vector<std::string_view> words_;
  const TtyProbe& is_tty_;
  std::size_t next_ = 1;
  std::vector<GivenOption> given_;
  std::vector<std::string> program_;
};

}  // namespace

bool names_tty_device(const std::string& path) {
  struct stat st{};
  // stat follows symbolic links, so a link to a tty counts too; a missing path or a regular file
  // gives false.
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned major_number = major(st.st_rdev);
  if (major_number >= 136 && major_number <= 143) return true;  // pty slaves have no sysfs node
  // For major 188 and minor 0 this is /sys/dev/char/188:0/subsystem, a link that is tested below
  // for a target ending in "/tty".
  const std::string node = "/sys/dev/char/" + std::to_string(major_number) + ":" +
                           std::to_string(minor(st.st_rdev)) + "/subsystem";
  char target[PATH_MAX];
  const ssize_t n = ::readlink(node.c_str(), target, sizeof target);
  // readlink adds no terminating zero, so the view takes its length from n, once n > 0 has ruled
  // out a failure.
  return n > 0 && std::string_view(target, static_cast<std::size_t>(n)).ends_with("/tty");
}

ParsedOptions parse_options(int argc, const char* const* argv, const EnvLookup& env,
                            const TtyProbe& is_tty) {
  auto fail = [](const std::string& text) {
    return ParsedOptions{std::nullopt, "com1vask: " + safe_text(text)};
  };
  CommandLine line(argc, argv, is_tty);
  if (std::string error = line.read(); !error.empty()) return fail(error);

  HostOptions o = from_environment(env);
  o.program_args = line.take_program_words();
  // --help and --version answer whatever the configuration file holds.
  if (!line.has("help") && !line.has("version")) {
    if (std::string error = apply_profiles(o, profile_file(env), line.profile()); !error.empty()) return fail(error);
  }
  for (const GivenOption& given : line.options())
    if (std::string error = given.rule->apply(o, given.value); !error.empty()) return fail(error);
  if (std::string error = finish(o); !error.empty()) return fail(error);
  return {std::move(o), {}};
}

std::string profile_listing(const EnvLookup& env) {
  const ProfileFile file = profile_file(env);
  if (!file.error.empty()) return "com1vask: " + safe_text(file.error) + "\n";
  const std::vector<std::string> names = file.profile_names();
  if (names.empty()) return {};
  std::string out = "Profiles in " + safe_text(file.path) + " (--profile NAME):\n";
  for (const std::string& name : names) {
    HostOptions o = from_environment(env);
    apply_profiles(o, file, name);
    std::string shown = "  " + safe_text(name);
    shown.resize(std::max<std::size_t>(shown.size() + 2, 20), ' ');
    out += shown + safe_text(o.port) + "\n";
  }
  return out;
}

std::string port_error_hint(std::string_view port, std::string_view error) {
  // picocom's -p is the stop bits, tio's the parity.
  static constexpr std::string_view kLineWords[] = {"1", "2", "n", "e", "o", "m", "s",
                                                     "none", "odd", "even", "mark", "space"};
  for (std::string_view w : kLineWords)
    if (port == w)
      return " (-p takes a port here, as --port does: see --help; F5 to F8 set the speed, data "
             "bits, parity and stop bits)";
  if (error.ends_with("No such file or directory")) return " (com1vask --list shows the serial ports)";
  if (error.ends_with("Permission denied")) {
    struct stat st{};
    const group* g = ::stat(std::string(port).c_str(), &st) == 0 ? ::getgrgid(st.st_gid) : nullptr;
    const std::string name = g != nullptr ? g->gr_name : "dialout";
    return " (the port belongs to the group " + name + ": sudo adduser $USER " + name + ", then log in again)";
  }
  return {};
}

std::string usage_text() {
  // At most 79 columns and 24 lines, so that it fits an 80 x 25 screen. An option's text
  // starts at column 23 and ends before the next option's line.
  return std::string(R"(Usage: com1vask [options] [--] [LOGNAME]    a serial terminal for COM1, logging
to LOGNAME.LOG (else COM1VASK.LOG).  -h --help, -V --version; -- ends options
)") + port_option_help() + rate_options_help() + R"(  --newline cr|crlf, --echo, --hex, --log   as if F3, F9, F2, F12 came first
  --vt-keys           cursor/editing keys go out as VT keys; Shift-F1 sends ESC
  --lower-dtr, --lower-rts  held low from the open on; --flow rtscts|none
  --charset C         shown and typed: utf8 (UTF-8, other bytes as 932), cp932,
                      raw (as is); auto: raw for a Shift-JIS locale, else utf8
  --capture FILE      append every byte received to FILE (--capture-timestamps:
                      each line starts with its arrival time)
  --socket unix:PATH  share the port: clients get what is received, and send
  --printer TARGET    PRN writes to a device, a file (appended to) or |command;
                      also COM1VASK_PRINTER; none: no LPT1 (--printer-status F)
  --no-reconnect      a tty or network port that goes away stays closed
  --profile NAME      [NAME] of ~/.config/com1vask/config, over its [default]
)" + list_option_help() + R"(Keys: F1 help (all keys)  F12 log  Shift-F12 shell  ESC quit; others are sent
)";
}

}  // namespace com1vask::host
