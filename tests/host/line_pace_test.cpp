// Which ports have a line of their own (taken at the line's rate) and which run free.
#include "platform/host/link/line_pace.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace com1vask::host {
namespace {

TEST(LinePace, PortsByKind) {
  testing::PtyPair pty;
  struct Case {
    std::string port;
    bool line;
  };
  const Case cases[] = {
      {pty.name(), false},                 // a pty device: a simulator, a virtual machine's console
      {"pty:/tmp/com1", false},
      {"tcp://127.0.0.1:7000", false},
      {"rfc2217://127.0.0.1:7000", true},  // the far end's UART
      {"loop", true},                      // hands back what the UART sent at the line's pace
      {"/dev/null", true},                 // a character device of no driver named: a line is kept
      {"/nonexistent/ttyUSB9", true},      // cannot be looked at now: a line is kept
  };
  for (const Case& c : cases) EXPECT_EQ(port_has_line(c.port), c.line) << c.port;
}

TEST(LinePace, TheDriverBehindADeviceNumberIsReadFromSysfs) {
  testing::TempDir sys;
  const auto node = sys.path() / "dev/char/166:0/device";
  std::filesystem::create_directories(node);
  std::filesystem::create_directories(sys.path() / "bus/usb/drivers/cdc_acm");
  std::filesystem::create_directory_symlink("../../../../bus/usb/drivers/cdc_acm", node / "driver");
  EXPECT_EQ(char_device_driver(166, 0, sys.path().string()), "cdc_acm");
  EXPECT_EQ(char_device_driver(166, 1, sys.path().string()), "") << "no such node";
}

}  // namespace
}  // namespace com1vask::host
