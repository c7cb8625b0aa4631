// The far ends of network serial ports for the end-to-end tests, all on 127.0.0.1:
// ser2net started with a configuration file of the test's own in front of a device the
// test owns, and a small COM port control server in the test itself for what ser2net
// cannot show (a refusal, the control commands as they arrive, injected line states).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.h"

namespace e2e {

// A TCP port on 127.0.0.1 that nothing listens on now.
int free_port();
// Whether something listens on 127.0.0.1:port (from /proc/net/tcp).
bool listening(int port);

class Ser2net {
 public:
  // ser2net -n -d -u -c FILE, FILE written in `dir`: an RFC 2217 accepter and a raw TCP
  // accepter on ports of their own, both in front of `device`. Started at once; waits
  // (bounded) until both listen.
  Ser2net(const TempDir& dir, std::string device);
  ~Ser2net();
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;

  std::string rfc2217_url() const { return "rfc2217://127.0.0.1:" + std::to_string(rfc2217_port_); }
  std::string tcp_url() const { return "tcp://127.0.0.1:" + std::to_string(tcp_port_); }
  // Ends it (SIGTERM, then SIGKILL after a bounded wait).
  void stop();
  // Starts it again with the same file and ports.
  testing::AssertionResult start();

 private:
  std::string config_;
  std::string log_;
  int rfc2217_port_ = 0;
  int tcp_port_ = 0;
  pid_t pid_ = -1;
};

// The client's side of a COM port control connection as the in-test server saw it.
struct ClientStream {
  std::string data;                   // data bytes, IAC undoubled
  std::vector<std::string> commands;  // COM-PORT-OPTION payloads, command byte first
};

// A COM port control server: agrees to BINARY and SUPPRESS-GO-AHEAD both ways, and to
// COM-PORT-OPTION unless told to refuse it; answers nothing else. Driven from the test's
// own thread: every wait pumps the Session so the program's screen is read meanwhile.
class ComPortServer {
 public:
  explicit ComPortServer(bool refuse_com_port = false);
  ~ComPortServer();
  ComPortServer(const ComPortServer&) = delete;
  ComPortServer& operator=(const ComPortServer&) = delete;

  std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  // Accepts the connection (the program connects at its start-up).
  testing::AssertionResult accept(Session& term, Millis timeout = kWait);
  // Waits until a command with this payload has come; each one counts once.
  testing::AssertionResult wait_command(Session& term, std::string_view payload, Millis timeout = kWait);
  // Waits until `n` data bytes have come; returns them (and drops them from the stream).
  std::string wait_data(Session& term, std::size_t n, Millis timeout = kWait);
  // Waits until `text` is on the screen, answering the client meanwhile.
  testing::AssertionResult wait_for_text(Session& term, std::string_view text, Millis timeout = kWait);
  // Writes raw bytes to the client (Telnet already encoded).
  void write(std::string_view bytes);
  const ClientStream& stream() const { return stream_; }

 private:
  void read_some();
  void parse(unsigned char c);

  bool refuse_;
  int listener_ = -1;
  int peer_ = -1;
  int port_ = 0;
  ClientStream stream_;
  std::size_t commands_seen_ = 0;
  enum class State { data, iac, verb, sb, sb_iac } state_ = State::data;
  unsigned char verb_ = 0;
  std::string sb_;
};

// IAC SB COM-PORT-OPTION payload IAC SE, IAC in the payload doubled.
std::string com_port_command(std::string_view payload);

}  // namespace e2e

namespace e2e {

// A pseudo-terminal reached through a symlink the test owns, that can be unplugged (both
// ends closed, the symlink removed) and plugged in again at the same path, as a USB
// adapter is.
class PluggablePty {
 public:
  explicit PluggablePty(std::string link_path);
  ~PluggablePty();
  PluggablePty(const PluggablePty&) = delete;
  PluggablePty& operator=(const PluggablePty&) = delete;

  const std::string& path() const { return link_; }
  void plug();
  void unplug();
  std::string read_now();
  void write(std::string_view bytes);
  unsigned speed() const;

 private:
  std::string link_;
  int master_ = -1;
  int slave_ = -1;
};

}  // namespace e2e
