// The network links over real sockets on 127.0.0.1: a server in the test accepts the
// connection and plays the far end, raw or as a COM port control server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "platform/host/link/host_link.h"
#include "platform/host/link/reconnecting_link.h"
#include "platform/host/link/net/net_link.h"
#include "platform/host/link/net/telnet_codec.h"
#include "platform/host/system/clock.h"
#include "platform/host/system/fd_io.h"
#include "platform/host/link/wire_capture.h"
#include "platform/host/ports/port_kinds.h"
#include "support/test_pc.h"
#include "support/link_pump.h"
#include "support/loopback_listener.h"
#include "support/temp_dir.h"
#include "support/telnet_bytes.h"
#include "support/host_clock.h"

namespace com1vask::host {
namespace {

using namespace std::chrono_literals;
using machine::LineParams;
using machine::Parity;
using machine::StopBits;
using namespace telnet;

using com1vask::testing::bytes;
using com1vask::testing::pump_until;
using com1vask::testing::sb;

// A listening socket on 127.0.0.1 at a port of the kernel's choosing, and the one
// connection it accepted.
class Server {
 public:
  explicit Server(int backlog = 4, bool silent = false) : listener_(backlog, silent) {}
  std::string url(const char* scheme) const { return std::string(scheme) + "://127.0.0.1:" + std::to_string(port()); }
  int port() const { return listener_.port(); }

