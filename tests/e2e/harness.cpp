/*
 * Runs the program on a pseudo-terminal and lets a test play both the user at the console and the
 * device on the serial line. Session forks the program, and read_some() copies what it prints into
 * a raw byte log and into Screen, a libvterm emulator whose cells the tests inspect. PeerPort
 * holds a second pty whose slave side the program opens as its port. Com1vask ties these to a
 * temporary working directory. Nothing reads in the background: output moves while a Session wait,
 * pump or send runs, so each waiting loop here drains the console to keep the program from
 * blocking on a full pty.
 */
#include "e2e/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace e2e {
namespace detail {
unsigned tty_speed(int fd);  // tty_speed.cpp
}  // namespace detail
namespace {

// Call this straight after the system call that failed, because errno is read here and a later
// call could overwrite it.
[[noreturn]] void fail_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Writes all of `bytes` to a non-blocking descriptor; `wait` runs whenever it takes nothing,
// and a descriptor that takes nothing for kWait fails the test with `stuck`.
void write_all(int fd, std::string_view bytes, const char* what, const char* stuck,
               const std::function<void()>& wait) {
  auto deadline = Clock::now() + kWait;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      // A pty may take part of the data. The view then shrinks to the unsent rest, so the next
      // round goes on where this one stopped and no byte is sent twice.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      fail_errno(what);
    } else {
      if (Clock::now() > deadline) throw std::runtime_error(stuck);
      wait();
    }
  }
}

// The close-on-exec flag keeps the started program from inheriting the harness's end of a pty.
// Non-blocking mode is what lets the read loops below drain until nothing is left instead of
// hanging on the last read.
void set_cloexec_nonblock(int fd) {
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Encodes one code point by its size class. U+3042 takes the three-byte branch: 0xE0 | 0x3 gives
// E3, the middle six bits give 81 and the low six bits give 82.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

Color to_color(const VTermColor& c) {
  Color out;
  // The default flags are tested before the colour type, because a default colour also carries an
  // indexed or RGB value and would otherwise be reported as that colour.
  if ((VTERM_COLOR_IS_DEFAULT_FG(&c)) || (VTERM_COLOR_IS_DEFAULT_BG(&c))) {
    out.kind = Color::Kind::Default;
  } else if (VTERM_COLOR_IS_INDEXED(&c)) {
    out.kind = Color::Kind::Indexed;
    out.index = c.indexed.idx;
  } else {
    out.kind = Color::Kind::Rgb;
    out.r = c.rgb.red;
    out.g = c.rgb.green;
    out.b = c.rgb.blue;
  }
  return out;
}

// Joins the base character and any combining marks of one cell. A blank cell comes back as a
// space, so a row keeps its columns when cells are strung together.
std::string cell_text(const VTermScreenCell& c) {
  std::string s;
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i) {
    if (c.chars[i] == static_cast<std::uint32_t>(-1)) break;  // right half of a wide char
    append_utf8(s, c.chars[i]);
  }
  return s.empty() ? std::string(" ") : s;
}

VTerm* as_vt(void* p) { return static_cast<VTerm*>(p); }

std::string millis_text(Millis d) { return std::to_string(d.count()) + " ms"; }

}  // namespace

// --- Color / Cell ----------------------------------------------------------------------

std::string Color::describe() const {
  switch (kind) {
    case Kind::Default:
      return "default";
    case Kind::Indexed:
      return "index " + std::to_string(index);
    case Kind::Rgb: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "rgb(%u,%u,%u)", r, g, b);
      return buf;
    }
  }
  return "?";
}

std::string Cell::describe() const {
  return "'" + text + "' fg " + fg.describe() + " bg " + bg.describe() + (bold ? " bold" : "") +
         (reverse ? " reverse" : "") + (underline ? " underline" : "");
}

// --- Screen ----------------------------------------------------------------------------

void Screen::VTermDeleter::operator()(void* vt) const { vterm_free(static_cast<VTerm*>(vt)); }

// The callbacks receive this object's address as their user pointer, so a Screen must stay where
// it was built.
Screen::Screen(int rows, int cols) : rows_(rows), cols_(cols), vt_(vterm_new(rows, cols)) {
  VTerm* vt = as_vt(vt_.get());
  // Makes libvterm decode its input as UTF-8; without it the bytes E3 81 82 would not become one
  // character.
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  // libvterm keeps the pointer to this table rather than a copy, so the table is static and
  // outlives each Screen that shares it.
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks cb{};
    cb.sb_pushline = [](int cols, const VTermScreenCell* cells, void* user) {
      return Screen::on_pushline(cols, cells, user);
    };
    cb.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
      return Screen::on_termprop(static_cast<int>(prop), val, user);
    };
    return cb;
  }();
  vterm_screen_set_callbacks(screen, &callbacks, this);
  vterm_output_set_callback(
      vt, [](const char* s, size_t len, void* user) { Screen::on_output(s, len, user); }, this);
  vterm_screen_reset(screen, 1);
}

