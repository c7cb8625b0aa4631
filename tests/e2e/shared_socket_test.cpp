// --socket unix:PATH: other programs on the same port beside the terminal. Every received
// byte to every client, clients' bytes to the device exactly, a client that never reads cut
// off without holding anyone up, across a device that comes back, and the socket file's
// rules at the start.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "e2e/harness.h"
#include "e2e/net_peers.h"

namespace e2e {
namespace {

using namespace std::string_literals;

constexpr const char* kSocket = "com1.sock";

std::string all_values(std::size_t size) {
  std::string s;
  for (std::size_t i = 0; i < size; ++i) s.push_back(static_cast<char>((i * 101 + 7) % 256));
  return s;
}

// A client of the program's socket; its waits pump the program's screen.
class SocketClient {
 public:
  SocketClient(Com1vask& app, const std::string& path) : app_(app) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~SocketClient() { close(); }
  bool connected() const { return connected_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Writes every byte, pumping the screen while the socket is full (bounded).
  testing::AssertionResult write(std::string_view bytes, Millis timeout = Millis{20000}) {
    const auto end = Clock::now() + timeout;
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (Clock::now() > end)
        return testing::AssertionFailure() << bytes.size() << " bytes not taken by the socket";
      app_.term().pump(Millis{5});
    }
    return testing::AssertionSuccess();
  }
  std::string read_now() {
    std::string got;
    char buffer[65536];
    ssize_t n;
    while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) got.append(buffer, static_cast<std::size_t>(n));
    return got;
  }
  // Reads until `n` bytes have come, pumping the screen.
  std::string read_n(std::size_t n, Millis timeout = kWait) {
    std::string got;
    app_.term().wait_until(
        [&] {
          got += read_now();
          return got.size() >= n;
        },
        std::to_string(n) + " bytes at a client", timeout);
    return got;
  }

