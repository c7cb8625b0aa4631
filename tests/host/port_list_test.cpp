// --list against a made-up machine (a directory with dev/ and sys/ laid out as Linux does),
// and against this machine. inotify watches dev/ meanwhile: the listing must open nothing.
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/link/tty/port_list.h"

namespace com1vask::host {
namespace {

namespace fs = std::filesystem;

// The names of files opened in `dir` while the watch lived.
class OpenWatch {
 public:
  // The watch covers the directory and its direct entries but not those of its subdirectories, so
  // an open inside dev/serial/by-id would not show up.
  explicit OpenWatch(const fs::path& dir) {
    // Without IN_NONBLOCK the read loop in opened would hang once the queue is empty; with it,
    // read returns -1 and the loop ends.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_OPEN), 0) << dir;
  }
  ~OpenWatch() { ::close(fd_); }
  // Empties the event queue, so a second call gives only what was opened since the first.
  std::vector<std::string> opened() {
    std::vector<std::string> names;
    // The alignment is needed because the bytes are read through an inotify_event pointer. The
    // buffer must also have room for at least one event with the longest file name, or read fails.
    alignas(inotify_event) char buffer[8192];
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        names.emplace_back(e->len > 0 ? e->name : "(the directory)");
        // Events vary in length: a fixed header, then len bytes of name including its null
        // padding. With a 16-byte header and len 16, the next event starts 32 bytes on.
        p += sizeof(inotify_event) + e->len;
      }
    }
    return names;
  }

 private:
  int fd_ = -1;
};

class FakeMachine {
 public:
  FakeMachine() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array,
    // and root_ is set only afterwards.
    char tmpl[] = "/tmp/com1vask-ports-XXXXXX";
    EXPECT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "dev/serial/by-id");
    fs::create_directories(root_ / "sys/class/tty");
  }
  ~FakeMachine() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }

  // Creates missing parent directories and ends the text with a line break, as sysfs attributes
  // do. The lister has to strip it, since the expected descriptions have none.
  void file(const fs::path& relative, const std::string& text = {}) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << text << "\n";
  }
  // A relative target is resolved from the link's own directory: ../../ttyUSB0 in dev/serial/by-id
  // leads to dev/ttyUSB0.
  void link(const fs::path& relative, const fs::path& target) {
    fs::create_directories((root_ / relative).parent_path());
    fs::create_symlink(target, root_ / relative);
  }
  // The driver's name is not stored in a file. It is the last part of the path that the driver
  // link points to.
  void driver(const fs::path& device, const std::string& bus, const std::string& name) {
    fs::create_directories(root_ / "sys/bus" / bus / "drivers" / name);
    link(device / "driver", root_ / "sys/bus" / bus / "drivers" / name);
  }
  void usb(const fs::path& dev, const std::string& vendor, const std::string& product_id,
           const std::string& maker, const std::string& product, const std::string& serial) {
    file(dev / "idVendor", vendor);
    file(dev / "idProduct", product_id);
    // An empty maker or serial leaves the file out altogether, as for a device that does not
    // report one.
    if (!maker.empty()) file(dev / "manufacturer", maker);
    file(dev / "product", product);
    if (!serial.empty()) file(dev / "serial", serial);
  }
  // A tty class entry; `device` empty for a virtual one. `node`: whether /dev has it.
  void tty(const std::string& name, const fs::path& device, bool node = true) {
    fs::create_directories(root_ / "sys/class/tty" / name);
    if (!device.empty()) {
      fs::create_directories(root_ / device);
      // This link is what sets a real port apart: tty0 and tty1 are made without it and must not
      // be listed.
      link(fs::path("sys/class/tty") / name / "device", root_ / device);
    }
    if (node) file(fs::path("dev") / name);
  }

 private:
  fs::path root_;
};