Screen::~Screen() = default;

// Runs when a line scrolls off the top. The text is saved in scrollback_, which history() puts
// before the visible rows, so a notice that has scrolled away can still be found and counted.
int Screen::on_pushline(int cols, const void* cells_v, void* user) {
  auto* self = static_cast<Screen*>(user);
  const auto* cells = static_cast<const VTermScreenCell*>(cells_v);
  std::string line;
  // Steps by the cell's width, so the right half of a double-width character is not added as an
  // extra space. The minimum step of 1 keeps the loop moving.
  for (int c = 0; c < cols; c += cells[c].width > 1 ? cells[c].width : 1) line += cell_text(cells[c]);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  self->scrollback_.push_back(std::move(line));
  return 1;
}

int Screen::on_termprop(int prop, void* val_v, void* user) {
  auto* self = static_cast<Screen*>(user);
  auto* val = static_cast<VTermValue*>(val_v);
  if (prop == VTERM_PROP_TITLE && val->string != nullptr) self->title_ = val->string;
  return 1;
}

// Carries the terminal's answers to queries from the program, such as a cursor position request.
// They are dropped until on_reply() has set a receiver; Session sends them back as keyboard input.
void Screen::on_output(const char* s, std::size_t len, void* user) {
  auto* self = static_cast<Screen*>(user);
  if (self->reply_) self->reply_(std::string_view(s, len));
}

void Screen::on_reply(std::function<void(std::string_view)> reply) { reply_ = std::move(reply); }

void Screen::feed(std::string_view bytes) {
  if (!bytes.empty()) vterm_input_write(as_vt(vt_.get()), bytes.data(), bytes.size());
}

void Screen::resize(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  vterm_set_size(as_vt(vt_.get()), rows, cols);
}

// Rows and columns count from 1 as on a real console, while libvterm counts from 0, hence the
// subtraction below. A position off the screen throws instead of returning a blank cell that a
// test might accept.
Cell Screen::cell(int r, int c) const {
  if (r < 1 || r > rows_ || c < 1 || c > cols_) {
    throw std::out_of_range("cell (" + std::to_string(r) + "," + std::to_string(c) + ") off the " +
                            std::to_string(rows_) + "x" + std::to_string(cols_) + " screen");
  }
  VTermScreenCell vc{};
  vterm_screen_get_cell(vterm_obtain_screen(as_vt(vt_.get())), VTermPos{r - 1, c - 1}, &vc);
  Cell out;
  out.text = cell_text(vc);
  out.width = vc.width;
  out.fg = to_color(vc.fg);
  out.bg = to_color(vc.bg);
  out.bold = vc.attrs.bold;
  out.underline = vc.attrs.underline != 0;
  out.reverse = vc.attrs.reverse;
  return out;
}

// Both ends are inclusive. A double-width character that starts in column `last` is returned
// whole, and the step by width keeps its right half from adding a space.
std::string Screen::span(int r, int first, int last) const {
  std::string s;
  for (int c = first; c <= last;) {
    Cell cl = cell(r, c);
    s += cl.text;
    c += cl.width > 1 ? cl.width : 1;
  }
  return s;
}

// Trailing blanks are cut, so text that the program ended with spaces compares equal without them.
// The result is UTF-8 bytes: past a multi-byte character, an offset in the string is no longer a
// column.
std::string Screen::row(int r) const {
  std::string s = span(r, 1, cols_);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

CursorPos Screen::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(as_vt(vt_.get())), &pos);
  return {pos.row + 1, pos.col + 1};
}

// Searches from the top and returns the first match, or 0, which is no valid row, when nothing
// matches. Text that wraps onto a second row is not found, because rows are searched one at a
// time.
int Screen::find_row(std::string_view text) const {
  for (int r = 1; r <= rows_; ++r) {
    if (row(r).find(text) != std::string::npos) return r;
  }
  return 0;
}

