#include "platform/host/options.h"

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
#include "platform/host/text/safe_text.h"

namespace com1vask::host {
namespace {

// One host option: its names, whether it takes a value, and how the value is applied.
// `apply` returns an error text naming what is wrong with the value, or empty.
struct OptionRule {
  std::string_view long_name;  // without "--"
  char short_name;             // 0 when it has none
  bool takes_value;
  std::string (*apply)(HostOptions&, std::string_view value);
};

std::string set_port(HostOptions& o, std::string_view v) {
  if (v.empty()) return "--port needs a port: " + port_forms();
  o.port = v;
  return {};
}

std::string set_printer(HostOptions& o, std::string_view v) {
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

// -b / --baud: the rate the port starts at, which is the program's 38400 (its start-up
// speed) remapped; the same as --38400-is, named as picocom and tio name it.
std::string set_baud(HostOptions& o, std::string_view v) { return parse_38400_is(v, o.rates, "--baud"); }

std::string set_capture(HostOptions& o, std::string_view v) {
  if (v.empty()) return "--capture needs a file name";
  o.capture = std::string(v);
  return {};
}

std::string set_capture_timestamps(HostOptions& o, std::string_view) {
  o.capture_timestamps = true;
  return {};
}

std::string set_socket(HostOptions& o, std::string_view v) {
  if (!v.starts_with("unix:") || v.size() == 5) return "--socket needs unix:PATH, e.g. unix:/tmp/com1.sock";
  o.socket = std::string(v.substr(5));
  return {};
}

std::string set_no_reconnect(HostOptions& o, std::string_view) {
  o.reconnect = false;
  return {};
}

std::string set_list(HostOptions& o, std::string_view) {
  o.list = true;
  return {};
}

std::string set_help(HostOptions& o, std::string_view) {
  o.help = true;
  return {};
}

std::string set_pace(HostOptions& o, std::string_view v) {
  if (v == "line") o.free_pace = false;
  else if (v == "free") o.free_pace = true;
  else return "--pace " + std::string(v) + ": unknown value (line or free)";
  return {};
}

std::string set_version(HostOptions& o, std::string_view) {
  o.version = true;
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
    OptionRule{"no-reconnect", 0, false, set_no_reconnect},
    OptionRule{"capture", 0, true, set_capture},
    OptionRule{"capture-timestamps", 0, false, set_capture_timestamps},
    OptionRule{"socket", 0, true, set_socket},
    OptionRule{"list", 0, false, set_list},
    OptionRule{"help", 'h', false, set_help},
    OptionRule{"version", 'V', false, set_version},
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
  if (word.find('/') == std::string_view::npos) return false;
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(word), ec).lexically_normal();
  if (ec) return false;
  const auto first = std::next(full.begin());  // after the root
  return first != full.end() && *first == "dev" && std::next(first) != full.end();
}

// Defaults from the environment, which every other source overrides.
HostOptions from_environment(const EnvLookup& env) {
  HostOptions o;
  if (const char* p = env("COM1VASK_PORT"); p != nullptr && *p != '\0') o.port = p;
  if (const char* p = env("COM1VASK_PRINTER"); p != nullptr && *p != '\0') o.printer = p;
  return o;
}

// What only makes sense with another option.
std::string check_together(const HostOptions& o) {
  if (o.capture_timestamps && !o.capture) return "--capture-timestamps needs --capture FILE";
  return {};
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
    std::string_view value;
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
  if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned major_number = major(st.st_rdev);
  if (major_number >= 136 && major_number <= 143) return true;  // pty slaves have no sysfs node
  const std::string node = "/sys/dev/char/" + std::to_string(major_number) + ":" +
                           std::to_string(minor(st.st_rdev)) + "/subsystem";
  char target[PATH_MAX];
  const ssize_t n = ::readlink(node.c_str(), target, sizeof target);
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
  for (const GivenOption& given : line.options())
    if (std::string error = given.rule->apply(o, given.value); !error.empty()) return fail(error);
  if (std::string error = check_together(o); !error.empty()) return fail(error);
  return {std::move(o), {}};
}

std::string usage_text() {
  // At most 79 columns and 24 lines, so that it fits an 80 x 25 screen.
  return std::string(R"(Usage: com1vask [options] [--] [LOGNAME]    a serial terminal for COM1, logging
to LOGNAME.LOG (else COM1VASK.LOG).  -h --help, -V --version; -- ends options
)") + port_option_help() + R"(  --no-reconnect      a tty or network port that goes away stays closed
  --printer TARGET    where PRN writes: a device or file (appended to), or
                      |command; also COM1VASK_PRINTER; none: there is no LPT1
  --printer-status F  LPT1 status: file F's first hex byte (for tests)
  --charset C         shown and typed: utf8 (UTF-8, other bytes as 932), cp932,
                      raw (as is); auto: raw for a Shift-JIS locale, else utf8
  --capture FILE      append every byte received to FILE, exactly as received
  --capture-timestamps  in FILE, each line starts with its arrival time
  --socket unix:PATH  share the port: clients get what is received, and send
)" + rate_options_help() + list_option_help() + R"(Keys: F1 help  F2 text/HEX  F3 CR or CR+LF  F4 HEX row break  F5 speed  F6 data
  bits  F7 parity  F8 stop bits  F9 local echo  F10 line levels  F11 DTR pulse
  F12 log on/off  Shift-F9 RTS pulse  Shift-F10 printer on/off  Shift-F11 break
  Shift-F12 shell  ESC quit.  Every other key is sent: Ctrl-C as 03, Enter 0D.
)";
}

}  // namespace com1vask::host