  // Waits for a connection; `link`, when given, is pumped meanwhile (it reconnects).
  bool accept(std::chrono::milliseconds wait = 2000ms, HostLink* link = nullptr) {
    const auto end = std::chrono::steady_clock::now() + wait;
    pollfd p{listener_.fd(), POLLIN, 0};
    while (::poll(&p, 1, 5) != 1) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (link != nullptr) link->pump();
    }
    peer_ = UniqueFd(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    return peer_.get() >= 0;
  }
  void hang_up() { peer_ = UniqueFd(); }
  // Closes with a reset (SO_LINGER of 0) instead of a FIN.
  void reset() {
    const linger now{1, 0};
    ::setsockopt(peer_.get(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    peer_ = UniqueFd();
  }
  // As much of `b` as the socket takes now.
  std::size_t write_some(std::string_view b) {
    const ssize_t n = ::send(peer_.get(), b.data(), b.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  void stop_listening() { listener_.close(); }
  void write(std::string_view b) {
    ASSERT_EQ(::send(peer_.get(), b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
  }
  // Whatever has come, read while the link is pumped, until `done` or two seconds.
  std::string read_until(HostLink& link, const std::function<bool(const std::string&)>& done) {
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (!done(got_) && std::chrono::steady_clock::now() < end) {
      link.pump();
      pollfd p{peer_.get(), POLLIN, 0};
      ::poll(&p, 1, 5);
      char buffer[4096];
      const ssize_t n = ::recv(peer_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) got_.append(buffer, static_cast<std::size_t>(n));
    }
    return std::exchange(got_, {});
  }
  std::string read_n(HostLink& link, std::size_t n) {
    return read_until(link, [n](const std::string& s) { return s.size() >= n; });
  }
  std::string read_for(HostLink& link, std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    return read_until(link, [&](const std::string&) { return std::chrono::steady_clock::now() >= end; });
  }

 private:
  com1vask::testing::LoopbackListener listener_;
  UniqueFd peer_;
  std::string got_;
};


std::string receive_n(HostLink& link, std::size_t n) {
  std::string got;
  pump_until(link, [&] {
    while (auto c = link.receive()) got.push_back(static_cast<char>(c->value));
    return got.size() >= n;
  });
  return got;
}

std::string all_bytes() {
  std::string s;
  for (int v = 0; v < 256; ++v) s += static_cast<char>(v);
  return s;
}

TEST(TcpLink, EveryByteValueBothWaysWithNoDelay) {
  Server server;
  OpenedLink opened = open_link(server.url("tcp"), testing::host_clock(), LinkOptions{});
  ASSERT_TRUE(opened.link) << opened.error;
  HostLink& link = *opened.link;
  ASSERT_TRUE(server.accept());
  EXPECT_EQ(link.describe(), server.url("tcp"));
  int nodelay = 0;
  socklen_t len = sizeof nodelay;
  ASSERT_EQ(::getsockopt(link.fd(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
  EXPECT_EQ(nodelay, 1);

  const std::string all = all_bytes();
  for (char c : all) link.send(static_cast<std::uint8_t>(c));
  EXPECT_EQ(server.read_n(link, 256), all);
  server.write(all);
  EXPECT_EQ(receive_n(link, 256), all);
  EXPECT_EQ(link.inputs(), kNoModemLines);
}

TEST(TcpLink, TheServerClosingLeavesAQuietGoneLinkWithoutReconnection) {
  Server server;
  OpenedLink opened = open_link(server.url("tcp"), testing::host_clock(), LinkOptions{});
  ASSERT_TRUE(opened.link) << opened.error;
  ASSERT_TRUE(server.accept());
  server.write("last");
  server.hang_up();
  HostLink& link = *opened.link;
  ASSERT_TRUE(pump_until(link, [&] { return !link.gone().empty(); }));
  EXPECT_EQ(receive_n(link, 4), "last") << "what came before the close is kept";
  // The host loop tells the user, from these two (host_loop_test.cpp).
  EXPECT_EQ(link.describe(), server.url("tcp"));
  EXPECT_EQ(link.gone(), "connection closed");
  EXPECT_EQ(link.take_notice(), "");
  EXPECT_EQ(link.fd(), -1);
  link.send('x');
  link.pump();
  EXPECT_EQ(link.take_notice(), "");
}

TEST(TcpLink, AFullReceiveQueueStopsReadingAndLosesNothing) {
  Server server;
  OpenedLink opened = open_link(server.url("tcp"), testing::host_clock(), LinkOptions{});
  ASSERT_TRUE(opened.link) << opened.error;
  ASSERT_TRUE(server.accept());
  HostLink& link = *opened.link;
  std::string sent;
  for (int i = 0; i < 64 * 1024; ++i) sent += static_cast<char>('a' + i % 26);
  server.write(sent);
  // Pumped without taking anything: the link holds no more than its bound.
  const auto end = std::chrono::steady_clock::now() + 300ms;
  while (std::chrono::steady_clock::now() < end) link.pump();
  EXPECT_EQ(link.wait_events(), 0) << "a full queue has nothing to wait for";
  std::size_t held = 0;
  std::string got;
  while (auto c = link.receive()) {
    got += static_cast<char>(c->value);
    ++held;
  }
  EXPECT_LE(held, 4096u);
  EXPECT_GT(held, 0u);
  got += receive_n(link, sent.size() - got.size());
  EXPECT_EQ(got, sent);
}

// The server's side of the negotiation: agrees to everything asked.
const std::string kAgree = bytes({kIac, kDo, kComPort, kIac, kDo, kBinary, kIac, kWill, kBinary, kIac, kDo,
                                  kSuppressGoAhead, kIac, kWill, kSuppressGoAhead});

TEST(Rfc2217Link, NegotiatesThenCarriesSettingsControlsAndEveryByte) {
  Server server;
  OpenedLink opened = open_link(server.url("rfc2217"), testing::host_clock(), LinkOptions{});
  ASSERT_TRUE(opened.link) << opened.error;
  HostLink& link = *opened.link;
  ASSERT_TRUE(server.accept());
  const std::string asked = server.read_n(link, 15);
  EXPECT_EQ(asked.substr(0, 3), bytes({kIac, kWill, kComPort}));
  link.set_line({3, 38400, 8, Parity::none, StopBits::one});
  link.set_outputs(true, true);
  server.write(kAgree);
  const std::string settings = sb({1, 0, 0, 0x96, 0}) + sb({2, 8}) + sb({3, 1}) + sb({4, 1}) + sb({5, 8}) +
                               sb({5, 11}) + sb({10, 0x1E}) + sb({11, 0xFF, 0xFF});
  EXPECT_EQ(server.read_n(link, settings.size()), settings);

  link.set_line({6, 19200, 8, Parity::even, StopBits::one});
  link.set_break(true);
  link.set_break(false);
  const std::string changes = sb({1, 0, 0, 0x4B, 0}) + sb({3, 3}) + sb({5, 5}) + sb({5, 6});
  EXPECT_EQ(server.read_n(link, changes.size()), changes);

  const std::string all = all_bytes();
  for (char c : all) link.send(static_cast<std::uint8_t>(c));
  EXPECT_EQ(server.read_n(link, 257), all + bytes({0xFF})) << "IAC doubled";
  std::string doubled = all;
  doubled += bytes({0xFF});
  server.write(doubled + sb({107, 0x30}));
  EXPECT_EQ(receive_n(link, 256), all);
  EXPECT_TRUE(pump_until(link, [&] { return link.inputs().cts && link.inputs().dsr && !link.inputs().dcd; }));
  server.write(sb({101, 0, 0, 0x25, 0x80}));
  EXPECT_TRUE(pump_until(link, [&] { return link.line_in_force().bits_per_second == 9600; }))
      << "the server's answer is the rate in force";
}

// The capture holds what the device sent, as it sent it: IAC once, and neither the
// negotiation, the line state nor the break among the data.
TEST(Rfc2217Link, TheCaptureHoldsTheSerialBytesWithoutTheProtocol) {
  const com1vask::testing::TempDir dir{"com1vask-netcap"};
  const std::string path = (dir / "wire.cap").string();
  testing::FakeClock clock;
  WireCapture::Opened capture = WireCapture::open(path, false, clock);
  ASSERT_TRUE(capture.capture) << capture.error;
  Server server;
  OpenedLink opened = open_link(server.url("rfc2217"), testing::host_clock(), LinkOptions{}, capture.capture.get());
  ASSERT_TRUE(opened.link) << opened.error;
  ASSERT_TRUE(server.accept());
  server.write(kAgree + "a" + bytes({kIac, kIac}) + sb({106, 0x10}) + sb({107, 0x30}) + "b");
  EXPECT_EQ(receive_n(*opened.link, 4), std::string("a\xFF\0b", 4)) << "the break among them";
  const std::string all = all_bytes();
  std::string doubled = all;
  doubled += bytes({0xFF});
  server.write(doubled + sb({107, 0x30}));
  EXPECT_EQ(receive_n(*opened.link, 256), all);
  capture.capture.reset();  // written out at its end
  std::ifstream in(path, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, "a\xFF" "b" + all) << "IAC once, no negotiation, no line state, no break";
}

TEST(Rfc2217Link, ComesBackAfterTheServerDropsAndReappliesTheSettings) {
  Server server;
  OpenedLink opened = open_link(server.url("rfc2217"), testing::host_clock(), LinkOptions{.rates = {}, .reconnect = true});
  ASSERT_TRUE(opened.link) << opened.error;
  HostLink& link = *opened.link;
  ASSERT_TRUE(server.accept());
  server.write(kAgree);
  link.set_line({6, 19200, 7, Parity::odd, StopBits::two});
  link.set_outputs(false, true);
  server.read_for(link, 100ms);
  server.hang_up();
  std::string notice;
  ASSERT_TRUE(pump_until(link, [&] {
    notice += link.take_notice();
    return notice.find("reconnecting") != std::string::npos;
  }));
  EXPECT_NE(notice.find(server.url("rfc2217") + ": reconnecting, typing dropped (connection closed)"), std::string::npos)
      << notice;
  link.send('x');  // dropped
  ASSERT_TRUE(server.accept(3000ms, &link)) << "no new connection";
  const std::string asked = server.read_n(link, 15);
  EXPECT_EQ(asked.substr(0, 3), bytes({kIac, kWill, kComPort}));
  server.write(kAgree);
  const std::string settings = sb({1, 0, 0, 0x4B, 0}) + sb({2, 7}) + sb({3, 2}) + sb({4, 2}) + sb({5, 9}) +
                               sb({5, 11}) + sb({10, 0x1E}) + sb({11, 0xFF, 0xFF});
  EXPECT_EQ(server.read_n(link, settings.size()), settings);
  notice = link.take_notice();
  EXPECT_NE(notice.find(server.url("rfc2217") + ": back; 19200 7O2, DTR off, RTS on re-applied"),
            std::string::npos)
      << notice;
  link.send('y');
  EXPECT_EQ(server.read_n(link, 1), "y") << "typed while gone, sent later";
}

TEST(NetLinkOpen, AHostNameAndIpv6AddressesConnect) {
  // "localhost" may give ::1 first, where nothing listens: the next address is tried.
  Server v4;
  OpenedLink by_name = open_link("tcp://localhost:" + std::to_string(v4.port()), testing::host_clock(), LinkOptions{});
  ASSERT_TRUE(by_name.link) << by_name.error;
  EXPECT_TRUE(v4.accept());

  UniqueFd v6(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  if (v6.get() < 0 || ::bind(v6.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    GTEST_SKIP() << "no IPv6 loopback here";
  ASSERT_EQ(::listen(v6.get(), 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(v6.get(), reinterpret_cast<sockaddr*>(&a), &len);
  const std::string url = "tcp://[::1]:" + std::to_string(ntohs(a.sin6_port));
  OpenedLink opened = open_link(url, testing::host_clock(), LinkOptions{});
  ASSERT_TRUE(opened.link) << opened.error;
  EXPECT_EQ(opened.link->describe(), url);
  UniqueFd peer(::accept4(v6.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_GE(peer.get(), 0);
  opened.link->send('6');
  opened.link->pump();
  char c = 0;
  EXPECT_EQ(::recv(peer.get(), &c, 1, 0), 1);
  EXPECT_EQ(c, '6');
}

// --- Start-up refusals -------------------------------------------------------------------

TEST(NetLinkOpen, RefusalsAreOneLineNamingThePort) {
  const int free_port = com1vask::testing::unused_loopback_port();
  struct Case {
    std::string port;
    const char* reason;
  };
  for (const Case& c : {Case{"tcp://127.0.0.1:" + std::to_string(free_port), "cannot connect: Connection refused"},
                        Case{"rfc2217://nohost.invalid:2217", "cannot find the host nohost.invalid"},
                        Case{"tcp://127.0.0.1", "needs HOST:PORT"},
                        Case{"tpc://127.0.0.1:1", "unknown kind of port tpc:// (rfc2217:// or tcp://)"}}) {
    OpenedLink opened = open_link(c.port, testing::host_clock(), LinkOptions{.rates = {}, .reconnect = true});
    EXPECT_FALSE(opened.link) << c.port;
    EXPECT_EQ(opened.error.rfind("com1vask: " + c.port + ": ", 0), 0u) << opened.error;
    EXPECT_NE(opened.error.find(c.reason), std::string::npos) << opened.error;
    EXPECT_EQ(opened.error.find('\n'), std::string::npos);
  }
}

TEST(NetLinkOpen, AServerThatNeverAnswersIsGivenUpWithinAFewSeconds) {
  // A listener with a full accept queue drops further handshakes: the connect hangs.
  Server server(0, true);
  const auto start = std::chrono::steady_clock::now();
  OpenedLink opened = open_link(server.url("tcp"), testing::host_clock(), LinkOptions{});
  const auto took = std::chrono::steady_clock::now() - start;
  if (opened.link) GTEST_SKIP() << "this kernel completed the handshake anyway";
  EXPECT_NE(opened.error.find("no answer within 3 s"), std::string::npos) << opened.error;
  EXPECT_LT(took, 10s);
}

// ---------------------------------------------------------------------------------------
// Hostile servers: whatever a server sends, a pump does bounded work, the link's memory
// stays bounded, and a server that cannot be served is dropped as a lost port.

// Bytes the kernel holds unread on the link's socket.
std::size_t unread(const HostLink& link) {
  int n = 0;
  ::ioctl(link.fd(), FIONREAD, &n);
  return static_cast<std::size_t>(n);
}

std::string repeated(const std::string& unit, std::size_t total) {
  std::string s;
  while (s.size() < total) s += unit;
  return s;
}

struct CommandFlood {
  const char* name;
  std::string head;    // sent first
  std::string unit;    // then over and over, never reading
  std::string tail;    // then this
  std::string answer;  // all the link sends back to it, after its own requests
};

class HostileCommands : public ::testing::TestWithParam<CommandFlood> {};

// A server that floods commands that decode to no character: every pump reads at most
// kReadPass of them and returns, answers go out once, and data after the flood arrives.
TEST_P(HostileCommands, EachPumpReadsABoundedPassAndAnswersOnce) {
  Server server;
  OpenedLink opened = open_link(server.url("rfc2217"), testing::host_clock(), LinkOptions{});
  ASSERT_TRUE(opened.link) << opened.error;
  HostLink& link = *opened.link;
  ASSERT_TRUE(server.accept());
  const std::string flood = GetParam().head + repeated(GetParam().unit, 256 * 1024) + GetParam().tail;
  std::size_t sent = 0;
  while (sent < flood.size()) {
    const std::size_t n = server.write_some(std::string_view(flood).substr(sent));
    sent += n;
    const std::size_t before = unread(link);
    link.pump();
    ASSERT_TRUE(link.gone().empty()) << link.gone();
    EXPECT_LE(before - std::min(before, unread(link)), NetLink::kReadPass) << "one pass per pump";
    if (n == 0) ::poll(nullptr, 0, 1);
  }
  server.write("ok");
  EXPECT_EQ(receive_n(link, 2), "ok");
  const std::string got = server.read_for(link, 100ms);
  const std::string start = bytes({kIac, kWill, kComPort, kIac, kWill, kBinary, kIac, kWill, kSuppressGoAhead,
                                   kIac, kDo, kBinary, kIac, kDo, kSuppressGoAhead});
  EXPECT_EQ(got, start + GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    NetLink, HostileCommands,
    ::testing::Values(CommandFlood{"UnwantedDoFlood", "", bytes({kIac, kDo, 99}), "", bytes({kIac, kWont, 99})},
                      CommandFlood{"NopFlood", "", bytes({kIac, kNop}), "", ""},
                      // A subnegotiation without end, ended only after the flood.
                      CommandFlood{"EndlessSubnegotiation", bytes({kIac, kSb, kComPort}), "x", bytes({kIac, kSe}),
                                   ""}),
    [](const ::testing::TestParamInfo<CommandFlood>& info) { return info.param.name; });

// Switching an option on and off without end: dropped as a lost port, and reconnected.
TEST(NetLinkHostile, APingPongServerIsDroppedAndReconnected) {
  Server server;
  OpenedLink opened = open_link(server.url("rfc2217"), testing::host_clock(), LinkOptions{.rates = {}, .reconnect = true});
  ASSERT_TRUE(opened.link) << opened.error;
  HostLink& link = *opened.link;
  ASSERT_TRUE(server.accept());
  const std::string ping_pong = repeated(bytes({kIac, kDo, kBinary, kIac, kDont, kBinary}), 6 * 1000);
  server.write(ping_pong);
  std::string notice;
  ASSERT_TRUE(pump_until(link, [&] {
    notice += link.take_notice();
    return !notice.empty();
  }));
  EXPECT_EQ(notice, server.url("rfc2217") + ": reconnecting, typing dropped (the server negotiates without end)");
  const std::string answers = server.read_for(link, 100ms);
  EXPECT_LT(answers.size(), 200u) << "answered a bounded number of changes";
  ASSERT_TRUE(server.accept(3000ms, &link)) << "no new connection";
}

// A protocol whose every received byte asks for a long answer: a server that never reads
// them fills the send queue and is dropped.
class Talkative final : public WireProtocol {
 public:
  void connected(std::string&) override {}
  void send(std::uint8_t, std::string&) override {}
  void set_line(const LineParams&, std::string&) override {}
  void set_outputs(bool, bool, std::string&) override {}
  void set_break(bool, std::string&) override {}
  void received(std::string_view in, RxRing&, std::string& out) override {
    out.append(in.size() * 64, 'a');
  }
  machine::ModemInputs inputs() const override { return kNoModemLines; }
  LineParams line_in_force() const override { return {}; }
  std::string take_notice() override { return {}; }
};

TEST(NetLinkHostile, AServerThatNeverReadsItsAnswersIsDropped) {
  Server server;
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in to = com1vask::testing::loopback_address(server.port());
  ASSERT_EQ(::connect(socket.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  ASSERT_TRUE(server.accept());
  NetLink link("talkative", std::move(socket), std::make_unique<Talkative>());
  const std::string flood(4096, 'q');
  ASSERT_TRUE(pump_until(link, [&] {
    server.write_some(flood);
    return !link.gone().empty();
  }));
  EXPECT_EQ(link.gone(), "the server does not read its answers");
  // Gone and quiet: the host loop tells the user, once, that the port is closed.
  EXPECT_EQ(link.describe(), "talkative");
  EXPECT_EQ(link.take_notice(), "");
}

// A server that sends 1000 records, waits and resets, while the program takes its bytes
// slowly (the received queue full): the kernel still holds what came before the reset, and
// every byte of it reaches the program before the port is lost, raw or with COM port
// control alike. Sending stops at the reset.
TEST(NetLinkHostile, AResetLosesNothingTheKernelHeldAheadOfIt) {
  for (const char* scheme : {"tcp", "rfc2217"}) {
    SCOPED_TRACE(scheme);
    Server server;
    OpenedLink opened = open_link(server.url(scheme), testing::host_clock(), LinkOptions{});
    ASSERT_TRUE(opened.link) << opened.error;
    HostLink& link = *opened.link;
    ASSERT_TRUE(server.accept());
    std::string records;
    for (int i = 0; i < 1000; ++i) records += "record " + std::to_string(1000 + i).substr(1) + "..\n";
    ASSERT_EQ(records.size(), 13'000u);
    server.write(records);
    ASSERT_TRUE(pump_until(link, [&] { return link.wait_events() == 0; })) << "the received queue filled";
    std::this_thread::sleep_for(100ms);
    server.reset();
    std::this_thread::sleep_for(100ms);  // the reset has come; the program is still busy
    link.pump();
    std::string got;
    pump_until(link, [&] {
      for (int i = 0; i < 64; ++i)  // a slow program: a few characters a pump
        if (auto c = link.receive()) got.push_back(static_cast<char>(c->value));
      return !link.gone().empty() && !link.receive_waiting();
    });
    EXPECT_EQ(got.size(), records.size());
    EXPECT_TRUE(got == records) << "the records came out of order or changed";
    EXPECT_EQ(link.gone(), "connection reset by the server");
    EXPECT_EQ(link.take_notice().find("the port is closed"), std::string::npos) << "the host loop tells it";
  }
}

// Closed at once after the accept, over and over: each is a lost port, tried again.
TEST(NetLinkHostile, AServerThatClosesAtAcceptIsTriedAgain) {
  Server server;
  OpenedLink opened = open_link(server.url("rfc2217"), testing::host_clock(), LinkOptions{.rates = {}, .reconnect = true});
  ASSERT_TRUE(opened.link) << opened.error;
  HostLink& link = *opened.link;
  std::string notice;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(server.accept(3000ms, &link)) << "try " << i;
    server.hang_up();
    notice += link.take_notice();
  }
  // Closed with our requests unread, the socket resets: either way a lost port.
  EXPECT_NE(notice.find(": reconnecting, typing dropped (connection "), std::string::npos) << notice;
}

}  // namespace
}  // namespace com1vask::host