// Each line ends in a newline, so a caller can search for "\n00042\n" to match a whole line and
// not part of a longer one.
std::string Screen::history() const {
  std::string s;
  for (const auto& line : scrollback_) s += line + "\n";
  for (int r = 1; r <= rows_; ++r) s += row(r) + "\n";
  return s;
}

// The search resumes one byte after each match, so overlapping matches count separately: "aa"
// occurs twice in "aaa". Tests compare the count before and after a key to tell a new notice from
// an old one.
int Screen::count(std::string_view text) const {
  int n = 0;
  std::string h = history();
  for (std::size_t at = h.find(text); at != std::string::npos; at = h.find(text, at + 1)) ++n;
  return n;
}

std::string Screen::dump() const {
  std::ostringstream out;
  CursorPos cur = cursor();
  out << "screen " << rows_ << "x" << cols_ << ", cursor at row " << cur.row << " col " << cur.col
      << ", " << scrollback_.size() << " lines scrolled off\n";
  for (int r = 1; r <= rows_; ++r) {
    char num[16];
    std::snprintf(num, sizeof num, "%2d|", r);
    out << num << row(r) << "\n";
  }
  return out.str();
}

// --- Keys ------------------------------------------------------------------------------

std::string key_bytes(Key k) {
  // These are the xterm sequences. The numbers for F5 to F12 skip 16 and 22, and a shifted key
  // adds ";2" before the tilde, so F9 is 20~ and Shift+F9 is 20;2~.
  switch (k) {
    case Key::F1: return "\x1bOP";
    case Key::F2: return "\x1bOQ";
    case Key::F3: return "\x1bOR";
    case Key::F4: return "\x1bOS";
    case Key::F5: return "\x1b[15~";
    case Key::F6: return "\x1b[17~";
    case Key::F7: return "\x1b[18~";
    case Key::F8: return "\x1b[19~";
    case Key::F9: return "\x1b[20~";
    case Key::F10: return "\x1b[21~";
    case Key::F11: return "\x1b[23~";
    case Key::F12: return "\x1b[24~";
    case Key::ShiftF9: return "\x1b[20;2~";
    case Key::ShiftF10: return "\x1b[21;2~";
    case Key::ShiftF11: return "\x1b[23;2~";
    case Key::ShiftF12: return "\x1b[24;2~";
    case Key::Esc: return "\x1b";
    case Key::Enter: return "\r";
  }
  return {};
}

// --- TempDir ---------------------------------------------------------------------------

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "com1vask-e2e-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so the string must be writable, and path_
  // takes the name after the call.
  if (mkdtemp(templ.data()) == nullptr) fail_errno("mkdtemp");
  path_ = templ;
}

TempDir::~TempDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::optional<std::string> TempDir::read(std::string_view name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  // No value means the file could not be opened, while an empty file gives an empty string, so a
  // test can tell "not created" from "nothing written".
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void TempDir::write(std::string_view name, std::string_view bytes) const {
  // Written aside and renamed into place, so a reader never sees a half-written file.
  std::filesystem::path target = path_ / name;
  std::filesystem::path aside = target;
  aside += ".part";
  {
    // The inner scope closes the stream before the rename, so its buffered bytes are handed over
    // before the file appears under its final name.
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + aside.string());
  }
  std::filesystem::rename(aside, target);
}

// --- PeerPort --------------------------------------------------------------------------

PeerPort::PeerPort(speed_t initial_speed) {
  // The master is the device's end and the slave's name is what the program opens as its port. The
  // harness keeps the slave open too, so the line settings stay readable and the master does not
  // hang up when the program closes the port.
  char name[256] = {};
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) fail_errno("openpty");
  path_ = name;
  set_cloexec_nonblock(master_);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  termios t{};
  tcgetattr(slave_, &t);
  // Raw mode from the start stops the pty from echoing or translating bytes that arrive before the
  // program has set up the line.
  cfmakeraw(&t);
  // The starting speed is part of the check on shut-down: tests read it again after the run to see
  // whether the port got its old settings back.
  cfsetispeed(&t, initial_speed);
  cfsetospeed(&t, initial_speed);
  if (tcsetattr(slave_, TCSANOW, &t) != 0) fail_errno("tcsetattr on the peer");
}

