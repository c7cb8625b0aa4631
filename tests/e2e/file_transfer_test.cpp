// File transfer through the shared socket, as the README and the man page give it: lrzsz on
// the device's side of a pty and on the user's side of --socket, both ways, for ZMODEM,
// YMODEM and XMODEM; the file that arrives is the file sent.
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>
#include <string>

#include "e2e/harness.h"

namespace e2e {
namespace {

constexpr std::size_t kFileSize = 30000;
constexpr unsigned kRate = 115200;

struct TransferCase {
  const char* name;
  const char* device;  // the device's side: a command run on the far end of the port
  const char* user;    // the user's side: a command run on the socket
  bool to_device;      // which side sends the file
  bool padded;         // XMODEM: the file arrives padded with 1A to a multiple of 128
  friend void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }
};

std::string random_file(std::size_t size) {
  std::mt19937 gen(28);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

bool wait_for_path(const std::filesystem::path& p) {
  const auto until = Clock::now() + kWait;
  while (!std::filesystem::exists(p)) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(Millis{10});
  }
  return true;
}

class Transfer : public testing::TestWithParam<TransferCase> {};

TEST_P(Transfer, TheFileArrivesWholeThroughTheSharedSocket) {
  const TransferCase& tc = GetParam();
  for (const char* tool : {"/usr/bin/socat", "/usr/bin/sz", "/usr/bin/rz", "/usr/bin/sx", "/usr/bin/rx"})
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh test)";
  ASSERT_TRUE(offers_option("--socket"));
  TempDir device_dir, user_dir;
  const std::string file = random_file(kFileSize);
  (tc.to_device ? user_dir : device_dir).write("file.bin", file);

  // The device: a pty whose far end runs the device's command.
  const std::string port = (device_dir / "port").string();
  SessionOptions device_side;
  device_side.cwd = device_dir.path();
  Session device({"/usr/bin/socat", "PTY,link=" + port + ",rawer", std::string("SYSTEM:exec ") + tc.device},
                 device_side);
  ASSERT_TRUE(wait_for_path(port)) << device.dump();

  Com1vaskOptions o;
  o.peer = false;
  const std::string socket = (user_dir / "com1.sock").string();
  o.host_args = {"--port", port, "-b", std::to_string(kRate), "--socket", "unix:" + socket};
  Com1vask app(o);
  ASSERT_TRUE(wait_for_path(socket));

  const auto start = Clock::now();
  SessionOptions user_side;
  user_side.cwd = user_dir.path();
  Session user({"/usr/bin/socat", "UNIX-CONNECT:" + socket, std::string("SYSTEM:exec ") + tc.user}, user_side);
  // Both ends finish by themselves; the terminal keeps running meanwhile.
  const Millis bound{60000};
  std::optional<int> user_end, device_end;
  const auto until = Clock::now() + bound;
  while ((!user_end || !device_end) && Clock::now() < until) {
    if (!user_end) user_end = user.wait_exit(Millis{20});
    if (!device_end) device_end = device.wait_exit(Millis{20});
    app.term().pump(Millis{5});
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_TRUE(user_end.has_value()) << "the user's side did not finish\n" << user.dump();
  ASSERT_TRUE(device_end.has_value()) << "the device's side did not finish\n" << device.dump();
  EXPECT_TRUE(WIFEXITED(*user_end) && WEXITSTATUS(*user_end) == 0) << user.dump();
  EXPECT_TRUE(WIFEXITED(*device_end) && WEXITSTATUS(*device_end) == 0) << device.dump();

  const std::optional<std::string> got = (tc.to_device ? device_dir : user_dir).read(tc.padded ? "received.bin" : "file.bin");
  ASSERT_TRUE(got.has_value()) << "no file arrived";
  std::string want = file;
  if (tc.padded) want.append((128 - want.size() % 128) % 128, '\x1A');
  EXPECT_EQ(got->size(), want.size());
  EXPECT_TRUE(*got == want) << "the file that arrived differs from the file sent";
  // For the record: the time beside the line's time for the file alone (10 bits a byte).
  std::cout << "[ transfer ] " << tc.name << ": " << kFileSize << " bytes in " << seconds << " s; the line at "
            << kRate << " bit/s carries them in " << kFileSize * 10.0 / kRate << " s\n";
}

INSTANTIATE_TEST_SUITE_P(
    Lrzsz, Transfer,
    testing::Values(TransferCase{"ZmodemToTheDevice", "rz -b -y", "sz -b file.bin", true, false},
                    TransferCase{"ZmodemFromTheDevice", "sz -b file.bin", "rz -b -y", false, false},
                    TransferCase{"YmodemToTheDevice", "rb -b -y", "sb -b file.bin", true, false},
                    TransferCase{"YmodemFromTheDevice", "sb -b file.bin", "rb -b -y", false, false},
                    TransferCase{"XmodemToTheDevice", "rx -b received.bin", "sx -b file.bin", true, true},
                    TransferCase{"XmodemFromTheDevice", "sx -b file.bin", "rx -b received.bin", false, true}),
    [](const testing::TestParamInfo<TransferCase>& info) { return info.param.name; });

}  // namespace
}  // namespace e2e
