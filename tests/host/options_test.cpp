/*
 * Checks how a command line and the environment become host options, which words are left for the
 * program, and what the user is told when something is wrong. The parsing tests go through
 * parse(), which hands parse_options a word list, a map in place of the environment and a rule on
 * names in place of a device check, so their results do not hang on the machine. A parse gives
 * either options or an error text, and the table tests check which before reading on. The port
 * hint, tty and help functions are called directly, and the first two look at real files under
 * /dev.
 */
#include "platform/host/options.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace com1vask::host {
namespace {

// Words are tty devices here only when they start with "/dev/tty".
ParsedOptions parse(std::vector<std::string> words, std::map<std::string, std::string> env = {}) {
  // The pointers lead into words, which lives until parse() returns. No null pointer closes the
  // list, so the parser has to go by the count.
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  return parse_options(
      static_cast<int>(argv.size()), argv.data(),
      [&env](const char* name) -> const char* {
        // A name not in the map gives null, as getenv does for an unset variable, which keeps
        // unset apart from set but empty.
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
      },
      [](const std::string& word) { return word.starts_with("/dev/tty"); });
}

// The first -- ends the host's options and is itself dropped: after it --port x goes to the
// program and the port stays loop, and /dev/tty passes although the device rule matches it. A lone
// - and a word such as /y are ordinary words even without it. The program's own name stays first
// in program_args.
TEST(Options, HostOptionsAreTakenOutAndEveryOtherWordReachesTheProgram) {
  struct {
    std::vector<std::string> words;
    std::string port;
    std::vector<std::string> program;
  } table[] = {
      {{"./com1vask"}, "loop", {"./com1vask"}},
      {{"com1vask", "MYLOG"}, "loop", {"com1vask", "MYLOG"}},
      {{"com1vask", "--port", "/dev/ttyUSB0", "MYLOG"}, "/dev/ttyUSB0", {"com1vask", "MYLOG"}},
      {{"com1vask", "MYLOG", "-p", "pty:/tmp/c"}, "pty:/tmp/c", {"com1vask", "MYLOG"}},
      {{"com1vask", "--port=loop", "a", "b"}, "loop", {"com1vask", "a", "b"}},
      {{"com1vask", "-p/dev/pts/3"}, "/dev/pts/3", {"com1vask"}},
      {{"com1vask", "--", "--port", "x"}, "loop", {"com1vask", "--port", "x"}},
      {{"com1vask", "--", "-x", "/dev/tty"}, "loop", {"com1vask", "-x", "/dev/tty"}},
      {{"com1vask", "/y", "log.txt"}, "loop", {"com1vask", "/y", "log.txt"}},
      {{"com1vask", "-"}, "loop", {"com1vask", "-"}},
  };
  for (const auto& row : table) {
    ParsedOptions p = parse(row.words);
    ASSERT_TRUE(p.options) << p.error;
    EXPECT_EQ(p.options->port, row.port) << row.words.size();
    EXPECT_EQ(p.options->program_args, row.program);
  }
}

TEST(Options, TheEnvironmentGivesDefaultsThatOptionsOverride) {
  std::map<std::string, std::string> env{{"COM1VASK_PORT", "/dev/ttyACM0"}, {"COM1VASK_PRINTER", "|lpr"}};
  ParsedOptions p = parse({"com1vask"}, env);
  ASSERT_TRUE(p.options);
  EXPECT_EQ(p.options->port, "/dev/ttyACM0");
  EXPECT_EQ(p.options->printer, "|lpr");
  p = parse({"com1vask", "--port", "loop", "--printer", "/tmp/p"}, env);
  ASSERT_TRUE(p.options);
  EXPECT_EQ(p.options->port, "loop");
  EXPECT_EQ(p.options->printer, "/tmp/p");
  // With neither the option nor the variable, printer holds no value at all, which shows that the
  // values above came from the map and the command line.
  EXPECT_FALSE(parse({"com1vask"}).options->printer);
}

TEST(Options, ValuesAndFlags) {
  // --help and --version do not cut the parse short: they are set beside the other options, and
  // acting on them is left to the caller.
  ParsedOptions p = parse({"c", "--charset", "raw", "--printer-status", "/tmp/s", "--help", "--version"});
  ASSERT_TRUE(p.options) << p.error;
  EXPECT_EQ(p.options->charset, Charset::raw);
  EXPECT_EQ(p.options->printer_status, "/tmp/s");
  EXPECT_TRUE(p.options->help);
  EXPECT_TRUE(p.options->version);
  EXPECT_EQ(parse({"c", "--charset=utf8"}).options->charset, Charset::utf8);
  EXPECT_EQ(parse({"c", "--charset=cp932"}).options->charset, Charset::cp932);
  EXPECT_EQ(parse({"c"}).options->charset, Charset::automatic);
  // free_pace tells three cases apart: free gives true, line gives false, and not given leaves it
  // unset. Hence the comparison with true and false: a bare truth test would ask whether a choice
  // was made, not which.
  EXPECT_EQ(parse({"c", "--pace", "free"}).options->free_pace, true);
  EXPECT_EQ(parse({"c", "--pace=line"}).options->free_pace, false);
  EXPECT_FALSE(parse({"c"}).options->free_pace) << "by the port when not given";
  EXPECT_TRUE(parse({"c"}).options->reconnect);
  EXPECT_FALSE(parse({"c", "MYLOG", "--no-reconnect"}).options->reconnect);
  EXPECT_EQ(parse({"c", "--no-reconnect=yes"}).error, "com1vask: --no-reconnect takes no value");
  // picocom's and tio's short forms.
  EXPECT_TRUE(parse({"c", "-h"}).options->help);
  EXPECT_TRUE(parse({"c", "MYLOG", "-V"}).options->version);
  EXPECT_EQ(parse({"c", "-h"}).options->program_args, std::vector<std::string>{"c"});
}

TEST(Options, RateOptionsSetTheBaseAndTheTopSpeedApart) {
  struct {
    std::vector<std::string> words;
    // The base rate, then the rate that stands in for the program's 38400, where 0 means it is not
    // remapped.
    machine::RateTable rates;
    int start_speed;  // the program's Speed at start: F5 presses
  } table[] = {
      {{"c"}, {115200, 0}, 0},
      {{"c", "--baud-base", "345600"}, {345600, 0}, 0},
      {{"c", "--38400-is", "115200"}, {115200, 115200}, 0},
      {{"c", "--38400-is=3000000"}, {115200, 3000000}, 0},
      {{"c", "--38400-is", "921600", "--baud-base", "230400"}, {230400, 921600}, 0},
      {{"c", "--38400-is", "921600", "--38400-is", "57600"}, {115200, 57600}, 0},
      // -b / --baud beyond the program's speeds: the program's 38400 remapped.
      {{"c", "-b", "115200"}, {115200, 115200}, 0},
      {{"c", "-b921600"}, {115200, 921600}, 0},
      {{"c", "--baud", "57600", "--baud-base", "230400"}, {230400, 57600}, 0},
      {{"c", "--baudrate", "230400"}, {115200, 230400}, 0},  // tio's name
      // One of the program's speeds: the table stays, the program starts there by F5.
      {{"c", "--baud=9600"}, {115200, 0}, 2},
      {{"c", "-b", "38400"}, {115200, 0}, 0},
      {{"c", "-b", "19200"}, {115200, 0}, 1},
      {{"c", "-b", "300"}, {115200, 0}, 7},
      // ... of the table in force: with 38400 remapped, 38400 is no longer one of them.
      {{"c", "-b", "115200", "--38400-is", "115200"}, {115200, 115200}, 0},
      {{"c", "--38400-is", "115200", "-b", "38400"}, {115200, 38400}, 0},
      {{"c", "-b", "57600", "--baud-base", "345600"}, {345600, 0}, 1},
  };
  // --baud is settled after all words are read, so a --baud-base behind it still counts. Each F5
  // press halves the rate from 38400: 9600 is 2 presses, 300 is 7. The base scales these speeds:
  // 345600 is 3 times 115200, so 19200 becomes 57600 and -b 57600 starts at 1 press. With base
  // 230400 the speeds are 76800, 38400 and so on; 57600 is not among them and replaces the top one
  // instead.
  for (const auto& row : table) {
    ParsedOptions p = parse(row.words);
    ASSERT_TRUE(p.options) << p.error;
    EXPECT_EQ(p.options->rates, row.rates) << row.words.back();
    EXPECT_EQ(p.options->start_speed, row.start_speed) << row.words.back();
  }
  EXPECT_TRUE(parse({"c", "--list"}).options->list);
  EXPECT_FALSE(parse({"c", "--baud-base", "fast"}).options);
  // Twice the usual base doubles the lowest speed to 600, so 300 matches none, and it is below
  // 400, the least rate that may stand in for 38400.
  EXPECT_EQ(parse({"c", "-b", "300", "--baud-base", "230400"}).error,
            "com1vask: --baud 300: no speed of the program is that rate with --baud-base 230400");
}

TEST(Options, StartUpChoicesAndLineOptions) {
  ParsedOptions p = parse({"c", "--newline", "crlf", "--echo", "--hex", "--log", "--vt-keys", "--lower-dtr",
                           "--lower-rts", "--flow=rtscts", "--profile", "lab"});
  // The unknown profile refuses the whole command line, not just itself; the same words without it
  // are taken below.
  ASSERT_FALSE(p.options);  // no configuration file to take "lab" from
  p = parse({"c", "--newline", "crlf", "--echo", "--hex", "--log", "--vt-keys", "--lower-dtr", "--lower-rts",
             "--flow=rtscts"});
  ASSERT_TRUE(p.options) << p.error;
  const HostOptions& o = *p.options;
  EXPECT_TRUE(o.newline_crlf && o.echo && o.hex && o.log && o.vt_keys && o.lower_dtr && o.lower_rts);
  EXPECT_EQ(o.flow, Flow::rtscts);
  // A copy, because the ParsedOptions it comes from is a temporary gone at the end of this
  // statement; o above may be a reference since p lives on.
  const HostOptions d = *parse({"c"}).options;
  EXPECT_FALSE(d.newline_crlf || d.echo || d.hex || d.log || d.vt_keys || d.lower_dtr || d.lower_rts);
  EXPECT_EQ(d.flow, Flow::none);
  // The last one given wins, whichever way its value is attached.
  EXPECT_FALSE(parse({"c", "--newline", "crlf", "--newline=cr"}).options->newline_crlf);
  EXPECT_EQ(parse({"c", "--flow", "rtscts", "--flow", "none"}).options->flow, Flow::none);
}

// An empty value is not a missing one: --port= lists the port forms, --port alone asks for a
// value. Names must match in full and in case, so --bauds and -v are unknown. A rate of 350 fails
// both ranges, being no speed of the program and below 400. The rfcomm9 word does not match the
// test's tty rule and is refused for lying under /dev, even when spelled //dev/./. Escapes go byte
// by byte, yet printable text such as 日本 stays as typed.
TEST(Options, MistakesAreRefusedWithOneLine) {
  struct {
    std::vector<std::string> words;
    std::string error;
  } table[] = {
      {{"c", "--port"}, "com1vask: --port needs a value"},
      {{"c", "-p"}, "com1vask: -p needs a value"},
      {{"c", "--port="}, "com1vask: --port needs a port: loop, pty:PATH, a tty device path, rfc2217://HOST:PORT or tcp://HOST:PORT"},
      {{"c", "--charset", "latin1"}, "com1vask: --charset latin1: unknown value (auto, utf8, cp932 or raw)"},
      {{"c", "--pace", "fast"}, "com1vask: --pace fast: unknown value (line or free)"},
      {{"c", "--printer", "|"}, "com1vask: --printer needs a device or file path, or |command"},
      {{"c", "--prot", "loop"}, "com1vask: unknown option --prot; see --help (put -- before a log name starting with -)"},
      {{"c", "--bauds=9600"}, "com1vask: unknown option --bauds; see --help (put -- before a log name starting with -)"},
      {{"c", "-x"}, "com1vask: unknown option -x; see --help (put -- before a log name starting with -)"},
      {{"c", "LOG", "-v"}, "com1vask: unknown option -v; see --help (put -- before a log name starting with -)"},
      {{"c", "-b"}, "com1vask: -b needs a value"},
      {{"c", "-bfast"}, "com1vask: --baud fast: not a rate in bit/s: the program's 300 ... 38400, or 400 ... 12000000"},
      {{"c", "--baud", "13000000"},
       "com1vask: --baud 13000000: not a rate in bit/s: the program's 300 ... 38400, or 400 ... 12000000"},
      {{"c", "--baud", "350"}, "com1vask: --baud 350: not a rate in bit/s: the program's 300 ... 38400, or 400 ... 12000000"},
      {{"c", "--newline", "lf"}, "com1vask: --newline lf: unknown value (cr or crlf)"},
      {{"c", "--flow", "hard"}, "com1vask: --flow hard: unknown value (rtscts or none)"},
      {{"c", "--echo=yes"}, "com1vask: --echo takes no value"},
      {{"c", "--profile"}, "com1vask: --profile needs a value"},
      {{"c", "/dev/ttyUSB0"},
       "com1vask: /dev/ttyUSB0 is a serial port; use --port /dev/ttyUSB0 (a single word names the log file)"},
      // Under /dev, whether it is there or not: a log name there would be a file in /dev.
      {{"c", "/dev/rfcomm9"},
       "com1vask: /dev/rfcomm9 names a device; use --port /dev/rfcomm9 (a single word names the log file)"},
      {{"c", "//dev/./serial/by-id/usb-x"},
       "com1vask: //dev/./serial/by-id/usb-x names a device; use --port //dev/./serial/by-id/usb-x (a single word names the log file)"},
      {{"c", "--help=yes"}, "com1vask: --help takes no value"},
      // What the user typed is shown with its control bytes as escapes, on one line.
      {{"c", "--x\x1B]0;owned\x07\n"}, "com1vask: unknown option --x\\e]0;owned\\x07\\n; see --help (put -- before a log name starting with -)"},
      {{"c", "--charset", "\x9B" "6n\r\t"}, "com1vask: --charset \\x9B6n\\r\\t: unknown value (auto, utf8, cp932 or raw)"},
      {{"c", "--charset", "\xC2\x9B" "c"}, "com1vask: --charset \\xC2\\x9Bc: unknown value (auto, utf8, cp932 or raw)"},
      {{"c", "--charset", "日本\x7F"}, "com1vask: --charset 日本\\x7F: unknown value (auto, utf8, cp932 or raw)"},
  };
  for (const auto& row : table) {
    ParsedOptions p = parse(row.words);
    EXPECT_FALSE(p.options) << row.error;
    EXPECT_EQ(p.error, row.error);
    // Guards the row whose option ends in a real newline: it must come out as a backslash and an
    // n.
    EXPECT_EQ(p.error.find('\n'), std::string::npos);
  }
}

TEST(Options, PortErrorsGetAHintForAPeersHabit) {
  struct {
    std::string port;
    std::string error;
    std::string hint;
  } table[] = {
      {"1", "com1vask: 1: cannot open: No such file or directory",
       " (-p takes a port here, as --port does: see --help; F5 to F8 set the speed, data bits, parity and stop bits)"},
      {"e", "com1vask: e: cannot open: No such file or directory",
       " (-p takes a port here, as --port does: see --help; F5 to F8 set the speed, data bits, parity and stop bits)"},
      {"/dev/ttyUSB7", "com1vask: /dev/ttyUSB7: cannot open: No such file or directory",
       " (com1vask --list shows the serial ports)"},
      // Gone with its group: the usual one is named.
      {"/dev/ttyUSB7", "com1vask: /dev/ttyUSB7: cannot open: Permission denied",
       " (the port belongs to the group dialout: sudo adduser $USER dialout, then log in again)"},
      {"/dev/ttyUSB7", "com1vask: /dev/ttyUSB7: in use by another program", ""},
      {"pty:/tmp/x", "com1vask: pty:/tmp/x: a file is there", ""},
  };
  // The hint depends on the error text as well as the port: for /dev/ttyUSB7 a missing file points
  // to --list, a denied permission to the group, and a port in use gets nothing. The dialout row
  // expects no such device on the test machine, or one of that group.
  for (const auto& row : table) EXPECT_EQ(port_error_hint(row.port, row.error), row.hint) << row.port << row.error;
  // A device there is named by its own group.
  struct stat st{};
  ASSERT_EQ(::stat("/dev/null", &st), 0);
  const group* g = ::getgrgid(st.st_gid);
  ASSERT_NE(g, nullptr);
  // Copied at once, because getgrgid may reuse its storage on the next lookup, and the function
  // under test has to find the group's name too.
  const std::string name = g->gr_name;
  EXPECT_EQ(port_error_hint("/dev/null", "x: Permission denied"),
            " (the port belongs to the group " + name + ": sudo adduser $USER " + name + ", then log in again)");
}

TEST(Options, TtyDevicesAreToldFromOtherFilesByStatAndSysfs) {
  int master = -1, slave = -1;
  char name[256] = {};
  // Both ends stay open until the checks are done, since the slave's path goes away with its
  // master.
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  EXPECT_TRUE(names_tty_device(name)) << name;  // a pty slave: no sysfs node
  EXPECT_TRUE(names_tty_device("/dev/tty"));    // a tty of the tty class
  EXPECT_FALSE(names_tty_device("/dev/null"));  // a character device, not a tty
  EXPECT_FALSE(names_tty_device("/dev"));
  // The name alone decides nothing: a path that cannot be examined is no tty, though it ends in
  // ttyUSB0.
  EXPECT_FALSE(names_tty_device("/nonexistent/ttyUSB0"));
  EXPECT_FALSE(names_tty_device("MYLOG"));
  ::close(master);
  ::close(slave);
}

TEST(Options, HelpLeavesRoomOnOneScreenAndNamesThePortFormsAndKeys) {
  std::string text = usage_text();
  // Counts newlines, so a last line without one would not be counted.
  int lines = 0;
  std::size_t width = 0, line = 0;
  for (char c : text) {
    if (c == '\n') {
      ++lines;
      line = 0;
    } else {
      width = std::max(width, ++line);
    }
  }
  // 80 x 25 holds all of it, the rate options and --list included, with the prompt below.
  EXPECT_LE(lines, 24);
  EXPECT_LT(width, 80u);
  for (const char* needle : {"loop", "pty:PATH", "/dev/", "--printer", "--printer-status", "--baud-base", "--38400-is", "-b, --baud", "-h", "-V",
                             "Shift-JIS",
                             "--list", "rfc2217://", "tcp://", "--no-reconnect", "ESC", "F12", "--"})
    EXPECT_NE(text.find(needle), std::string::npos) << needle;
  // Each option's text ends before the next option's line: it never stops on a word that
  // goes on ("... starts at: the" above "--38400-is RATE  program's 38400 ...").
  std::string entry;
  // Takes the last word of the gathered text: for "ab cd " last is 4 and word is 2, giving "cd".
  // Without a blank, word is npos, word + 1 wraps to 0 and the whole text is the word. The entry
  // must not be empty, as back() is called on it; clearing it at the end lets the next option
  // start afresh.
  auto check_entry = [&entry] {
    const std::size_t last = entry.find_last_not_of(' ');
    const std::size_t word = entry.find_last_of(' ', last);
    const std::string end = last == std::string::npos ? "" : entry.substr(word + 1, last - word);
    for (const char* open : {"the", "a", "an", "of", "to", "and", "or", "is"})
      EXPECT_NE(end, open) << "an option's text runs on into the next option: " << entry;
    EXPECT_NE(entry.back(), ':') << entry;
    entry.clear();
  };
  // Relies on the text ending in a newline: end + 1 then reaches text.size() and the loop stops.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const bool continues = line.starts_with("    ");
    // The finished entry is checked before the new line is added, or two options would run
    // together. A heading or blank line ends an entry too, but is not gathered.
    if (!continues && !entry.empty()) check_entry();
    // Lines are joined without a separator; the four leading blanks of a continuation keep the
    // words apart.
    if (line.starts_with("  -") || continues) entry += line;
  }
  // The last option may have no line after it to set off its check.
  if (!entry.empty()) check_entry();
}

}  // namespace
}  // namespace com1vask::host