PeerPort::~PeerPort() {
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

void PeerPort::unplug() {
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  // The -1 values stop the destructor from closing the same numbers again, which by then could
  // belong to other files.
  master_ = slave_ = -1;
}

void PeerPort::write(std::string_view bytes) {
  write_all(master_, bytes, "write to the peer", "the program does not read its port", [this] {
    // The hook lets Com1vask drain the console during a long write. Otherwise a program blocked on
    // a full console would stop reading its port, and both sides would wait for each other.
    if (while_waiting_) {
      while_waiting_();
    } else {
      pollfd p{master_, POLLOUT, 0};
      poll(&p, 1, 50);
    }
  });
}

// Takes what is there without waiting and returns just those bytes, while received_ keeps the
// whole stream across calls. An empty pty, an end of file and a read error end the loop alike.
std::string PeerPort::read_now() {
  std::string got;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  received_ += got;
  return got;
}

// `done` sees the bytes gathered by this call, not earlier ones. The result is returned on a
// timeout as well, so the caller must check that it holds what was wanted.
std::string PeerPort::read_until(const std::function<bool(const std::string&)>& done, Millis timeout) {
  auto deadline = Clock::now() + timeout;
  std::string got = read_now();
  while (!done(got)) {
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{master_, POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 50)));
    got += read_now();
  }
  return got;
}

// May return more than n bytes, since each read takes whatever has arrived.
std::string PeerPort::read_n(std::size_t n, Millis timeout) {
  return read_until([n](const std::string& s) { return s.size() >= n; }, timeout);
}

// Both ends of a pty share one set of line settings, so this shows what the program set through
// its own descriptor.
termios PeerPort::line() const {
  termios t{};
  if (tcgetattr(slave_, &t) != 0) fail_errno("tcgetattr on the peer");
  return t;
}

unsigned PeerPort::speed() const { return detail::tty_speed(slave_); }

std::string modes(const termios& t) {
  std::ostringstream s;
  s << std::hex << "iflag " << t.c_iflag << " oflag " << t.c_oflag << " cflag " << t.c_cflag
    << " lflag " << t.c_lflag << " ispeed " << cfgetispeed(&t) << " ospeed " << cfgetospeed(&t) << " cc";
  // The cast prints each control character as a number; cc_t is a character type and would
  // otherwise go out as a raw byte. The stream is still in hexadecimal here.
  for (cc_t c : t.c_cc) s << ' ' << static_cast<int>(c);
  return s.str();
}

// Returns the fields after the command name, so index 0 is the process state and index 1 the
// parent's id. The result is empty when the process is gone.
std::vector<std::string> proc_stat(pid_t pid) {
  // One line; getline, unlike a streambuf iterator, does not throw when the process ends
  // while it is read (ESRCH).
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  std::vector<std::string> fields;
  // Searching from the right matters: in "12 (a) b) S 1" the last parenthesis closes the name,
  // which leaves S and 1 as the fields.
  const std::size_t close = text.rfind(')');  // the command name may hold spaces and ')'
  if (close == std::string::npos) return fields;
  std::istringstream words(text.substr(close + 1));
  for (std::string w; words >> w;) fields.push_back(w);
  return fields;
}

// Gives the line in the usual short form: 38400 bit/s with CS8, no parity and no CSTOPB reads
// "38400 8N1", and CS7 with PARENB and PARODD at 9600 reads "9600 7O1".
std::string PeerPort::describe_line() const {
  termios t = line();
  int bits = 5;
  switch (t.c_cflag & CSIZE) {
    case CS6: bits = 6; break;
    case CS7: bits = 7; break;
    case CS8: bits = 8; break;
    default: break;
  }
  char parity = 'N';
  if (t.c_cflag & PARENB) {
    // CMSPAR turns the parity bit into a fixed one, so PARODD then chooses between mark and space
    // instead of odd and even.
    if (t.c_cflag & CMSPAR) parity = (t.c_cflag & PARODD) ? 'M' : 'S';
    else parity = (t.c_cflag & PARODD) ? 'O' : 'E';
  }
  return std::to_string(speed()) + " " + std::to_string(bits) + parity +
         ((t.c_cflag & CSTOPB) ? "2" : "1");
}

// --- Session ---------------------------------------------------------------------------

