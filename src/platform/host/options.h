// The host options of the command line: consumed before the program sees argv.
//
// Host options may stand anywhere on the command line; "--" ends them and every word after
// it reaches the program unchanged. Any other word (argv[0] included) reaches the program
// unchanged and in order. A word that starts with "--" and is not a host option is refused,
// so a mistyped option never silently becomes the log file's name.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace com1vask::host {

// How the console shows the program's code page 932 text.
enum class Charset { automatic, utf8, raw };

struct HostOptions {
  std::string port = "loop";            // --port / -p / COM1VASK_PORT
  std::optional<std::string> printer;   // --printer / COM1VASK_PRINTER: path or "|command"
  std::optional<std::string> printer_status;  // --printer-status FILE (scripted LPT1 status)
  Charset charset = Charset::automatic;       // --charset auto|utf8|raw
  std::uint32_t baud_base = 115200;           // --baud-base N / --38400-is RATE
  bool list = false;                          // --list: print the serial ports and stop
  bool reconnect = true;                      // --no-reconnect: a port that goes stays closed
  bool help = false;
  bool version = false;
  std::vector<std::string> program_args;  // argv for the program, argv[0] first
};

struct ParsedOptions {
  std::optional<HostOptions> options;  // empty on error
  std::string error;                   // one line, without the trailing newline
};

// `env` looks up an environment variable (null when unset); options override it.
using EnvLookup = std::function<const char*(const char*)>;
ParsedOptions parse_options(int argc, const char* const* argv, const EnvLookup& env);

// The --help text.
std::string usage_text();

}  // namespace com1vask::host