TEST(PortList, ByIdFirstThenUsbAcmAndTheRestWithDriversAndDescriptions) {
  FakeMachine m;
  // The USB texts sit in the device directory, such as 1-1, while a tty's device link points one
  // or two levels deeper, so the lister has to climb to find them.
  const fs::path usb1 = "sys/devices/pci0000:00/0000:00:14.0/usb1";
  m.usb(usb1 / "1-1", "0403", "6001", "FTDI", "FT232R USB UART", "A10K3HQ2");
  m.tty("ttyUSB0", usb1 / "1-1/1-1:1.0/ttyUSB0");
  m.driver(usb1 / "1-1/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
  m.usb(usb1 / "1-3", "10c4", "ea60", "", "CP2102 USB to UART Bridge Controller", "");
  m.tty("ttyUSB10", usb1 / "1-3/1-3:1.0/ttyUSB10");
  m.driver(usb1 / "1-3/1-3:1.0/ttyUSB10", "usb-serial", "cp210x");
  m.usb(usb1 / "1-4", "1a86", "7523", "", "USB Serial", "");
  m.tty("ttyUSB2", usb1 / "1-4/1-4:1.0/ttyUSB2");
  m.driver(usb1 / "1-4/1-4:1.0/ttyUSB2", "usb-serial", "ch341");
  m.usb(usb1 / "1-2", "2341", "0043", "Arduino (www.arduino.cc)", "Uno", "");
  m.tty("ttyACM0", usb1 / "1-2/1-2:1.0");
  m.driver(usb1 / "1-2/1-2:1.0", "usb", "cdc_acm");
  m.link("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3HQ2-if00-port0", "../../ttyUSB0");
  // A legacy port with a UART, behind serial-core's port and ctrl devices.
  const fs::path pnp = "sys/devices/pnp0/00:00";
  // Three drivers lie on the way up from this port: port, ctrl and serial. The expected result is
  // serial, so the two on the serial-base bus must be passed over.
  m.tty("ttyS0", pnp / "00:00:0/00:00:0.0");
  m.file("sys/class/tty/ttyS0/type", "4");
  m.file("sys/class/tty/ttyS0/port", "0x3F8");
  m.file("sys/class/tty/ttyS0/irq", "4");
  m.driver(pnp / "00:00:0/00:00:0.0", "serial-base", "port");
  m.driver(pnp / "00:00:0", "serial-base", "ctrl");
  m.driver(pnp, "pnp", "serial");
  // Left out: a slot with no UART, a virtual console, a USB port without its node.
  m.tty("ttyS1", "sys/devices/platform/serial8250/serial8250:0/serial8250:0.1");
  m.file("sys/class/tty/ttyS1/type", "0");
  m.tty("tty0", "");
  m.tty("ttyUSB3", usb1 / "1-5/1-5:1.0/ttyUSB3", false);
  // Another kind, with a device and no driver or description.
  m.tty("ttyAMA0", "sys/devices/platform/fe201000.serial");

  // The watch starts only after the machine is built, because creating the files in dev opens them
  // and would be recorded too.
  OpenWatch watch(m.root() / "dev");
  const std::vector<SerialPort> ports = list_ports(m.root());
  EXPECT_EQ(watch.opened(), std::vector<std::string>{}) << "a device node was opened";

  struct Row {
    const char* path;
    const char* device;
    const char* driver;
    const char* description;
  };
  // USB ports sort by number, so ttyUSB2 comes before ttyUSB10 although plain text order would
  // reverse them. ttyUSB0 appears twice, under its by-id link and under its own name, and only the
  // link row fills device.
  const Row expected[] = {
      {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3HQ2-if00-port0", "/dev/ttyUSB0",
       "ftdi_sio", "FTDI FT232R USB UART (0403:6001, serial A10K3HQ2)"},
      {"/dev/ttyUSB0", "", "ftdi_sio", "FTDI FT232R USB UART (0403:6001, serial A10K3HQ2)"},
      {"/dev/ttyUSB2", "", "ch341", "USB Serial (1a86:7523)"},
      {"/dev/ttyUSB10", "", "cp210x", "CP2102 USB to UART Bridge Controller (10c4:ea60)"},
      {"/dev/ttyACM0", "", "cdc_acm", "Arduino (www.arduino.cc) Uno (2341:0043)"},
      {"/dev/ttyAMA0", "", "", ""},
      {"/dev/ttyS0", "", "serial", "16550A UART at I/O 0x3F8, IRQ 4"},
  };
  // Must be an ASSERT: the loop below indexes expected by the size of ports and would run past its
  // end if more were found.
  ASSERT_EQ(ports.size(), std::size(expected));
  for (std::size_t i = 0; i < ports.size(); ++i) {
    EXPECT_EQ(ports[i].path, expected[i].path) << i;
    EXPECT_EQ(ports[i].device, expected[i].device) << i;
    EXPECT_EQ(ports[i].driver, expected[i].driver) << i;
    EXPECT_EQ(ports[i].description, expected[i].description) << i;
  }
  const std::string text = format_port_list(ports);
  EXPECT_NE(text.find("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3HQ2-if00-port0  -> "
                      "/dev/ttyUSB0  ftdi_sio  FTDI FT232R USB UART"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("/dev/ttyS0  "), std::string::npos) << text;
  // One line for each of the seven ports, with no heading.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7) << text;
}

TEST(PortList, HelpLinesFitTheHelpScreen) {
  const std::string help = list_option_help();
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 1);
  // Steps from one line break to the next; end - from is the length of the line without its break.
  for (std::size_t from = 0, end; (end = help.find('\n', from)) != std::string::npos; from = end + 1)
    EXPECT_LE(end - from, 79u) << help.substr(from, end - from);
  EXPECT_TRUE(help.starts_with("  --list "));
}

TEST(PortList, NoneFoundSaysSo) {
  FakeMachine m;
  // A console without a device keeps the tty class from being empty, so this covers finding
  // entries but no ports.
  m.tty("tty1", "");
  EXPECT_TRUE(list_ports(m.root()).empty());
  EXPECT_EQ(format_port_list({}),
            "No serial ports found (none in /dev/serial/by-id, none with a device in "
            "/sys/class/tty).\n");
  EXPECT_TRUE(list_ports(m.root() / "missing").empty()) << "no sysfs at all is no error";
}

// The ports of the real machine are not known in advance, so only facts true of any listing are
// checked.
TEST(PortList, ThisMachineIsListedWithoutOpeningItsPorts) {
  OpenWatch watch("/dev");
  const std::vector<SerialPort> ports = list_ports();
  // inotify reports opens by every process, so unrelated names in /dev are to be expected, and
  // only serial port names count as a failure.
  for (const std::string& name : watch.opened())
    EXPECT_FALSE(name.starts_with("ttyS") || name.starts_with("ttyUSB") || name.starts_with("ttyACM"))
        << "opened /dev/" << name;
  std::cout << format_port_list(ports);
  for (const SerialPort& p : ports) {
    EXPECT_TRUE(p.path.starts_with("/dev/")) << p.path;
    EXPECT_TRUE(fs::exists(p.path)) << p.path;
  }
}

}  // namespace
}  // namespace com1vask::host