Session::Session(std::vector<std::string> argv, SessionOptions options)
    : options_(std::move(options)), screen_(options_.rows, options_.cols) {
  // The size goes to openpty, so the pty has it before the program starts and it matches the
  // emulator's rows and columns from the first byte.
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(options_.rows);
  ws.ws_col = static_cast<unsigned short>(options_.cols);
  if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) fail_errno("openpty");
  set_cloexec_nonblock(master_);
  // The harness holds the slave for the whole run. That lets console_mode() read the terminal
  // after the program has exited, and the master does not hang up while last output is still
  // waiting.
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // A freshly made pty is in the usual cooked mode; the program must hand it back so.
  tcgetattr(slave_, &initial_mode_);

  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  // "NAME=VALUE" sets a variable, a bare "NAME" removes it.
  auto set_env = [&env_strings](const std::string& kv) {
    // Without an equals sign, find returns npos and the whole string is the name.
    std::string name = kv.substr(0, kv.find('='));
    // Comparing with the equals sign included keeps TERM from removing TERMINFO. Old entries go
    // before the new one is added, because a duplicate would leave it open which value the program
    // sees.
    std::erase_if(env_strings, [&name](const std::string& s) {
      return s.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (kv.find('=') != std::string::npos) env_strings.push_back(kv);
  };
  set_env("TERM=" + options_.term);
  set_env("LANG=" + options_.lang);
  // LC_ALL outranks LANG and the other LC_ variables, so one inherited from the developer's shell
  // would override the test's language if it were not set as well.
  set_env("LC_ALL=" + options_.lang);
  set_env("COLUMNS=" + std::to_string(options_.cols));
  set_env("LINES=" + std::to_string(options_.rows));
  // Applied last, so a test can replace or remove any of the settings above.
  for (const auto& kv : options_.env) set_env(kv);

  // The pointer arrays refer into argv and env_strings, which must not change from here to execve.
  // Building them before the fork leaves the child with little more than system calls to make.
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<char*> cenv;
  for (auto& e : env_strings) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  std::string cwd = options_.cwd.string();
  int err = -1;
  if (!options_.stderr_file.empty()) {
    err = ::open(options_.stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0) fail_errno("open the standard error file");
  }

  pid_ = fork();
  if (pid_ < 0) fail_errno("fork");
  if (pid_ == 0) {
    // Child: a new session with the pty as its controlling terminal on 0, 1 and 2.
    setsid();
    // Taking the terminal needs a session leader that has none yet, so this must follow setsid.
    // Having a controlling terminal is what lets a hang-up reach the program as SIGHUP.
    ioctl(slave_, TIOCSCTTY, 0);
    dup2(slave_, 0);
    dup2(slave_, 1);
    // The duplicates on 0, 1 and 2 do not carry close-on-exec, so they survive into the program
    // while the descriptors they were made from are closed.
    dup2(err >= 0 ? err : slave_, 2);
    // Status 126 marks a working directory that could not be entered and 127 a program that could
    // not be started. _exit ends the copy without running the test process's exit handlers or
    // flushing its buffers twice.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    // As a terminal starts its program: every signal at its default and none blocked, also
    // when the tests themselves run as a background job that ignores SIGINT and SIGQUIT.
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // execve does not search PATH, and a relative argv[0] is resolved in the directory entered
    // above.
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  if (err >= 0) close(err);
  screen_.on_reply([this](std::string_view reply) { send(reply); });
}

Session::~Session() {
  kill_all();
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
}

// Ends whatever is left of the run and reaps the child, so no process outlives its test. A second
// call does no harm, because status_ records that the child has been waited for.
void Session::kill_all() {
  if (pid_ <= 0) return;
  // The child leads its own session; a child shell may have made its own process group
  // inside it, so every process of the session is killed, not only the group.
  std::vector<pid_t> members;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      pid_t p = static_cast<pid_t>(std::atoi(e->d_name));
      // Names in /proc that are not process ids convert to 0 and are skipped.
      if (p <= 0) continue;
      if (getsid(p) == pid_) members.push_back(p);
    }
    closedir(d);
  }
  for (pid_t p : members) kill(p, SIGKILL);
  if (!status_) {
    // Signals the child directly as well, since it may not have reached setsid yet and would then
    // be absent from the list above.
    kill(pid_, SIGKILL);
    int st = 0;
    // SIGKILL cannot be ignored; the wait ends at once.
    if (waitpid(pid_, &st, 0) == pid_) status_ = st;
  }
}

void Session::send(std::string_view bytes) {
  // While the terminal is full, let the child's output drain so it can go on reading keys.
  write_all(master_, bytes, "write to the console", "the program does not read its keyboard",
            [this] { read_some(Millis{20}); });
}

void Session::resize(int rows, int cols) {
  read_some(Millis{0});  // what was written for the old size is drawn at the old size
  screen_.resize(rows, cols);
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  if (ioctl(master_, TIOCSWINSZ, &ws) != 0) fail_errno("TIOCSWINSZ");
}

