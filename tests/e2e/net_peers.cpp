/*
 * Gives the tests three far ends for a serial port: a ser2net child process, an in-process Telnet
 * server for COM port control, and a pseudo-terminal behind a symlink. The in-process server has
 * no thread of its own. It reads its socket only inside the conditions its wait methods hand to
 * Session::wait_until, so negotiation advances only while a test waits. Received bytes pass
 * through one state machine, which stores data and commands in stream_ and answers option requests
 * on the spot. accept() has to succeed before any of the other exchanges can work.
 */
#include "e2e/net_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {
namespace {

constexpr unsigned char kIac = 255, kSb = 250, kSe = 240, kWill = 251, kWont = 252, kDo = 253, kDont = 254;
constexpr unsigned char kComPort = 44;

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  return a;
}

}  // namespace

// Binds port 0 so that the kernel picks the number, then reads it back with getsockname. On
// failure it records a test failure and returns 0.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ADD_FAILURE() << "cannot bind a port: " << std::strerror(errno);
    if (fd >= 0) close(fd);
    return 0;
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Looks in the kernel's table instead of connecting, so the server under test sees no stray
// connection. The table prints the address as a little-endian hex word and the port as plain hex:
// port 8080 is looked up as 0100007F:1F90. State 0A is LISTEN.
bool listening(int port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  char want[16];
  std::snprintf(want, sizeof want, "0100007F:%04X", port);
  while (std::getline(tcp, line)) {
    std::istringstream words(line);
    std::string slot, local, remote, state;
    words >> slot >> local >> remote >> state;
    if (local == want && state == "0A") return true;
  }
  return false;
}

// --- ser2net -------------------------------------------------------------------------

Ser2net::Ser2net(const TempDir& dir, std::string device)
    : config_((dir / "ser2net.yaml").string()), log_((dir / "ser2net.log").string()) {
  // Chosen once, here and not in start(), so the URLs stay valid across stop() and start().
  rfc2217_port_ = free_port();
  tcp_port_ = free_port();
  std::ofstream f(config_);
  f << "connection: &rfc2217\n"
    << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfc2217_port_ << "\n"
    << "  connector: serialdev," << device << ",9600n81,local\n"
    << "connection: &raw\n"
    << "  accepter: tcp,127.0.0.1," << tcp_port_ << "\n"
    << "  connector: serialdev," << device << ",9600n81,local\n";
  // Flushes the configuration to disk before the child is started to read it.
  f.close();
  if (auto r = start(); !r) ADD_FAILURE() << r.message();
}

Ser2net::~Ser2net() { stop(); }

// Polls every 20 ms until both ports listen. Each pass also checks whether the child has ended, so
// a failed exec is reported at once with the log's text rather than after the full wait. On a
// timeout pid_ is kept, so stop() can still end the child.
testing::AssertionResult Ser2net::start() {
  pid_ = fork();
  if (pid_ < 0) return testing::AssertionFailure() << "fork: " << std::strerror(errno);
  if (pid_ == 0) {
    // A process group of its own keeps a Ctrl-C meant for the tests from reaching the child
    // directly.
    setpgid(0, 0);
    int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    execlp("ser2net", "ser2net", "-n", "-d", "-u", "-c", config_.c_str(), static_cast<char*>(nullptr));
    // _exit skips the exit handlers and stdio buffers the child inherited from the test process.
    _exit(127);
  }
  const auto end = Clock::now() + kWait;
  while (!(listening(rfc2217_port_) && listening(tcp_port_))) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is already reaped, so stop() must not signal this number again.
      pid_ = -1;
      std::ifstream log(log_);
      std::stringstream text;
      text << log.rdbuf();
      return testing::AssertionFailure() << "ser2net ended at its start (is it installed?): " << text.str();
    }
    if (Clock::now() > end) return testing::AssertionFailure() << "ser2net does not listen";
    std::this_thread::sleep_for(Millis{20});
  }
  return testing::AssertionSuccess();
}

