// The shared socket and the link that joins its clients to the port: the socket file's
// rules, every received byte to every client, the bounded queues, and clients' bytes into
// the port paced like a wire, waiting while the port cannot take them.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/link/loop_link.h"
#include "platform/host/link/shared_link.h"
#include "platform/host/link/shared_socket.h"
#include "support/host_clock.h"
#include "support/temp_dir.h"
#include "support/test_pc.h"

namespace com1vask::host {
namespace {

using testing::FakeClock;
using testing::ms;

// 97 is odd, so any 256 bytes in a row hold each value once, zero and the control codes included:
// 13, 110, 207, 48 and so on. Bytes that are swapped or changed on the way show up in a
// comparison.
std::string all_byte_values(std::size_t size) {
  std::string s;
  for (std::size_t i = 0; i < size; ++i) s.push_back(static_cast<char>((i * 97 + 13) % 256));
  return s;
}

// Made with plain system calls, so nothing removes the file: closing the descriptor leaves the
// name in the directory, without a listener.
UniqueFd listening_socket(const std::string& path) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Copies at most one byte less than the field holds; the address was zeroed, so the name stays
  // terminated.
  path.copy(a.sun_path, sizeof a.sun_path - 1);
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
  EXPECT_EQ(::listen(fd.get(), 1), 0);
  return fd;
}

// A client of the socket, non-blocking.
class Client {
 public:
  // Non-blocking because client and server run in one thread: a call that waited for the other
  // side would hang the test.
  explicit Client(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    // The kernel completes this as soon as a listener has room in its backlog, before anyone
    // accepts. It fails when nothing listens, so the tests also use it to ask whether a path is
    // live.
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  bool connected() const { return connected_; }
  // What it takes now of `bytes`.
  std::size_t write(std::string_view bytes) {
    // Without MSG_NOSIGNAL, writing to an ended connection would raise SIGPIPE and kill the
    // process. A full socket and an error both count as 0, and a partial write returns what was
    // taken.
    const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  // Everything waiting for it now; `eof` set when the socket has ended.
  std::string read_now(bool* eof = nullptr) {
    std::string got;
    char buffer[65536];
    // Reads until recv gives 0 for the end or -1 when nothing is waiting. Only the 0 sets `eof` to
    // true.
    for (;;) {
      const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
      if (n > 0) {
        got.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (eof != nullptr) *eof = n == 0;
      return got;
    }
  }
  void close() { fd_ = UniqueFd(); }

 private:
  UniqueFd fd_;
  bool connected_ = false;
};

class SocketFile : public ::testing::Test {
 protected:
  testing::TempDir dir_{"shared-socket"};
  std::string path_ = (dir_ / "com1.sock").string();
};

TEST_F(SocketFile, IsMode0600WhateverTheUmaskAndGoesAtTheEnd) {
  const mode_t old_mask = ::umask(0);
  SharedSocket::Opened opened = SharedSocket::open(path_, testing::host_clock());
  ::umask(old_mask);
  ASSERT_TRUE(opened.socket) << opened.error;
  struct stat st{};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(Client(path_).connected());
  opened.socket.reset();
  EXPECT_NE(::lstat(path_.c_str(), &st), 0) << "the socket file outlived the run";
}

TEST_F(SocketFile, AStaleSocketIsReplacedAndALiveOneOrAnyOtherFileRefused) {
  {  // bound, then nothing listens: what a run that was killed leaves behind
    UniqueFd stale = listening_socket(path_);
  }
  SharedSocket::Opened replaced = SharedSocket::open(path_, testing::host_clock());
  ASSERT_TRUE(replaced.socket) << replaced.error;
  EXPECT_TRUE(Client(path_).connected());
  // Now it is live: a second run is refused and leaves it working.
  SharedSocket::Opened second = SharedSocket::open(path_, testing::host_clock());
  EXPECT_FALSE(second.socket);
  EXPECT_EQ(second.error, "com1vask: --socket unix:" + path_ +
                              ": a program is listening on it; not replaced (choose another path)");
  EXPECT_TRUE(Client(path_).connected());
  replaced.socket.reset();

  std::ofstream(path_) << "keep me";
  SharedSocket::Opened file = SharedSocket::open(path_, testing::host_clock());
  EXPECT_FALSE(file.socket);
  EXPECT_EQ(file.error, "com1vask: --socket unix:" + path_ + ": exists and is not a socket; not replaced");
  std::string kept;
  std::getline(std::ifstream(path_), kept);
  EXPECT_EQ(kept, "keep me");

  const std::string long_path = (dir_ / std::string(120, 'x')).string();
  SharedSocket::Opened too_long = SharedSocket::open(long_path, testing::host_clock());
  EXPECT_FALSE(too_long.socket);
  EXPECT_NE(too_long.error.find("too long for a socket's name (at most 107 bytes)"), std::string::npos)
      << too_long.error;
}

// A run stopped (SIGSTOP) with its backlog full: the next run's look at the socket would
// wait for an answer that never comes. It is refused at once instead, in a child so that a
// wait cannot hold up the test.
TEST_F(SocketFile, AListenerThatDoesNotAnswerIsRefusedAtOnce) {
  UniqueFd owner(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  path_.copy(a.sun_path, sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(owner.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(owner.get(), 0), 0);
  std::vector<std::unique_ptr<Client>> backlog;
  for (int i = 0; i < 8; ++i) backlog.push_back(std::make_unique<Client>(path_));
  ASSERT_FALSE(backlog.back()->connected()) << "the backlog never filled";
  int answer[2];
  ASSERT_EQ(::pipe(answer), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string error = SharedSocket::open(path_, testing::host_clock()).error;
    ssize_t ignored = ::write(answer[1], error.data(), error.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(answer[1]);
  UniqueFd from_child(answer[0]);
  pollfd p{from_child.get(), POLLIN, 0};
  const bool answered = ::poll(&p, 1, 1000) == 1;
  if (!answered) ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(answered) << "still waiting after 1 s";
  char buffer[512];
  const ssize_t n = ::read(from_child.get(), buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0),
            "com1vask: --socket unix:" + path_ +
                ": the program listening on it does not answer (stopped?); not replaced (remove it if that "
                "program is gone, or choose another path)");
}

TEST_F(SocketFile, AStaleSocketOfAnotherUserIsNotRemoved) {
  if (::geteuid() != 0) GTEST_SKIP() << "a socket of another user needs root to make";
  { UniqueFd stale = listening_socket(path_); }
  ASSERT_EQ(::lchown(path_.c_str(), 54321, static_cast<gid_t>(-1)), 0);
  SharedSocket::Opened opened = SharedSocket::open(path_, testing::host_clock());
  EXPECT_FALSE(opened.socket);
  EXPECT_EQ(opened.error, "com1vask: --socket unix:" + path_ +
                              ": a stale socket of another user (54321); not removed (choose another path)");
  struct stat st{};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0) << "removed";
  EXPECT_EQ(st.st_uid, 54321u);
}

TEST_F(SocketFile, APathTakenOverByAnotherRunIsNotRemoved) {
  SharedSocket::Opened opened = SharedSocket::open(path_, testing::host_clock());
  ASSERT_TRUE(opened.socket) << opened.error;
  ASSERT_EQ(::unlink(path_.c_str()), 0);
  std::ofstream(path_) << "another";
  opened.socket.reset();
  struct stat st{};
  EXPECT_EQ(::lstat(path_.c_str(), &st), 0);
}

class Shared : public SocketFile {
 protected:
  void SetUp() override {
    SharedSocket::Opened opened = SharedSocket::open(path_, testing::host_clock());
    ASSERT_TRUE(opened.socket) << opened.error;
    socket_ = std::move(opened.socket);
  }
  // Connects a client and lets the socket accept it.
  std::unique_ptr<Client> connect() {
    auto c = std::make_unique<Client>(path_);
    EXPECT_TRUE(c->connected());
    socket_->pump();
    return c;
  }
  void add(std::string_view bytes) {
    for (char b : bytes) socket_->add(static_cast<std::uint8_t>(b));
    socket_->pump();
  }

  std::unique_ptr<SharedSocket> socket_;
};

TEST_F(Shared, EveryClientGetsEveryByteFromWhenItConnected) {
  auto a = connect();
  auto b = connect();
  EXPECT_EQ(socket_->take_notice(), "socket: client 1 connected; socket: client 2 connected");
  const std::string first = all_byte_values(256 * 4);
  add(first);
  // Connected after `first` had been sent, so it gets none of it: there is no replay for a late
  // client.
  auto late = connect();
  add("after");
  EXPECT_EQ(a->read_now(), first + "after");
  EXPECT_EQ(b->read_now(), first + "after");
  EXPECT_EQ(late->read_now(), "after");
  a->close();
  // Two pumps leave room for the end of the connection to be seen and for the client to be
  // dropped.
  socket_->pump();
  socket_->pump();
  // Notices pile up until they are taken and are joined in the order they happened. The numbers go
  // on counting, so the late client is 3.
  EXPECT_EQ(socket_->take_notice(), "socket: client 3 connected; socket: client 1 disconnected");
  EXPECT_EQ(socket_->clients(), 2u);
}

// While a child shell has the terminal nobody takes the notices: clients coming and going
// all the while leave a bounded notice, not one that grows with every client.
TEST_F(Shared, NoticesNobodyTakesStayBounded) {
  for (int i = 0; i < 2000; ++i) {
    auto c = connect();
    c->close();
    socket_->pump();
  }
  const std::string notice = socket_->take_notice();
  EXPECT_LT(notice.size(), 1000u) << notice.size() << " bytes";
  EXPECT_TRUE(notice.ends_with(" more")) << notice.substr(notice.size() > 200 ? notice.size() - 200 : 0);
}

TEST_F(Shared, AClientThatDoesNotReadIsCutOffOnceAndTheOthersGetEverything) {
  auto reader = connect();
  auto idle = connect();
  socket_->take_notice();
  const std::string chunk = all_byte_values(64 * 1024);
  std::string got, sent;
  // Past the queue's limit plus what the kernel holds for the idle client.
  while (sent.size() < 3 * SharedSocket::kQueueLimit) {
    // The reader is emptied after each chunk of 64 KiB, so its own queue stays far below the limit
    // while the idle client's keeps growing.
    add(chunk);
    sent += chunk;
    got += reader->read_now();
  }
  got += reader->read_now();
  EXPECT_EQ(got.size(), sent.size());
  // Compared as a bool, so a failure does not print megabytes of bytes.
  EXPECT_TRUE(got == sent) << "the reader's bytes differ";
  EXPECT_EQ(socket_->take_notice(), "socket: client 2 cut off: 1 MiB waited unread");
  EXPECT_EQ(socket_->clients(), 1u);
  bool eof = false;
  // The idle client can still read what the kernel held for it, then meets the end. That part has
  // to be the start of the stream without gaps: a slow client is cut off, not given a stream with
  // holes.
  const std::string held = idle->read_now(&eof);
  EXPECT_TRUE(eof) << "the idle client is still connected";
  EXPECT_LT(held.size(), sent.size());
  EXPECT_EQ(held, got.substr(0, held.size())) << "what it did get is not the stream's start";
  add("more");
  EXPECT_EQ(reader->read_now(), "more");
  EXPECT_EQ(socket_->take_notice(), "");
}

// The port behind the shared link: the loop plug, with switches for the states in which
// it cannot take a byte.
class GatedLoop final : public HostLink {
 public:
  explicit GatedLoop(WireTap* tap) { loop_.set_tap(tap); }
  bool present = true;
  bool takes = true;
  std::string sent;  // every byte handed to the port

  void set_line(const machine::LineParams& p) override { loop_.set_line(p); }
  void set_outputs(bool dtr, bool rts) override { loop_.set_outputs(dtr, rts); }
  void set_break(bool on) override { loop_.set_break(on); }
  void set_tap(WireTap* tap) override { loop_.set_tap(tap); }
  void send(std::uint8_t v) override {
    EXPECT_TRUE(present && takes) << "a byte was sent while the port could not take it";
    sent.push_back(static_cast<char>(v));
    loop_.send(v);
  }
  bool can_send() override { return takes && loop_.can_send(); }
  std::optional<machine::RxChar> receive() override { return loop_.receive(); }
  machine::ModemInputs inputs() override { return loop_.inputs(); }
  int fd() const override { return -1; }
  short wait_events() const override { return 0; }
  void pump() override {}
  bool receive_waiting() const override { return loop_.receive_waiting(); }
  std::string describe() const override { return "loop"; }
  machine::LineParams line_in_force() const override { return loop_.line_in_force(); }
  bool connected() const override { return present; }

 private:
  LoopLink loop_;
};

class Joined : public Shared {
 protected:
  void SetUp() override {
    Shared::SetUp();
    auto port = std::make_unique<GatedLoop>(socket_.get());
    port_ = port.get();
    clock_.step = 0;
    machine::LineParams line;
    line.divisor = 12;
    line.bits_per_second = 9600;  // 8N1: 1.0417 ms a character
    port->set_line(line);
    link_ = std::make_unique<SharedLink>(std::move(port), socket_.get(), clock_);
  }
  // Pumps every millisecond for `d`, the UART taking what the plug received.
  void run_for(platform::Nanos d) {
    for (platform::Nanos end = clock_.peek() + d; clock_.peek() < end; clock_.advance(ms)) {
      link_->pump();
      while (link_->receive()) {
      }
    }
  }

  // link_ is declared after the clock, and the socket belongs to the base class, so the link is
  // destroyed before both.
  FakeClock clock_;
  GatedLoop* port_ = nullptr;
  std::unique_ptr<SharedLink> link_;
};

TEST_F(Joined, ClientsBytesGoAtTheLinesPaceExactlyAndComeBackToEveryClient) {
  // The line is idle for 10 ms first, about ten characters' worth. That time must not be saved up
  // and spent later as a burst.
  clock_.advance(10 * ms);
  auto writer = connect();
  auto viewer = connect();
  const std::string file = all_byte_values(2048);
  std::size_t written = 0;
  std::string seen, echoed;
  auto step = [&] {
    // Goes on from where the last write stopped, since the socket may take only part. Once all is
    // written, this sends an empty piece and adds 0.
    written += writer->write(std::string_view(file).substr(written));
    run_for(ms);
    seen += viewer->read_now();
    echoed += writer->read_now();
  };
  const platform::Nanos start = clock_.peek();
  // A second of the line: 960 characters, give or take the batch handed over early.
  while (clock_.peek() - start < 1000 * ms) step();
  EXPECT_GE(port_->sent.size(), 955u);
  // kAhead and kSlack are times; divided by 1.042 ms a character they give how many may go early,
  // and 2 more allow for rounding.
  EXPECT_LE(port_->sent.size(), 960u + (SharedLink::kAhead + SharedLink::kSlack) / (1042 * 1000) + 2);
  while (clock_.peek() - start < 3000 * ms) step();
  // 2048 characters need about 2133 ms, so at 3000 ms the whole file has gone through.
  EXPECT_TRUE(port_->sent == file) << port_->sent.size() << " bytes";
  // The plug brings them back: received, they reach every client, the writer too.
  EXPECT_TRUE(seen == file) << seen.size() << " bytes";
  EXPECT_TRUE(echoed == file) << echoed.size() << " bytes";
}

TEST_F(Joined, TheUartsCharactersTakeTheirPlaceOnTheLine) {
  auto writer = connect();
  // 200 characters need about 208 ms, so after 100 ms some hundred are still waiting. The UART
  // therefore has to compete with a client that has bytes to send.
  writer->write(std::string(200, 'c'));
  run_for(100 * ms);
  const std::size_t clients_alone = port_->sent.size();
  // The UART sends one character each character time, as the program's pasted text does:
  // the clients then get no room at all.
  for (int i = 0; i < 96; ++i) {
    link_->send('U');
    // One character time at 9600, rounded up to 1042 microseconds.
    clock_.advance(1042 * 1000);
    link_->pump();
    while (link_->receive()) {
    }
  }
  const std::string during = port_->sent.substr(clients_alone);
  // Taking away the UART's 96 leaves the clients' share, which may be no more than what was
  // allowed ahead.
  EXPECT_LE(during.size() - 96, (SharedLink::kAhead + SharedLink::kSlack) / (1042 * 1000) + 2)
      << "clients and UART together went faster than the line";
  EXPECT_EQ(std::count(during.begin(), during.end(), 'U'), 96);
  run_for(1000 * ms);
  EXPECT_EQ(std::count(port_->sent.begin(), port_->sent.end(), 'c'), 200);
}

TEST_F(Joined, TypedBytesGoFirstAtTheLinesPaceAndWholeOrNotAtAll) {
  auto writer = connect();
  writer->write(std::string(100, 'c'));
  run_for(0);
  EXPECT_EQ(link_->take_notice(), "socket: client 1 connected");
  // Ninety-six keys of four bytes: 384 characters, 0.4 s of the 9600 bit/s line.
  for (int i = 0; i < 96; ++i) link_->send_typed("\x1b[3~");
  EXPECT_TRUE(link_->holds_typed());
  run_for(200 * ms);
  const std::size_t in_200ms = port_->sent.size();
  EXPECT_GE(in_200ms, 190u);
  EXPECT_LE(in_200ms, 192u + (SharedLink::kAhead + SharedLink::kSlack) / (1042 * 1000) + 2);
  EXPECT_EQ(port_->sent.find('c'), std::string::npos) << "a client's byte went before the typed ones";
  run_for(1000 * ms);
  EXPECT_FALSE(link_->holds_typed());
  std::string typed;
  for (int i = 0; i < 96; ++i) typed += "\x1b[3~";
  EXPECT_EQ(port_->sent, typed + std::string(100, 'c'));
  // Beyond kTypedLimit a key is dropped whole, and told once.
  for (std::size_t i = 0; i < SharedLink::kTypedLimit / 4 + 2; ++i) link_->send_typed("\x1b[3~");
  EXPECT_EQ(link_->take_notice(), "keys dropped: the line is slower than the typing");
  EXPECT_EQ(link_->take_notice(), "");
  run_for(5000 * ms);
  EXPECT_EQ(port_->sent.size(), typed.size() + 100 + SharedLink::kTypedLimit);
  // While the port is away typed keys are dropped (as the UART's are), so they never hold
  // up the keys typed after them; the clients' bytes wait.
  const std::size_t before = port_->sent.size();
  port_->present = false;
  link_->send_typed("\x1b[A");
  writer->write("w");
  run_for(10 * ms);
  EXPECT_FALSE(link_->holds_typed());
  port_->present = true;
  run_for(100 * ms);
  EXPECT_EQ(port_->sent.substr(before), "w");
}

// The host sleeps until the link's wake_at: a key typed while nothing else is due must end
// that sleep, or it waits for whatever wakes the host next.
TEST_F(Joined, AKeyTypedWhileNothingIsDueAsksForAPumpAtOnce) {
  run_for(10 * ms);
  EXPECT_LT(link_->wake_at(), 0) << "an idle link asks to be woken";
  link_->send_typed("\x1b[A");
  EXPECT_GE(link_->wake_at(), 0);
  EXPECT_LE(link_->wake_at(), clock_.peek());
  link_->pump();
  EXPECT_EQ(port_->sent, "\x1b[A");
  EXPECT_FALSE(link_->wake_at() >= 0 && link_->wake_at() <= clock_.peek()) << "the link keeps the host awake";
}

struct Blocked {
  // Becomes the end of the test's name, where googletest accepts only letters, digits and
  // underscores.
  const char* name;
  bool present;
  bool takes;
};

class JoinedWhileThePortCannotTake : public Joined, public ::testing::WithParamInterface<Blocked> {};

TEST_P(JoinedWhileThePortCannotTake, ClientsWaitAndNothingIsLost) {
  auto writer = connect();
  port_->present = GetParam().present;
  port_->takes = GetParam().takes;
  // Written until the client's own socket is full: it waits, as behind a slow line.
  const std::string file = all_byte_values(512 * 1024);
  std::size_t written = 0;
  for (int i = 0; i < 50; ++i) {
    written += writer->write(std::string_view(file).substr(written));
    run_for(ms);
  }
  EXPECT_EQ(port_->sent, "");
  // 512 KiB is more than the sockets and the link may hold. Taking all of it would mean that bytes
  // pile up somewhere instead of holding the client back.
  EXPECT_LT(written, file.size()) << "the client never had to wait";
  port_->present = port_->takes = true;
  // At 9600 the file takes about 546 s of the fake clock, some 54,600 rounds; the limit of 600,000
  // only stops a link that has got stuck.
  for (int i = 0; i < 600'000 && port_->sent.size() < file.size(); ++i) {
    // The writer does not read its echo here. 512 KiB of it stays under the 1 MiB of unread bytes
    // at which a client is cut off, so a larger file would need the echo read.
    written += writer->write(std::string_view(file).substr(written));
    run_for(10 * ms);
  }
  EXPECT_TRUE(port_->sent == file) << port_->sent.size() << " of " << file.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(States, JoinedWhileThePortCannotTake,
                         ::testing::Values(Blocked{"Reconnecting", false, true}, Blocked{"Full", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Joined, AClientThatClosesAfterWritingHasAllOfItSentThenLeaves) {
  auto writer = connect();
  const std::string file = all_byte_values(3000);
  // The socket must take all 3000 bytes in one write, because the client closes before the link
  // has pumped once.
  ASSERT_EQ(writer->write(file), file.size());
  writer->close();
  // 3000 characters need 3125 ms. For most of that time the client is gone and its bytes are still
  // going out.
  run_for(4000 * ms);
  EXPECT_TRUE(port_->sent == file) << port_->sent.size() << " of " << file.size() << " bytes";
  EXPECT_EQ(link_->take_notice(), "socket: client 1 connected; socket: client 1 disconnected");
}

TEST(CharacterTime, CountsStartDataParityAndStopBits) {
  machine::LineParams p;
  p.bits_per_second = 9600;
  // 10 / 9600 s is 1,041,666.67 ns, so the result is rounded and not cut off. Data and stop bits
  // are left at their defaults, which the 10 bits show to be 8 and 1.
  EXPECT_EQ(character_ns(p), 1'041'667);  // 10 bits
  p.parity = machine::Parity::even;
  p.stop_bits = machine::StopBits::two;
  // 1 start, 8 data, 1 parity and 2 stop bits; 12 / 9600 s comes out exact.
  EXPECT_EQ(character_ns(p), 1'250'000);  // 12 bits
  p.data_bits = 5;
  p.parity = machine::Parity::none;
  p.stop_bits = machine::StopBits::one_and_half;
  EXPECT_EQ(character_ns(p), 781'250);  // 7.5 bits
}

}  // namespace
}  // namespace com1vask::host