void Session::press_esc() {
  send("\x1b");
  // The pause keeps the next key apart from the ESC. Sent straight after it, the characters OP
  // would make the same bytes as F1.
  pump(Millis{150});
}

void Session::hang_up() {
  // Output still waiting in the pty is read first, because closing the master discards it.
  read_some(Millis{0});
  // The harness's own slave descriptor would keep the line up; both ends go.
  if (slave_ >= 0) close(slave_);
  slave_ = -1;
  if (master_ >= 0) close(master_);
  // From here read_some() just sleeps, so wait_exit() still works, while send() and console_mode()
  // fail with an exception.
  master_ = -1;
}

bool Session::read_some(Millis timeout) {
  if (master_ < 0) {
    // Sleeps for the time asked, so loops that call this after a hang-up do not spin.
    poll(nullptr, 0, static_cast<int>(timeout.count()));
    return false;
  }
  pollfd p{master_, POLLIN, 0};
  int r = poll(&p, 1, static_cast<int>(timeout.count()));
  if (r <= 0) return false;
  char buf[8192];
  bool any = false;
  // Only the poll waits; after it the loop drains what is there. The same bytes go to output_, for
  // checks on exactly what was sent, and to the emulator, for checks on what is seen.
  for (;;) {
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) break;
    any = true;
    output_.append(buf, static_cast<std::size_t>(n));
    screen_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  return any;
}

// Keeps reading for the whole time given, however quiet the program is. The last read takes what
// came in at the end and makes a zero duration one read without waiting.
void Session::pump(Millis d) {
  auto deadline = Clock::now() + d;
  for (;;) {
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0) break;
    read_some(std::min(left, Millis{50}));
  }
  read_some(Millis{0});
}

testing::AssertionResult Session::wait_for(const std::function<bool(const Screen&)>& pred,
                                           std::string_view what, Millis timeout) {
  auto deadline = Clock::now() + timeout;
  read_some(Millis{0});
  // The test runs again after the last read and before the deadline is looked at, so output that
  // arrives in the final slice still counts.
  while (!pred(screen_)) {
    auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0) {
      return testing::AssertionFailure() << "waited " << millis_text(timeout) << " for " << what
                                         << "\n" << dump();
    }
    read_some(std::min(left, Millis{50}));
  }
  return testing::AssertionSuccess();
}

// Succeeds at once when the text is already there. To wait for a repeat, compare count() before
// and after.
testing::AssertionResult Session::wait_for_text(std::string_view text, Millis timeout) {
  std::string t(text);
  return wait_for([t](const Screen& s) { return s.contains(t); }, "\"" + t + "\" on the screen",
                  timeout);
}

testing::AssertionResult Session::wait_cursor(CursorPos at, Millis timeout) {
  return wait_for([at](const Screen& s) { return s.cursor() == at; },
                  "the cursor at row " + std::to_string(at.row) + " col " + std::to_string(at.col), timeout);
}

// For conditions outside the screen, such as a file's contents or bytes at the peer. The console
// is read between tries so that the program can go on working toward the condition.
testing::AssertionResult Session::wait_until(const std::function<bool()>& cond,
                                             std::string_view what, Millis timeout) {
  auto deadline = Clock::now() + timeout;
  while (!cond()) {
    if (Clock::now() > deadline) {
      return testing::AssertionFailure() << "waited " << millis_text(timeout) << " for " << what
                                         << "\n" << dump();
    }
    read_some(Millis{10});
  }
  return testing::AssertionSuccess();
}

void Session::settle(Millis quiet, Millis timeout) {
  auto deadline = Clock::now() + timeout;
  auto last = Clock::now();
  while (Clock::now() < deadline) {
    // Each arrival restarts the quiet period. Reaching the timeout returns just as silently as
    // going quiet, so this is a pause and not a check.
    if (read_some(Millis{20})) last = Clock::now();
    else if (Clock::now() - last >= quiet) return;
  }
}

void Session::send_signal(int sig) {
  // Once the child has been reaped its number may belong to another process, so no signal is sent
  // after status_ is set.
  if (pid_ > 0 && !status_) kill(pid_, sig);
}

std::optional<int> Session::wait_exit(Millis timeout) {
  auto deadline = Clock::now() + timeout;
  while (!status_) {
    int st = 0;
    // Polls instead of blocking, because a program stuck on a full console could not exit unless
    // its output was read meanwhile.
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = st;
      break;
    }
    if (Clock::now() > deadline) return std::nullopt;
    read_some(Millis{20});
  }
  read_some(Millis{0});
  // This is the raw wait status, to be taken apart with WIFEXITED and its relatives. No value
  // means the program still ran at the deadline; later calls return the stored status at once.
  return status_;
}