// Does nothing when no child is running, so it can be called again before the destructor does. The
// guard also matters because kill with -1 would signal every process it may.
void Ser2net::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto end = Clock::now() + Millis{3000};
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(Millis{10});
  }
  pid_ = -1;
}

// --- The in-test server ----------------------------------------------------------------

std::string com_port_command(std::string_view payload) {
  // The payload 01 FF becomes FF FA 2C 01 FF FF FF F0: the doubled FF is data, the last two bytes
  // end the command.
  std::string out{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kComPort)};
  for (char c : payload) {
    out += c;
    if (static_cast<unsigned char>(c) == kIac) out += c;
  }
  out += static_cast<char>(kIac);
  out += static_cast<char>(kSe);
  return out;
}

ComPortServer::ComPortServer(bool refuse_com_port) : refuse_(refuse_com_port) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 4) != 0)
    ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
  socklen_t len = sizeof a;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

ComPortServer::~ComPortServer() {
  if (peer_ >= 0) close(peer_);
  if (listener_ >= 0) close(listener_);
}

// The poll has a zero timeout so that the condition never blocks and the session keeps being
// pumped. A client may connect before this call, as the listen backlog holds it.
testing::AssertionResult ComPortServer::accept(Session& term, Millis timeout) {
  return term.wait_until(
      [&] {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 0) != 1) return false;
        peer_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        return peer_ >= 0;
      },
      "the program's connection", timeout);
}

