// Profiles of the configuration file as parse_options applies them: where the file is, the
// order of precedence, and every mistake refused with the file and the line.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/host/options.h"
#include "platform/host/profile_file.h"
#include "support/temp_dir.h"

namespace com1vask::host {
namespace {

// Each test gets its own temporary directory as XDG_CONFIG_HOME, so the user's own configuration
// is never read. Nothing is written until a test calls write(), which leaves the state without a
// file testable too.
class Profiles : public ::testing::Test {
 protected:
  // The file at $XDG_CONFIG_HOME/com1vask/config.
  void write(const std::string& text) {
    // An existing directory is no error, and the stream truncates the file, so one test can call
    // write() again and again with each text replacing the last.
    std::filesystem::create_directories(dir_ / "com1vask");
    std::ofstream(config_) << text;
  }
  ParsedOptions parse(std::vector<std::string> words, std::map<std::string, std::string> env = {}) {
    // emplace keeps an XDG_CONFIG_HOME the caller put in env; the temporary directory is only the
    // default.
    env.emplace("XDG_CONFIG_HOME", dir_.path().string());
    std::vector<const char*> argv{"com1vask"};
    for (const std::string& w : words) argv.push_back(w.c_str());
    // The pointers in argv and those the lookup returns point into words and env, which both live
    // until parse_options has returned. An absent name gives null, as getenv does.
    return parse_options(static_cast<int>(argv.size()), argv.data(), [&env](const char* name) -> const char* {
      auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    });
  }