termios Session::console_mode() const {
  termios t{};
  if (tcgetattr(slave_, &t) != 0) fail_errno("tcgetattr on the console");
  return t;
}

std::string Session::dump() const {
  std::string s = screen_.dump();
  if (status_) s += "(the program has exited, wait status " + std::to_string(*status_) + ")\n";
  return s;
}

// --- Com1vask --------------------------------------------------------------------------

std::string binary_path() {
  // The environment variable wins over the path set at build time, so the same tests can be
  // pointed at another binary.
  if (const char* p = std::getenv("COM1VASK_E2E_BINARY")) return p;
#ifdef COM1VASK_BINARY
  return COM1VASK_BINARY;
#else
  return "com1vask";
#endif
}

const std::string& help_text() {
  // The program is run for its help once per test process, and later calls reuse the text. It is
  // raw terminal output, so its lines end in CR LF.
  static const std::string text = [] {
    SessionOptions so;
    so.env = without_user_choices();
    Session s({binary_path(), "--help"}, so);
    s.wait_exit();
    return s.output();
  }();
  return text;
}

bool offers_option(std::string_view name) {
  const std::string& h = help_text();
  for (std::size_t at = h.find(name); at != std::string::npos; at = h.find(name, at + 1)) {
    std::size_t end = at + name.size();
    // The name must end here: in "--printer-status" the search for "--printer" meets a hyphen and
    // moves on. CR is accepted because of the line ends in the terminal output.
    if (end >= h.size() || h[end] == ' ' || h[end] == ',' || h[end] == '=' || h[end] == '\r') return true;
  }
  return false;
}

Com1vaskOptions with_child_shell(Com1vaskOptions options) {
  options.env.push_back("SHELL=/bin/sh");
  // A fixed prompt gives enter_child_shell() something to wait for, whatever the developer's own
  // shell shows.
  options.env.push_back("PS1=child$ ");
  return options;
}

testing::AssertionResult enter_child_shell(Com1vask& app) {
  app.term().press(Key::ShiftF12);
  // Seeing the prompt means the shell has started, so what the test types next goes to it.
  return app.term().wait_for_text("child$");
}

std::string settings_line(std::string_view speed, std::string_view data, std::string_view parity,
                          std::string_view stop, std::string_view echo) {
  return com1vask::testing::data::settings_text(speed, data, parity, stop, echo);
}

// Decides from the screen whether start-up is over: the title must be there with a complete
// settings line below it. The first settings row under the title settles the answer.
bool Com1vask::ready(const Screen& s) {
  int title = s.find_row(kTitle);
  if (title == 0) return false;
  // The whole settings line: output may arrive in pieces.
  for (int r = title + 1; r <= s.rows(); ++r) {
    std::string row = s.row(r);
    // The prefix is 12 characters long, so a row that has just reached the colon fails and
    // wait_for() tries again once more has arrived.
    if (row.rfind(" ---  speed:", 0) == 0) return row.size() > 12 && row.ends_with("  ---");
  }
  return false;
}

Com1vask::Com1vask(Com1vaskOptions options) {
  // Written before the program starts, so it finds an existing log or printer status file from its
  // first step.
  for (const auto& [name, bytes] : options.files) dir_.write(name, bytes);
  std::vector<std::string> argv{binary_path()};
  if (options.peer) {
    peer_ = std::make_unique<PeerPort>();
    argv.push_back("--port");
    argv.push_back(peer_->path());
  }
  argv.insert(argv.end(), options.host_args.begin(), options.host_args.end());
  // Ends the options, so a test argument that begins with a hyphen is still taken as an argument.
  if (!options.args.empty()) argv.push_back("--");
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  if (options.via_tmux) {
    static int servers = 0;
    // The process id and the counter give each test its own tmux server, also when several test
    // programs run at once.
    tmux_socket_ = "com1vask-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++servers);
    // Without the status line the program gets the full height. The 50 ms escape time is shorter
    // than the pause in press_esc(), so tmux passes a lone ESC on before the next key.
    dir_.write(".tmux.conf", "set -g status off\nset -g escape-time 50\n");
    std::vector<std::string> t{"/usr/bin/tmux", "-L", tmux_socket_, "-f", (dir_ / ".tmux.conf").string(),
                               "new-session", "-x", std::to_string(options.cols), "-y",
                               std::to_string(options.rows), "-c", dir_.path().string()};
    // The program's own command line becomes the command that tmux runs, so it must be appended
    // before argv is replaced.
    t.insert(t.end(), argv.begin(), argv.end());
    argv = std::move(t);
  }
  SessionOptions so;
  so.rows = options.rows;
  so.cols = options.cols;
  // Files the program creates by relative name land in the temporary directory, where dir().read()
  // finds them.
  so.cwd = dir_.path();
  // The user's own choices of port and printer are not the test's.
  so.env = without_user_choices();
  so.env.insert(so.env.end(), options.env.begin(), options.env.end());
  // A tmux of the test's own, even when the tests themselves run inside tmux.
  if (options.via_tmux) so.env.push_back("TMUX");
  so.lang = options.lang;
  session_ = std::make_unique<Session>(std::move(argv), so);
  // Set after session_ exists, because the hook uses it. It keeps the console drained while a test
  // writes a long stream to the port.
  if (peer_) peer_->while_waiting([this] { session_->pump(Millis{10}); });
  if (options.wait_ready) {
    auto r = session_->wait_for(ready, "the title and the settings line");
    // A constructor cannot return an assertion result, so a failed start is recorded as a test
    // failure and the test body still runs.
    if (!r) ADD_FAILURE() << r.message();
  }
}

