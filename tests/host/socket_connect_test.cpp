// The non-blocking connect through a list of addresses, against listeners on 127.0.0.1:
// one that accepts, a port where nothing listens, and one whose full accept queue leaves
// a handshake unanswered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "platform/host/link/net/socket_connect.h"

#include "platform/host/system/clock.h"
#include "support/loopback_listener.h"
#include "support/test_pc.h"

namespace com1vask::host {
namespace {

using namespace std::chrono_literals;

SocketAddress loopback(int port) {
  SocketAddress s;
  const sockaddr_in a = com1vask::testing::loopback_address(port);
  std::memcpy(&s.storage, &a, sizeof a);
  s.length = sizeof a;
  return s;
}

// A listener on a port of the kernel's choosing; `silent` (with backlog 0) drops every
// handshake.
using Listener = com1vask::testing::LoopbackListener;
using com1vask::testing::unused_loopback_port;

// Steps the connector, waiting on its socket, until it is done or `limit` has passed.
Connector::State run(Connector& c, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  Connector::State s;
  while ((s = c.step()) == Connector::State::connecting && std::chrono::steady_clock::now() < end) {
    pollfd p{c.fd(), POLLOUT, 0};
    ::poll(&p, 1, 10);
  }
  return s;
}

TEST(Connector, ConnectsToAListener) {
  Listener l;
  SystemClock clock;
  Connector c({loopback(l.port())}, clock);
  EXPECT_EQ(run(c, 2s), Connector::State::connected);
  UniqueFd s = c.take();
  EXPECT_GE(s.get(), 0);
}

TEST(Connector, ARefusalEndsAtOnceWithItsReason) {
  SystemClock clock;
  Connector c({loopback(unused_loopback_port())}, clock);
  EXPECT_EQ(run(c, 2s), Connector::State::failed);
  EXPECT_EQ(c.error(), "Connection refused");
}

TEST(Connector, ARefusedAddressGivesWayToTheNext) {
  Listener l;
  SystemClock clock;
  Connector c({loopback(unused_loopback_port()), loopback(l.port())}, clock);
  EXPECT_EQ(run(c, 2s), Connector::State::connected);
}

TEST(Connector, AnAddressThatNeverAnswersGivesWayAfterItsTime) {
  Listener silent(0, true);
  Listener l;
  SystemClock clock;
  Connector c({loopback(silent.port()), loopback(l.port())}, clock, 300ms);
  EXPECT_EQ(c.step(), Connector::State::connecting);
  EXPECT_GE(c.fd(), 0) << "a socket to wait on while it is in progress";
  const auto start = std::chrono::steady_clock::now();
  const Connector::State s = run(c, 3s);
  if (s == Connector::State::connected && std::chrono::steady_clock::now() - start < 250ms)
    GTEST_SKIP() << "this kernel answered the handshake anyway";
  EXPECT_EQ(s, Connector::State::connected);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}

TEST(Connector, TheLastAddressNotAnsweringIsTheReason) {
  Listener silent(0, true);
  SystemClock clock;
  Connector c({loopback(silent.port())}, clock, 200ms);
  const Connector::State s = run(c, 3s);
  if (s == Connector::State::connected) GTEST_SKIP() << "this kernel answered the handshake anyway";
  EXPECT_EQ(s, Connector::State::failed);
  EXPECT_EQ(c.error(), "no answer within 200 ms");
}

// Each address's time runs on the connector's clock from the moment its connect began:
// however long the real wait, a silent address is given its whole time and no more, and
// the next one gets a time of its own.
TEST(Connector, EachSilentAddressHasItsWholeTimeOnTheClockAndNoMore) {
  Listener silent(0, true);
  com1vask::testing::FakeClock clock;
  clock.step = 0;
  constexpr platform::Nanos kTime = 3 * com1vask::testing::sec;  // the default
  Connector c({loopback(silent.port()), loopback(silent.port())}, clock);
  ASSERT_EQ(c.step(), Connector::State::connecting);
  // Real time for a handshake to come back, were the kernel to answer it.
  pollfd p{c.fd(), POLLOUT, 0};
  ::poll(&p, 1, 50);
  clock.advance(kTime - 1);
  const Connector::State first = c.step();
  if (first == Connector::State::connected) GTEST_SKIP() << "this kernel answered the handshake anyway";
  EXPECT_EQ(first, Connector::State::connecting) << c.error();
  clock.advance(1);
  EXPECT_EQ(c.step(), Connector::State::connecting) << "the second address is begun";
  EXPECT_EQ(c.error(), "no answer within 3 s");
  clock.advance(kTime - 1);
  EXPECT_EQ(c.step(), Connector::State::connecting);
  clock.advance(1);
  EXPECT_EQ(c.step(), Connector::State::failed);
  EXPECT_EQ(c.error(), "no answer within 3 s");
}

}  // namespace
}  // namespace com1vask::host