  testing::TempDir dir_;
  // Built from dir_, so it must stay declared after it.
  std::string config_ = (dir_ / "com1vask" / "config").string();
};

// The sections overlap on purpose: lab replaces the charset of [default] but inherits
// capture-timestamps, and esp inherits the charset raw. The baud line also carries a trailing
// comment, which must not become part of its value.
constexpr const char* kLab = R"(# the bench
[default]
charset = raw
capture-timestamps = false

[lab]
port = /dev/ttyUSB0
baud = 115200      ; the board's console
charset = cp932
capture = lab.cap
echo = true

; another board
[esp]
port = pty:/tmp/esp
newline = crlf
no-reconnect = true
)";

// Each row sets the same few options at several levels and checks which one wins. With
// --profile=lab -p loop -b 921600, the port and the rate come from the command line, while cp932
// and echo still come from [lab].
TEST_F(Profiles, CommandLineOverProfileOverDefaultOverEnvironment) {
  write(kLab);
  struct {
    std::vector<std::string> words;
    std::map<std::string, std::string> env;
    std::string port;
    Charset charset;
    // Stays 0 where neither the command line nor the chosen profile gives a baud.
    std::uint32_t rate_at_3;
    bool echo;
  } table[] = {
      // [default] alone; the environment's port stays where nothing names one.
      {{}, {}, "loop", Charset::raw, 0, false},
      {{}, {{"COM1VASK_PORT", "/dev/ttyACM0"}}, "/dev/ttyACM0", Charset::raw, 0, false},
      // The profile over [default] and the environment.
      {{"--profile", "lab"}, {{"COM1VASK_PORT", "/dev/ttyACM0"}}, "/dev/ttyUSB0", Charset::cp932, 115200, true},
      // The command line over the profile, wherever --profile stands.
      {{"--charset", "utf8", "--profile", "lab"}, {}, "/dev/ttyUSB0", Charset::utf8, 115200, true},
      {{"--profile=lab", "-p", "loop", "-b", "921600"}, {}, "loop", Charset::cp932, 921600, true},
      // The last --profile is the one.
      {{"--profile", "lab", "--profile", "esp"}, {}, "pty:/tmp/esp", Charset::raw, 0, false},
  };
  for (const auto& row : table) {
    ParsedOptions p = parse(row.words, row.env);
    // Fatal, because the checks below dereference the options.
    ASSERT_TRUE(p.options) << p.error;
    EXPECT_EQ(p.options->port, row.port);
    EXPECT_EQ(p.options->charset, row.charset);
    EXPECT_EQ(p.options->rates.rate_at_3, row.rate_at_3);
    EXPECT_EQ(p.options->echo, row.echo);
  }
  const HostOptions lab = *parse({"--profile", "lab"}).options;
  EXPECT_EQ(lab.capture, "lab.cap");
  // Not set in [lab]: the false comes from [default].
  EXPECT_FALSE(lab.capture_timestamps);
  const HostOptions esp = *parse({"--profile", "esp"}).options;
  EXPECT_TRUE(esp.newline_crlf);
  // The key is no-reconnect = true, so a key can be the negative form of an option, and its true
  // turns the setting off.
  EXPECT_FALSE(esp.reconnect);
}

TEST_F(Profiles, TheFileIsFoundAsTheBaseDirectoryRulesSay) {
  EXPECT_EQ(profile_file_path("/x/conf", "/home/u"), "/x/conf/com1vask/config");
  EXPECT_EQ(profile_file_path(nullptr, "/home/u"), "/home/u/.config/com1vask/config");
  // An empty or a relative XDG_CONFIG_HOME counts as unset, and HOME takes over.
  EXPECT_EQ(profile_file_path("", "/home/u"), "/home/u/.config/com1vask/config");
  EXPECT_EQ(profile_file_path("relative", "/home/u"), "/home/u/.config/com1vask/config");
  // With neither variable there is no path at all, which the empty string says.
  EXPECT_EQ(profile_file_path(nullptr, nullptr), "");
  // Through HOME when XDG_CONFIG_HOME is unset.
  std::filesystem::create_directories(dir_ / ".config" / "com1vask");
  std::ofstream(dir_ / ".config" / "com1vask" / "config") << "[home]\nport = pty:/tmp/h\n";
  std::vector<const char*> argv{"com1vask", "--profile", "home"};
  // A named string, since the lookup below returns a pointer into it during the parse.
  const std::string home = dir_.path().string();
  ParsedOptions p = parse_options(3, argv.data(), [&](const char* name) -> const char* {
    return std::string_view(name) == "HOME" ? home.c_str() : nullptr;
  });
  ASSERT_TRUE(p.options) << p.error;
  EXPECT_EQ(p.options->port, "pty:/tmp/h");
  // A section without keys is a profile all the same.
  write("[default]\nport = pty:/tmp/d\n[later]\n# to be filled in\n[esp]\necho = true\n");
  ParsedOptions later = parse({"--profile", "later"});
  ASSERT_TRUE(later.options) << later.error;
  EXPECT_EQ(later.options->port, "pty:/tmp/d");
  // The names come in the file's order, without [default], which is no profile to choose.
  EXPECT_EQ(read_profile_file(config_).profile_names(), (std::vector<std::string>{"later", "esp"}));
  std::filesystem::remove(config_);
  // No file: nothing changes, and only a --profile asks for one.
  EXPECT_TRUE(parse({}).options);
  EXPECT_EQ(parse({"--profile", "lab"}).error, "com1vask: --profile lab: there is no configuration file " + config_);
}

TEST_F(Profiles, MistakesAreRefusedWithTheFileTheLineAndTheOptionsOwnMessage) {
  struct {
    std::string text;
    std::vector<std::string> words;
    std::string error;  // after "com1vask: " + the file's path
  } table[] = {
      {"[lab]\ncharset = latin1\n", {}, ":2: --charset latin1: unknown value (auto, utf8, cp932 or raw)"},
      {"[default]\n\n# x\nprot = loop\n", {},
       ":4: unknown key prot (a key is a long option's name without the dashes; see --help)"},
      {"[a]\nbaud = fast\n", {"--profile", "a"},
       ":2: --baud fast: not a rate in bit/s: the program's 300 ... 38400, or 400 ... 12000000"},
      {"[a]\necho = yes\n", {}, ":2: echo = yes: a flag's value is true or false"},
      {"[a]\nhelp = true\n", {}, ":2: help belongs on the command line only"},
      {"[a]\nprofile = b\n", {}, ":2: profile belongs on the command line only"},
      {"port = loop\n[a]\n", {}, ":1: port is outside a section: put it under [default] or [NAME]"},
      {"[a]\nport loop\n", {}, ":2: not a [NAME] heading, a key = value line or a comment"},
      {"[a\nport = loop\n", {}, ":1: not a [NAME] heading, a key = value line or a comment"},
      {"[a]\n = loop\n", {}, ":2: a value without its key (key = value)"},
      {"[a]\n;\n;\ncapture = \n", {}, ":4: --capture needs a file name"},
      {"[a]\nprinter = " + std::string(300, 'x') + "\n", {}, ":2: a line longer than 199 characters"},
      // A section not chosen is checked too.
      {"[a]\nport = loop\n[b]\nflow = hard\n", {"--profile", "a"}, ":4: --flow hard: unknown value (rtscts or none)"},
      // The profile asked for is missing: the ones there are named.
      {"[default]\nport = loop\n[lab]\necho = true\n[esp]\nhex = true\n", {"--profile", "lib"},
       " has no [lib] section (profiles: lab, esp)"},
  };
  for (const auto& row : table) {
    write(row.text);
    ParsedOptions p = parse(row.words);
    EXPECT_FALSE(p.options) << row.text;
    // Two shapes of message: a mistake inside the file starts with the path and the line, but a
    // missing section is a mistake of --profile, so the option comes first and no line is given.
    // The leading " has" tells the rows apart.
    const std::string want = row.error.starts_with(" has")
                                 ? "com1vask: --profile lib: " + config_ + row.error
                                 : "com1vask: " + config_ + row.error;
    EXPECT_EQ(p.error, want) << row.text;
  }
  // --help and --version answer whatever the file holds.
  write("[a]\nbad\n");
  EXPECT_TRUE(parse({"--help"}).options);
  EXPECT_TRUE(parse({"-V"}).options);
}

TEST_F(Profiles, TheFileIsReadWholeUpToItsBoundAndAFileThatCannotBeReadIsNamed) {
  // The last line of a file at the bound (1 MiB) is read; one byte more and the file is not.
  const std::string tail = "[big]\nport = pty:/tmp/big\n";
  // The tail is 26 bytes, so 1048550 newlines go before it to make exactly 1048576. The section
  // stands at the very end, so a read that stopped early would lose the profile.
  const std::string at_bound = std::string((1 << 20) - tail.size(), '\n') + tail;
  write(at_bound);
  ParsedOptions big = parse({"--profile", "big"});
  ASSERT_TRUE(big.options) << big.error;
  EXPECT_EQ(big.options->port, "pty:/tmp/big");
  // One more newline makes 1048577 bytes. The file is refused even though no profile is asked for.
  write("\n" + at_bound);
  EXPECT_EQ(parse({}).error, "com1vask: " + config_ + ": larger than 1048576 bytes, not read");
  // A folder where the file should be.
  std::filesystem::remove(config_);
  // The file has to be removed first, or a directory could not take its name. The reason in the
  // message is the system's text for reading a directory.
  std::filesystem::create_directories(config_);
  EXPECT_EQ(parse({}).error, "com1vask: " + config_ + ": cannot read: Is a directory");
}

TEST_F(Profiles, ListNamesEachProfileWithThePortItOpens) {
  // No variable set means no path, and so an empty listing rather than an error.
  EXPECT_EQ(profile_listing([](const char*) -> const char* { return nullptr; }), "");
  write(kLab);
  const std::string xdg = dir_.path().string();
  const std::string listing = profile_listing([&](const char* name) -> const char* {
    return std::string_view(name) == "XDG_CONFIG_HOME" ? xdg.c_str() : nullptr;
  });
  // [default] is left out, and the profiles keep the file's order.
  EXPECT_EQ(listing, "Profiles in " + config_ +
                         " (--profile NAME):\n"
                         "  lab               /dev/ttyUSB0\n"
                         "  esp               pty:/tmp/esp\n");
}

}  // namespace
}  // namespace com1vask::host