// Repeats after partial sends, and waits for room when the socket is full. MSG_NOSIGNAL turns a
// closed connection into a recorded failure instead of a SIGPIPE that would end the test process.
void ComPortServer::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{peer_, POLLOUT, 0};
      poll(&p, 1, 50);
      continue;
    }
    if (n <= 0) {
      ADD_FAILURE() << "cannot write to the program: " << std::strerror(errno);
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ComPortServer::read_some() {
  if (peer_ < 0) return;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(peer_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
    for (ssize_t i = 0; i < n; ++i) parse(static_cast<unsigned char>(buffer[i]));
}

// Takes one byte at a time and keeps its state between calls, so a sequence split across reads is
// still understood.
void ComPortServer::parse(unsigned char c) {
  auto answer = [&](unsigned char verb, unsigned char option) {
    const char bytes[] = {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
    write(std::string_view(bytes, 3));
  };
  switch (state_) {
    case State::data:
      if (c == kIac) state_ = State::iac;
      else stream_.data += static_cast<char>(c);
      return;
    case State::iac:
      if (c == kIac) {
        stream_.data += static_cast<char>(c);
        state_ = State::data;
      } else if (c >= kWill && c <= kDont) {
        // 251 to 254 are WILL, WONT, DO and DONT; the option byte follows.
        verb_ = c;
        state_ = State::verb;
      } else if (c == kSb) {
        sb_.clear();
        state_ = State::sb;
      } else {
        // Other two-byte commands, such as NOP, are dropped.
        state_ = State::data;
      }
      return;
    case State::verb: {
      state_ = State::data;
      // 0 is BINARY and 3 is SUPPRESS-GO-AHEAD. With refuse_ set, DO 44 is answered WONT 44. WONT
      // and DONT get no answer.
      const bool ok = c == 0 || c == 3 || (c == kComPort && !refuse_);
      if (verb_ == kWill) answer(ok ? kDo : kDont, c);
      else if (verb_ == kDo) answer(ok ? kWill : kWont, c);
      return;
    }
    case State::sb:
      if (c == kIac) state_ = State::sb_iac;
      else sb_ += static_cast<char>(c);
      return;
    case State::sb_iac:
      if (c == kIac) {
        sb_ += static_cast<char>(c);
        state_ = State::sb;
        return;
      }
      state_ = State::data;
      // The option byte is stripped: 2C 01 00 00 25 80 is stored as 01 00 00 25 80.
      // Subnegotiations of other options are dropped.
      if (!sb_.empty() && static_cast<unsigned char>(sb_[0]) == kComPort) stream_.commands.push_back(sb_.substr(1));
      return;
  }
}

// A match also passes over everything before it, so waits must follow the order of arrival. With
// A, B, C received, waiting for B leaves only C to be matched; a later wait for A needs a new A.
testing::AssertionResult ComPortServer::wait_command(Session& term, std::string_view payload, Millis timeout) {
  auto r = term.wait_until(
      [&] {
        read_some();
        for (std::size_t i = commands_seen_; i < stream_.commands.size(); ++i) {
          if (stream_.commands[i] == payload) {
            commands_seen_ = i + 1;
            return true;
          }
        }
        return false;
      },
      "the command " + hex_bytes(payload), timeout);
  if (!r) {
    r << "\ncommands since the last one matched:";
    for (std::size_t i = commands_seen_; i < stream_.commands.size(); ++i) r << " [" << hex_bytes(stream_.commands[i]) << "]";
  }
  return r;
}

testing::AssertionResult ComPortServer::wait_for_text(Session& term, std::string_view text, Millis timeout) {
  const std::string t(text);
  auto r = term.wait_until(
      [&] {
        read_some();
        return term.screen().contains(t);
      },
      "\"" + t + "\" on the screen", timeout);
  if (!r) r << "\n" << term.screen().dump();
  return r;
}

// Returns at most n bytes and leaves the rest for the next call: with 5 received and n = 3, 2
// remain. On a timeout it records a failure and returns what has come.
std::string ComPortServer::wait_data(Session& term, std::size_t n, Millis timeout) {
  auto r = term.wait_until(
      [&] {
        read_some();
        return stream_.data.size() >= n;
      },
      std::to_string(n) + " data bytes", timeout);
  if (!r) ADD_FAILURE() << r.message();
  std::string got = stream_.data.substr(0, std::min(n, stream_.data.size()));
  stream_.data.erase(0, got.size());
  return got;
}

}  // namespace e2e

#include <pty.h>
#include <termios.h>

#include <filesystem>

namespace e2e {
namespace detail {
unsigned tty_speed(int fd);  // tty_speed.cpp
}  // namespace detail

PluggablePty::PluggablePty(std::string link_path) : link_(std::move(link_path)) { plug(); }

PluggablePty::~PluggablePty() { unplug(); }

// Unplugs first, so a repeated call replaces the old pair. The symlink is made last, so the path
// never leads to a terminal that is not yet raw; until then the line discipline would echo and
// translate bytes.
void PluggablePty::plug() {
  unplug();
  char name[256] = {};
  if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty: " << std::strerror(errno);
    return;
  }
  // Child processes must not inherit these ends, or closing them in unplug() would not hang up the
  // terminal.
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // Lets read_now() stop when nothing is waiting instead of blocking.
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  termios t{};
  tcgetattr(slave_, &t);
  cfmakeraw(&t);
  tcsetattr(slave_, TCSANOW, &t);
  std::error_code ec;
  std::filesystem::remove(link_, ec);
  std::filesystem::create_symlink(name, link_, ec);
  if (ec) ADD_FAILURE() << "symlink " << link_ << ": " << ec.message();
}

// Works on an already unplugged device too: a missing link is no error here, and the descriptors
// are reset to -1.
void PluggablePty::unplug() {
  std::error_code ec;
  std::filesystem::remove(link_, ec);
  if (master_ >= 0) close(master_);
  if (slave_ >= 0) close(slave_);
  master_ = slave_ = -1;
}

std::string PluggablePty::read_now() {
  std::string got;
  char buffer[4096];
  ssize_t n;
  while (master_ >= 0 && (n = read(master_, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
  return got;
}

// The master does not block, so the bytes must fit in the terminal's buffer at once; a partial
// write is a test failure and is not retried.
void PluggablePty::write(std::string_view bytes) {
  if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    ADD_FAILURE() << "short write to the device";
}

// Asks through the slave end, since line settings belong to the terminal and are shared by whoever
// opened it. Gives 0 while unplugged.
unsigned PluggablePty::speed() const { return slave_ >= 0 ? detail::tty_speed(slave_) : 0; }

}  // namespace e2e
