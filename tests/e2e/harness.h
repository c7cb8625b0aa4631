// End-to-end harness: runs a command in a pseudo-terminal of a given size, reads what it
// writes through libvterm (UTF-8) as a person would see it, types keys as xterm sends them,
// and holds the far end of COM1 as a second pseudo-terminal.
//
// Rows and columns count from 1, as the terminal's own screen coordinates do.
// Every wait is bounded; a wait that runs out returns a failed AssertionResult that carries
// the screen, so ASSERT_TRUE(term.wait_for_text(...)) prints what was on the screen.
// Every process a Session starts is killed when the Session goes away.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/bytes.h"
#include "support/program_data.h"

namespace e2e {

// The program's texts, printer bytes and key codes, shared with the other layers of tests.
namespace data = com1vask::testing::data;

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// The default bound of every wait: long enough for a loaded machine, short enough that a
// hung program fails the test quickly.
inline constexpr Millis kWait{5000};

// ---------------------------------------------------------------------------------------
// Screen: a libvterm terminal fed with the child's output.

struct Color {
  enum class Kind { Default, Indexed, Rgb };
  Kind kind = Kind::Default;
  int index = -1;  // valid for Indexed
  std::uint8_t r = 0, g = 0, b = 0;  // valid for Rgb
  bool is(int palette_index) const { return kind == Kind::Indexed && index == palette_index; }
  std::string describe() const;
};

// ANSI palette indexes, as "\e[3Nm" / "\e[4Nm" select them.
enum Ansi : int { kBlack = 0, kRed, kGreen, kYellow, kBlue, kMagenta, kCyan, kWhite };

struct Cell {
  std::string text;  // UTF-8; " " for an empty cell
  int width = 1;     // 2 for a full-width character
  Color fg, bg;
  bool bold = false;
  bool underline = false;
  bool reverse = false;
  std::string describe() const;
};

struct CursorPos {
  int row = 0, col = 0;
  bool operator==(const CursorPos&) const = default;
  friend void PrintTo(const CursorPos& p, std::ostream* os) {
    *os << "row " << p.row << " col " << p.col;
  }
};

class Screen {
 public:
  Screen(int rows, int cols);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  void feed(std::string_view bytes);
  void resize(int rows, int cols);
  // What the terminal itself answers (device status reports and the like) is handed here;
  // a Session writes it back to the child, as a real terminal would.
  void on_reply(std::function<void(std::string_view)> reply);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // The text of a row, trailing blanks removed.
  std::string row(int r) const;
  // The text of columns [first, last] of a row, blanks kept.
  std::string span(int r, int first, int last) const;
  Cell cell(int r, int c) const;
  CursorPos cursor() const;
  // The first row holding `text`, or 0.
  int find_row(std::string_view text) const;
  bool contains(std::string_view text) const { return find_row(text) != 0; }
  // Lines scrolled off the top, oldest first.
  const std::vector<std::string>& scrollback() const { return scrollback_; }
  // Every scrolled-off line followed by every row: the whole session's text.
  std::string history() const;
  // How many times `text` occurs in history(): to tell a second notice from the first.
  int count(std::string_view text) const;
  // The last window title set with OSC 0 or 2.
  const std::string& title() const { return title_; }
  // All rows numbered, with the cursor; for failure messages.
  std::string dump() const;

 private:
  static int on_pushline(int cols, const void* cells, void* user);
  static int on_termprop(int prop, void* val, void* user);
  static void on_output(const char* s, std::size_t len, void* user);

