// Hostile peers, on the binary: network servers on 127.0.0.1 that flood, negotiate without
// end, never end a subnegotiation, reset or close at once; a port that takes nothing with
// a paste typed ahead of ESC; a printer that goes dead while printing. Whatever they do,
// ESC (or SIGTERM) ends the run at once and normally.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kIac = 255, kDont = 254, kDo = 253, kSb = 250, kNop = 241;

std::string repeated(const std::string& unit, std::size_t total) {
  std::string s;
  while (s.size() < total) s += unit;
  return s;
}

// A server that gives every connection `kind` on a thread of its own, never reading.
class HostileServer {
 public:
  enum class Kind { flood, do_flood, ping_pong, endless_sb, nop_flood, reset, close_at_accept };
  // `reset_bytes`: what a resetting server sends before its reset.
  explicit HostileServer(Kind kind, std::size_t reset_bytes = 64 * 1024) : kind_(kind), reset_bytes_(reset_bytes) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~HostileServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  int connections() const { return connections_; }

 private:
  void serve() {
    std::vector<int> peers;
    const std::string unit = kind_ == Kind::flood        ? repeated("0123456789", 4096)
                             : kind_ == Kind::do_flood   ? repeated(std::string{char(kIac), char(kDo), 99}, 4096)
                             : kind_ == Kind::ping_pong  ? repeated(std::string{char(kIac), char(kDo), 0, char(kIac), char(kDont), 0}, 4096)
                             : kind_ == Kind::endless_sb ? std::string(4096, 'x')
                                                         : repeated(std::string{char(kIac), char(kNop)}, 4096);
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 5) == 1) {
        const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (peer < 0) continue;
        ++connections_;
        if (kind_ == Kind::endless_sb) ::send(peer, "\xFF\xFA\x2C", 3, MSG_NOSIGNAL);
        if (kind_ == Kind::reset) {
          const std::string data = repeated("before the reset ", reset_bytes_);
          ::send(peer, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
          std::this_thread::sleep_for(200ms);
          const linger now{1, 0};
          ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        }
        if (kind_ == Kind::close_at_accept || kind_ == Kind::reset) {
          ::close(peer);
          continue;
        }
        peers.push_back(peer);
      }
      for (int peer : peers) ::send(peer, unit.data(), unit.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    for (int peer : peers) ::close(peer);
  }

  Kind kind_;
  std::size_t reset_bytes_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

struct HostileCase {
  const char* name;
  HostileServer::Kind kind;
  bool by_signal;
};

class HostileNetworkPeer : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileNetworkPeer, EscOrSigtermEndsTheRunAtOnce) {
  HostileServer server(GetParam().kind);
  Com1vaskOptions o;
  o.peer = false;
  o.host_args = {"--port", server.url()};
  Com1vask app(o);
  app.term().pump(Millis{1000});
  if (GetParam().by_signal) app.term().send_signal(SIGTERM);
  else app.term().press_esc();
  auto st = app.term().wait_exit(Millis{3000});
  ASSERT_TRUE(st.has_value()) << "still running\n" << app.screen().dump();
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << "wait status " << *st;
  EXPECT_EQ(modes(app.term().console_mode()), modes(app.term().initial_mode()));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, HostileNetworkPeer,
    testing::Values(HostileCase{"Flood", HostileServer::Kind::flood, false},
                    HostileCase{"DoFlood", HostileServer::Kind::do_flood, false},
                    HostileCase{"PingPong", HostileServer::Kind::ping_pong, false},
                    HostileCase{"EndlessSubnegotiation", HostileServer::Kind::endless_sb, false},
                    HostileCase{"NopFlood", HostileServer::Kind::nop_flood, false},
                    HostileCase{"NopFloodSigterm", HostileServer::Kind::nop_flood, true},
                    HostileCase{"Reset", HostileServer::Kind::reset, false},
                    HostileCase{"CloseAtAccept", HostileServer::Kind::close_at_accept, true}),
    [](const testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// What the server sent before its reset is shown first, then the port is lost and made
// again.
TEST(HostileNetworkPeer, AResetIsALostPortOnceWhatCameBeforeItIsShownAndReconnects) {
  HostileServer server(HostileServer::Kind::reset, 2048);
  Com1vaskOptions o;
  o.peer = false;
  o.host_args = {"--port", server.url()};
  Com1vask app(o);
  // On the message line (cut to its width), perhaps scrolled away by what came before it.
  ASSERT_TRUE(app.term().wait_for(
      [](const Screen& sc) {
        return sc.count("before the reset") > 0 && sc.count(": reconnecting, typing dropped (connection reset b") > 0;
      },
      "the bytes, then the reset told", Millis{4000}))
      << app.screen().dump();
  ASSERT_TRUE(app.term().wait_until([&] { return server.connections() >= 2; }, "a new connection", Millis{3000}));
  EXPECT_TRUE(app.quit_with_esc());
}

// A port whose peer never reads: the keys of a long paste wait, each costing the send's
// wait; ESC typed behind them discards them and ends the run.
TEST(StuckPort, EscTypedBehindALongPasteEndsTheRunAndDiscardsIt) {
  Com1vaskOptions o;
  // Three times the usual rate: the pty (20 KiB) and the link (4 KiB) are full within
  // about two seconds, and from then on each key waits the program's 2 s send wait.
  o.host_args = {"--38400-is", "115200"};
  Com1vask app(o);
  const std::string paste(28000, 'p');
  for (std::size_t at = 0; at < paste.size(); at += 1000) {
    app.term().send(paste.substr(at, 1000));
    app.term().pump(Millis{5});
  }
  app.term().pump(Millis{3000});
  app.term().press_esc();
  auto st = app.term().wait_exit(Millis{3000});
  ASSERT_TRUE(st.has_value()) << "still running after ESC\n" << app.screen().dump();
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << "wait status " << *st;
  const std::string sent = app.peer().read_until([](const std::string&) { return false; }, Millis{300});
  EXPECT_LT(sent.size(), paste.size()) << "the paste ahead of ESC was all sent";
  EXPECT_EQ(modes(app.term().console_mode()), modes(app.term().initial_mode()));
}

// Printing on, then the printer goes away: every printed byte costs the program's pause,
// and ESC ends the run without waiting for them.
TEST(DeadPrinter, EscWithTypedLinesAheadEndsTheRun) {
  Com1vaskOptions o;
  o.peer = false;
  o.files = {{"lpt-status", "D8\n"}};
  o.host_args = {"--printer", "prn", "--printer-status", "lpt-status"};
  Com1vask app(o);
  app.term().press(Key::ShiftF10);
  ASSERT_TRUE(app.term().wait_for_text(data::kPrnOn)) << app.screen().dump();
  std::ofstream(app.dir() / "lpt-status") << "78\n";
  for (int i = 0; i < 10; ++i) app.term().send("ab\r");
  app.term().pump(Millis{500});
  app.term().press_esc();
  auto st = app.term().wait_exit(Millis{3000});
  ASSERT_TRUE(st.has_value()) << "still running after ESC\n" << app.screen().dump();
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << "wait status " << *st;
}

}  // namespace
}  // namespace e2e