Com1vask::~Com1vask() {
  if (!tmux_socket_.empty()) {
    // The server left its client's session when it started; it is ended by name.
    std::string cmd = "/usr/bin/tmux -L " + tmux_socket_ + " kill-server >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      // Already gone with its last session.
    }
    // tmux leaves its socket behind; it is this test's to remove.
    const char* base = std::getenv("TMUX_TMPDIR");
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(base != nullptr && *base != '\0' ? base : "/tmp") /
                                ("tmux-" + std::to_string(getuid())) / tmux_socket_,
                            ec);
  }
}

testing::AssertionResult Com1vask::wait_settings(std::string_view line, Millis timeout) {
  std::string want(line);
  return session_->wait_for(
      [want](const Screen& s) {
        // The newest settings line is the lowest one on the screen.
        for (int r = s.rows(); r >= 1; --r) {
          std::string row = s.row(r);
          // The lowest settings row decides alone: an older line further up that matches does not
          // pass while the newest one differs.
          if (row.rfind(" ---  speed:", 0) == 0) return row == want;
        }
        return false;
      },
      "the settings line \"" + want + "\"", timeout);
}

// Checks the device's stream in order. With "kab" waiting, expecting "k" succeeds and leaves "ab"
// for the next call. The bytes compared are used up on a mismatch too, and the object must have
// been built with a peer.
testing::AssertionResult Com1vask::peer_gets(std::string_view expected, Millis timeout) {
  auto arrived = session_->wait_until(
      [&] {
        peer_pending_ += peer_->read_now();
        return peer_pending_.size() >= expected.size();
      },
      std::to_string(expected.size()) + " bytes at the peer", timeout);
  std::string got = peer_pending_.substr(0, expected.size());
  peer_pending_.erase(0, got.size());
  if (got == expected) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "the peer got [" << hex_bytes(got) << "], expected ["
                                     << hex_bytes(expected) << "]"
                                     << (arrived ? "" : " (it stopped arriving)") << "\n"
                                     << session_->dump();
}

// Runs for the full time, then returns and clears what has arrived, including bytes that earlier
// peer_gets() calls left over. An empty result shows that nothing was sent during that time.
std::string Com1vask::peer_drain(Millis d) {
  auto deadline = Clock::now() + d;
  while (Clock::now() < deadline) {
    session_->pump(Millis{20});
    peer_pending_ += peer_->read_now();
  }
  std::string all;
  all.swap(peer_pending_);
  return all;
}

testing::AssertionResult Com1vask::quit_with_esc(int* wait_status) {
  session_->press_esc();
  auto st = session_->wait_exit();
  if (!st) return testing::AssertionFailure() << "ESC did not end the run\n" << session_->dump();
  // Stored before the check below, so the caller gets the status even when the run ended badly; on
  // a timeout it is left untouched.
  if (wait_status != nullptr) *wait_status = *st;
  // Death by a signal fails here as well as a non-zero exit code.
  if (!WIFEXITED(*st) || WEXITSTATUS(*st) != 0) {
    return testing::AssertionFailure() << "the run ended with wait status " << *st
                                       << " after ESC\n" << session_->dump();
  }
  return testing::AssertionSuccess();
}

}  // namespace e2e