 private:
  Com1vask& app_;
  int fd_ = -1;
  bool connected_ = false;
};

Com1vaskOptions with_socket(std::vector<std::string> host_args = {}) {
  Com1vaskOptions o;
  o.host_args = {"--socket", std::string("unix:") + kSocket};
  o.host_args.insert(o.host_args.end(), host_args.begin(), host_args.end());
  o.lang = "C";  // raw: every byte value is shown as it is
  return o;
}

std::string socket_path(Com1vask& app) { return (app.dir() / kSocket).string(); }

TEST(SharedSocket, TwoClientsOnTheLoopPlugGetEveryByteValueAndTheFileIsMode0600) {
  Com1vaskOptions o = with_socket();
  o.peer = false;
  const mode_t old_mask = ::umask(0);  // the program inherits it
  Com1vask app(o);
  ::umask(old_mask);
  struct stat st{};
  ASSERT_EQ(::lstat(socket_path(app).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  SocketClient writer(app, socket_path(app));
  SocketClient viewer(app, socket_path(app));
  ASSERT_TRUE(writer.connected() && viewer.connected());
  ASSERT_TRUE(app.term().wait_for_text("socket: client 2 connected"));
  // Through the plug and back: received, so both clients get them, ESC and NUL as data.
  const std::string sent = all_values(256);
  ASSERT_TRUE(writer.write(sent));
  EXPECT_EQ(hex_bytes(viewer.read_n(256)), hex_bytes(sent));
  EXPECT_EQ(hex_bytes(writer.read_n(256)), hex_bytes(sent));
  writer.close();
  ASSERT_TRUE(app.term().wait_for_text("socket: client 1 disconnected"));
  EXPECT_EQ(app.screen().count("client 1 disconnected"), 1);
  ASSERT_TRUE(app.quit_with_esc());
  EXPECT_NE(::lstat(socket_path(app).c_str(), &st), 0) << "the socket outlived the run";
}

TEST(SharedSocket, AClientsBytesReachTheDeviceExactlyAndTheRunGoesOn) {
  Com1vask app(with_socket({"--38400-is", "115200"}));
  SocketClient client(app, socket_path(app));
  ASSERT_TRUE(client.connected());
  const std::string file = all_values(2048);
  ASSERT_TRUE(client.write(file));
  EXPECT_TRUE(app.peer_gets(file));
  // The terminal goes on: a key still reaches the device, the device still the client.
  app.term().send("k");
  EXPECT_TRUE(app.peer_gets("k"));
  app.peer().write("login: ");
  EXPECT_EQ(client.read_n(7), "login: ");
  ASSERT_TRUE(app.term().wait_for_text("login:"));
  ASSERT_TRUE(app.quit_with_esc());
}

TEST(SharedSocket, AClientThatNeverReadsIsCutOffAndTheOtherGetsEveryByte) {
  Com1vask app(with_socket({"--38400-is", "3000000"}));
  SocketClient reader(app, socket_path(app));
  SocketClient idle(app, socket_path(app));
  ASSERT_TRUE(app.term().wait_for_text("socket: client 2 connected"));
  // More than the queue's 1 MiB and what the kernel holds for the idle client.
  const std::string flood = all_values(1'600'000);
  std::string got;
  for (std::size_t at = 0; at < flood.size(); at += 64 * 1024) {
    app.peer().write(std::string_view(flood).substr(at, 64 * 1024));
    got += reader.read_now();
    app.term().pump(Millis{1});
  }
  got += reader.read_n(flood.size() - got.size(), Millis{20000});
  EXPECT_EQ(got.size(), flood.size());
  EXPECT_TRUE(got == flood) << "the reader's bytes differ";
  // Said once on the message line, which the stream may since have scrolled away: counted
  // in what the terminal was sent.
  const std::string cut_off = "socket: client 2 cut off: 1 MiB waited unread";
  const auto times_said = [&] {
    std::size_t n = 0;
    for (std::size_t at = 0; (at = app.term().output().find(cut_off, at)) != std::string::npos; at += cut_off.size()) ++n;
    return n;
  };
  ASSERT_TRUE(app.term().wait_until([&] { return times_said() > 0; }, cut_off));
  // One notice: drawn again every quarter second while its second on the message line
  // lasts (the stream scrolls it away), and not again after that.
  app.term().pump(Millis{1500});
  const std::size_t said = times_said();
  EXPECT_LE(said, 5u);
  app.term().pump(Millis{600});
  EXPECT_EQ(times_said(), said) << "told again";
  ASSERT_TRUE(app.quit_with_esc());
}

TEST(SharedSocket, ClientsBytesWaitWhileTheDeviceIsGoneAndGoWhenItIsBack) {
  TempDir devices;
  PluggablePty device((devices / "ttyUSB0").string());
  Com1vaskOptions o = with_socket({"--port", device.path()});
  o.peer = false;
  Com1vask app(o);
  SocketClient client(app, socket_path(app));
  device.unplug();
  ASSERT_TRUE(app.term().wait_for_text(device.path() + ": reconnecting"));
  ASSERT_TRUE(client.write("written while it was gone"));
  app.term().pump(Millis{300});
  device.plug();
  ASSERT_TRUE(app.term().wait_for_text(device.path() + ": back"));
  std::string got;
  ASSERT_TRUE(app.term().wait_until(
      [&] {
        got += device.read_now();
        return got.size() >= 25;
      },
      "the waiting bytes at the device"));
  EXPECT_EQ(got, "written while it was gone");
  device.write("reply");
  EXPECT_EQ(client.read_n(5), "reply");
  ASSERT_TRUE(app.quit_with_esc());
}

TEST(SharedSocket, ThroughANetworkPort) {
  TempDir dir;
  PeerPort device;
  Ser2net ser2net(dir, device.path());
  Com1vaskOptions o = with_socket({"--port", ser2net.tcp_url()});
  o.peer = false;
  Com1vask app(o);
  SocketClient client(app, socket_path(app));
  const std::string bytes = all_values(512);
  ASSERT_TRUE(client.write(bytes));
  const std::string at_device = device.read_until([&](const std::string& s) { return s.size() >= bytes.size(); });
  EXPECT_EQ(hex_bytes(at_device), hex_bytes(bytes));
  device.write("\xFF\x1B\x00 raw"s);
  EXPECT_EQ(hex_bytes(client.read_n(6)), hex_bytes("\xFF\x1B\x00 raw"s));
  ASSERT_TRUE(app.quit_with_esc());
}

struct Refusal {
  const char* name;
  const char* existing;  // what is at the path: "file", "live", "stale"
  const char* message;   // after "com1vask: --socket unix:PATH: "; empty: the run starts
};

class SocketAtStart : public testing::TestWithParam<Refusal> {};

TEST_P(SocketAtStart, AFileThereIsRefusedUnlessAStaleSocket) {
  const Refusal& tc = GetParam();
  TempDir dir;
  const std::string path = (dir / "taken.sock").string();
  int held = -1;
  if (std::string(tc.existing) == "file") {
    dir.write("taken.sock", "data");
  } else {
    held = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(held, 1), 0);
    if (std::string(tc.existing) == "stale") {
      ::close(held);
      held = -1;
    }
  }
  SessionOptions so;
  so.env = without_user_choices();
  Session s({binary_path(), "--socket", "unix:" + path}, so);
  if (*tc.message == '\0') {
    ASSERT_TRUE(s.wait_for_text(std::string(kTitle)));
    s.press_esc();
  }
  const auto st = s.wait_exit();
  ASSERT_TRUE(st.has_value()) << s.dump();
  EXPECT_EQ(WEXITSTATUS(*st), *tc.message == '\0' ? 0 : 1);
  if (*tc.message != '\0') {
    EXPECT_NE(s.output().find("com1vask: --socket unix:" + path + ": " + tc.message), std::string::npos)
        << s.output();
  }
  if (held >= 0) ::close(held);
}

INSTANTIATE_TEST_SUITE_P(
    Existing, SocketAtStart,
    testing::Values(Refusal{"File", "file", "exists and is not a socket; not replaced"},
                    Refusal{"Live", "live", "a program is listening on it; not replaced (choose another path)"},
                    Refusal{"Stale", "stale", ""}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
