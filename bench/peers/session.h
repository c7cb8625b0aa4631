// One run of one terminal: the terminal in a pseudo-terminal whose master is its screen and
// keyboard, talking to a second pseudo-terminal whose master this harness plays as the
// device. Nothing sits between the device's writes and the terminal's reads.
#pragma once

#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "proc_stat.h"

namespace peer_bench {

enum class Kind { com1vask, picocom, tio, minicom };

struct Terminal {
  std::string label;   // as the tables name it
  std::string binary;  // absolute path
  Kind kind = Kind::picocom;
  bool knows_pace = false;  // com1vask: the build has --pace
  bool is_com1vask() const { return kind == Kind::com1vask; }
};

// A byte no terminal's own output contains: the harness times it.
constexpr char kProbe = '~';

struct Setup {
  long rate = 0;             // bit/s asked of the terminal; 0: its default settings
  bool time_start = false;   // write probes from the start and time the first one shown
  std::vector<std::string> extra;  // more arguments for com1vask
};

struct StartFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Session {
 public:
  Session(const Terminal& t, const Setup& setup);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  pid_t pid() const { return pid_; }
  int device() const { return dev_; }
  int screen() const { return screen_; }
  const Terminal& terminal() const { return term_; }
  // From the fork to the first probe on the screen (Setup::time_start), else none.
  std::optional<Nanos> startup() const { return startup_; }

  // Reads the screen for up to `wait`; returns what came.
  std::string drain(Nanos wait);
  // Reads until the screen has been quiet for `quiet`, at most `limit`.
  void settle(Nanos quiet, Nanos limit);
  void type(std::string_view keys);
  void log_on();    // com1vask's F12; the peers log from the start
  void hex_view();  // com1vask's F2

  // Waits for the terminal to end, reading the screen; how long it took, or none.
  std::optional<Nanos> wait_exit(Nanos limit);
  // The terminal's quit keys, then the wait; false when it did not end within 3 s.
  bool quit();
  void signal(int sig);
  bool running() { return !wait_exit(0).has_value(); }
  // What the log holds, without line ends (com1vask's text log breaks lines itself).
  std::string log_bytes() const;

 private:
  void start(const Setup& setup);
  void time_first_byte();

  Terminal term_;
  std::string dir_;
  std::string port_;
  pid_t pid_ = -1;
  int dev_ = -1;
  int port_fd_ = -1;  // the device pty's terminal side, kept open so the pair lives on
  int screen_ = -1;
  std::optional<Nanos> startup_;
  bool screen_closed_ = false;  // the terminal let go of its screen
};

const char* quit_keys(Kind k);

}  // namespace peer_bench
