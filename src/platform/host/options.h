// The host options: the command line's, a profile's of the configuration file
// (profile_file.h), and the environment's, consumed before the program sees argv.
//
// Host options may stand anywhere on the command line; "--" ends them and every word after
// it reaches the program unchanged. Any other word (argv[0] included) reaches the program
// unchanged and in order. A word that cannot be meant as the log file's base name is refused
// with a hint, so that a peer's habits never silently become a log name: a word starting
// with '-' that is not a host option ("-h", "--bauds"), and a word naming a tty device
// ("com1vask /dev/ttyUSB0"). After "--" every word is taken as it is.
//
// Where a choice comes from, the later wins: the environment (COM1VASK_PORT,
// COM1VASK_PRINTER), the configuration file's [default] section, the section --profile
// names, the command line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/serial_link.h"

namespace com1vask::host {

// How the console shows text (text_decoder.h): automatic is utf8 on a UTF-8 locale, else
// raw; utf8 shows valid UTF-8 as it is and reads other bytes as code page 932; cp932 reads
// every byte as code page 932; raw passes the bytes.
enum class Charset { automatic, utf8, cp932, raw };

// RTS/CTS flow control on a tty port (--flow).
enum class Flow { none, rtscts };

// The program's speeds, Speed 0 to 7: 38400 bit/s at divisor 3, halved at each F5 press.
inline constexpr int kProgramSpeeds = 8;

struct HostOptions {
  std::string port = "loop";            // --port / -p / COM1VASK_PORT
  std::optional<std::string> printer;   // --printer / COM1VASK_PRINTER: path or "|command"
  std::optional<std::string> printer_status;  // --printer-status FILE (scripted LPT1 status)
  Charset charset = Charset::automatic;       // --charset auto|utf8|cp932|raw
  machine::RateTable rates;                   // --baud-base N, --38400-is RATE, -b RATE
  // -b / --baud RATE as given. One of the program's speeds (the real rate of one of its
  // divisors) sets start_speed; another rate is the program's 38400, as --38400-is.
  std::optional<std::uint32_t> baud;
  int start_speed = 0;                        // the Speed the program starts at (F5 presses)
  // Start-up choices, each the program's own key pressed before any other.
  bool newline_crlf = false;                  // --newline crlf: F3
  bool echo = false;                          // --echo: F9
  bool hex = false;                           // --hex: F2
  bool log = false;                           // --log: F12
  bool vt_keys = false;                       // --vt-keys: cursor keys go to the device as VT keys
  bool lower_dtr = false;                     // --lower-dtr: DTR held low from the open on
  bool lower_rts = false;                     // --lower-rts: RTS held low from the open on
  Flow flow = Flow::none;                     // --flow rtscts|none
  std::optional<std::string> profile;         // --profile NAME
  // --pace line|free: received characters at the line's rate, or as fast as the machine
  // takes them; empty: by the port (line_pace.h).
  std::optional<bool> free_pace;
  std::optional<std::string> capture;         // --capture FILE (wire_capture.h)
  bool capture_timestamps = false;            // --capture-timestamps
  std::optional<std::string> socket;          // --socket unix:PATH: the PATH (shared_socket.h)
  bool list = false;                          // --list: print the serial ports and stop
  bool reconnect = true;                      // --no-reconnect: a port that goes stays closed
  bool help = false;
  bool version = false;
  std::vector<std::string> program_args;  // argv for the program, argv[0] first
};

// True when `path` is a character device of the tty layer (a serial port, a pty slave, a
// console), found with stat and sysfs alone: opening a port could change its lines.
bool names_tty_device(const std::string& path);

struct ParsedOptions {
  std::optional<HostOptions> options;  // empty on error
  std::string error;                   // one line, without the trailing newline
};

// `env` looks up an environment variable (null when unset); it also locates the
// configuration file (profile_file.h), so a lookup that knows neither XDG_CONFIG_HOME nor
// HOME reads none.
using EnvLookup = std::function<const char*(const char*)>;
// `is_tty` tells whether a word names a tty device (tests give their own).
using TtyProbe = std::function<bool(const std::string&)>;
ParsedOptions parse_options(int argc, const char* const* argv, const EnvLookup& env,
                            const TtyProbe& is_tty = names_tty_device);

// The --help text.
std::string usage_text();

// What to add to the one-line error of a --port that cannot be opened, for the habits a
// user brings: a missing device points to --list, "Permission denied" to the device's
// group, and a word like picocom's and tio's -p values (1, 2, n, e, o ...) to what -p is
// here. Empty when nothing fits.
std::string port_error_hint(std::string_view port, std::string_view error);

// For --list: the configuration file's profiles, each with the port it opens, under a
// heading naming the file; empty when there is no file. A broken file gives its error line.
std::string profile_listing(const EnvLookup& env);

}  // namespace com1vask::host