  int rows_, cols_;
  struct VTermDeleter {
    void operator()(void* vt) const;
  };
  std::unique_ptr<void, VTermDeleter> vt_;
  std::vector<std::string> scrollback_;
  std::string title_;
  std::function<void(std::string_view)> reply_;
};

// ---------------------------------------------------------------------------------------
// Keys as xterm sends them.

enum class Key {
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  ShiftF9, ShiftF10, ShiftF11, ShiftF12,
  Esc, Enter,
};
std::string key_bytes(Key k);

// ---------------------------------------------------------------------------------------
// A temporary directory the test owns, removed with everything in it.

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  // The file's bytes, or nullopt when it does not exist.
  std::optional<std::string> read(std::string_view name) const;
  // Replaces the file at once (write aside, then rename).
  void write(std::string_view name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

// ---------------------------------------------------------------------------------------
// The far end of COM1: a pseudo-terminal pair; the program opens the slave by its path.
// The peer keeps the slave open too, so nothing the program wrote is lost when it closes
// the port, and the line settings stay readable after it exits.

class PeerPort {
 public:
  // The slave starts raw at `initial_speed`, so the program's changes and the restore of
  // the original settings at exit are both visible.
  explicit PeerPort(speed_t initial_speed = B9600);
  ~PeerPort();
  PeerPort(const PeerPort&) = delete;
  PeerPort& operator=(const PeerPort&) = delete;

  const std::string& path() const { return path_; }
  // Writes every byte, waiting (bounded) while the program has not read earlier ones.
  void write(std::string_view bytes);
  // Called while write() waits, e.g. to keep reading the program's screen so that it is
  // never stuck on its console while the peer waits for it to read the port.
  void while_waiting(std::function<void()> f) { while_waiting_ = std::move(f); }
  // Whatever has arrived by now, without waiting.
  std::string read_now();
  // Reads until `done(all bytes read so far in this call)` holds or the time runs out; the
  // bytes read are returned either way (and kept in received()).
  std::string read_until(const std::function<bool(const std::string&)>& done, Millis timeout = kWait);
  // Reads until `n` bytes have come or the time runs out.
  std::string read_n(std::size_t n, Millis timeout = kWait);
  // Pulls the plug: the device side goes away (the program's port hangs up).
  void unplug();
  // Every byte the peer has read since it was made.
  const std::string& received() const { return received_; }
  // The line settings as the device side sees them.
  termios line() const;
  // The line rate in bit/s, standard or not (0 when it cannot be read).
  unsigned speed() const;
  // A description of line() for messages, e.g. "38400 8N1".
  std::string describe_line() const;

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
  std::string received_;
  std::function<void()> while_waiting_;
};

// ---------------------------------------------------------------------------------------
// A command running in a pseudo-terminal, its screen read through libvterm.

struct SessionOptions {
  int rows = 25;
  int cols = 80;
  std::filesystem::path cwd;           // empty: the harness's own
  std::vector<std::string> env;        // NAME=VALUE added or replacing; a bare NAME removed
  std::string term = "xterm-256color";
  std::string lang = "C.UTF-8";
  // Non-empty: the child's standard error goes to this file (made anew) instead of the
  // terminal, so what it says there is told apart from what it shows.
  std::filesystem::path stderr_file;
};

class Session {
 public:
  Session(std::vector<std::string> argv, SessionOptions options = {});
  ~Session();  // kills every process of the session
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  pid_t pid() const { return pid_; }
  Screen& screen() { return screen_; }
  const Screen& screen() const { return screen_; }

  void send(std::string_view bytes);
  void press(Key k) { send(key_bytes(k)); }
  // Presses ESC alone: sends it and lets the terminal's lone-ESC timeout pass with no
  // further byte, so it is never taken as the start of a sequence.
  void press_esc();

  // Changes the terminal's size as a window resize does (the child gets SIGWINCH).
  void resize(int rows, int cols);

  // Reads the child's output for `d`, feeding the screen.
  void pump(Millis d);
  // Pumps until the screen satisfies `pred`, or the time runs out.
  testing::AssertionResult wait_for(const std::function<bool(const Screen&)>& pred,
                                    std::string_view what, Millis timeout = kWait);
  // Pumps until `text` is on the screen.
  testing::AssertionResult wait_for_text(std::string_view text, Millis timeout = kWait);
  // Pumps until the cursor stands at `at` (output comes in batches: a wait, not a look).
  testing::AssertionResult wait_cursor(CursorPos at, Millis timeout = kWait);
  // Pumps until `cond()` holds: for conditions outside the screen (a file, the peer's line).
  testing::AssertionResult wait_until(const std::function<bool()>& cond, std::string_view what,
                                      Millis timeout = kWait);
  // Pumps until the output has been quiet for `quiet` (bounded by `timeout`): the program
  // has shown everything it had to show.
  void settle(Millis quiet = Millis{150}, Millis timeout = kWait);

  // Sends a signal to the child (not to the rest of its session).
  void send_signal(int sig);
  // Closes the terminal as closing its window does: the child gets a hang-up, and its
  // console can be neither read nor written from then on. The screen stays as it was.
  void hang_up();

  // Pumps until the child exits; its wait status (as from waitpid), or nullopt on time-out.
  std::optional<int> wait_exit(Millis timeout = kWait);
  // The console's terminal settings now (readable after the child has gone too).
  termios console_mode() const;
  // The console's settings as they were before the child started.
  const termios& initial_mode() const { return initial_mode_; }
  // Every byte the child wrote, as written.
  const std::string& output() const { return output_; }

  std::string dump() const;

 private:
  bool read_some(Millis timeout);
  void kill_all();

  SessionOptions options_;
  Screen screen_;
  int master_ = -1;
  int slave_ = -1;  // held so the final output and settings survive the child's exit
  pid_t pid_ = -1;
  std::optional<int> status_;
  termios initial_mode_{};
  std::string output_;
};

// A terminal's settings as one comparable line (flags, speeds, control characters), so a
// check that a console or a port is left as it was names what differs.
std::string modes(const termios& t);

// The fields of /proc/PID/stat after the command name: [0] the state letter (R, S, T...),
// [11] and [12] the user and system CPU ticks. Empty when the process is gone.
std::vector<std::string> proc_stat(pid_t pid);

// ---------------------------------------------------------------------------------------
// The program under test: com1vask in a Session, in its own temporary directory, with COM1
// on a PeerPort (or the loop plug).

struct Com1vaskOptions {
  int rows = 25;
  int cols = 80;
  bool peer = true;                   // false: the loop plug (no --port)
  std::vector<std::string> host_args;  // before the program's words, e.g. {"--printer", "p"}
  std::vector<std::string> args;       // the program's own words (the log name)
  std::vector<std::string> env;
  std::string lang = "C.UTF-8";
  bool wait_ready = true;              // wait for the title and the settings line
  // Files written into the program's directory before it starts: {name, bytes}.
  std::vector<std::pair<std::string, std::string>> files;
  // Runs the program inside tmux (a server of its own, status line off) in the harness's
  // terminal, so what is checked is what tmux makes of the program's output and what the
  // program makes of tmux's keys. The exit status seen is then tmux's.
  bool via_tmux = false;
};

std::string binary_path();

// Environment entries that keep the user's own COM1VASK_PORT and COM1VASK_PRINTER, and
// their configuration file's profiles, away from a program a test starts (see
// SessionOptions::env). A test of profiles sets XDG_CONFIG_HOME after these.
inline std::vector<std::string> without_user_choices() {
  return {"COM1VASK_PORT", "COM1VASK_PRINTER", "XDG_CONFIG_HOME=/nonexistent/com1vask-e2e"};
}

// What the binary's --help prints (run once, then remembered).
const std::string& help_text();
// Does the binary's --help offer the host option `name` (e.g. "--baud-base")? A test of an
// option asserts it first, so a renamed or removed option fails with that reason.
bool offers_option(std::string_view name);

class Com1vask {
 public:
  explicit Com1vask(Com1vaskOptions options = {});
  ~Com1vask();
  Com1vask(const Com1vask&) = delete;
  Com1vask& operator=(const Com1vask&) = delete;

  Session& term() { return *session_; }
  Screen& screen() { return session_->screen(); }
  PeerPort& peer() { return *peer_; }
  TempDir& dir() { return dir_; }

  // Is the program showing the start-up title and the settings line?
  static bool ready(const Screen& s);

  // Pumps until the newest settings line on the screen reads `line` (see settings_line()).
  testing::AssertionResult wait_settings(std::string_view line, Millis timeout = kWait);

  // Pumps the screen while reading the peer until `expected.size()` further bytes have
  // come, and checks they are exactly `expected`. Bytes beyond them stay for the next call.
  testing::AssertionResult peer_gets(std::string_view expected, Millis timeout = kWait);
  // Everything further the peer gets within `d` (to show that nothing is sent).
  std::string peer_drain(Millis d);

  // Ends the run with ESC and returns the exit status, or fails.
  testing::AssertionResult quit_with_esc(int* wait_status = nullptr);

 private:
  std::string peer_pending_;
  std::string tmux_socket_;  // the tmux server to end, when via_tmux
  TempDir dir_;
  std::unique_ptr<PeerPort> peer_;
  std::unique_ptr<Session> session_;
};

// A run whose child shell (SHF-F12) is /bin/sh with the prompt "child$ ".
Com1vaskOptions with_child_shell(Com1vaskOptions options = {});
// Presses SHF-F12 and waits for that shell's prompt.
testing::AssertionResult enter_child_shell(Com1vask& app);

// The settings line as it reads on the screen for the given texts.
std::string settings_line(std::string_view speed = "38400bps", std::string_view data = "8bit",
                          std::string_view parity = "NONE", std::string_view stop = "1bit",
                          std::string_view echo = "OFF");

// "41 0D 0A", for messages about bytes.
using com1vask::testing::hex_bytes;

inline constexpr std::string_view kTitle = com1vask::testing::data::kTitle;

}  // namespace e2e
