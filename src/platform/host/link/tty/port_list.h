// --list: the serial ports this machine has, found from names alone. Nothing here opens a
// device (opening a port can change its lines or block on carrier); everything comes from
// /dev/serial/by-id and sysfs attributes, and a device node is only looked at with stat.
//
// Order: the stable /dev/serial/by-id names first (they survive re-plugging, so they are
// the best --port values), then ttyUSB*, ttyACM*, and every other tty with a real device
// behind it, by name with numbers in numeric order. A legacy ttyS* port whose sysfs `type`
// is 0 (no UART answered at its address) is not a port and is left out.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace com1vask::host {

struct SerialPort {
  std::string path;         // what --port takes: "/dev/ttyUSB0", "/dev/serial/by-id/usb-..."
  std::string device;       // for a by-id name, the device it names ("/dev/ttyUSB0"); else empty
  std::string driver;       // e.g. "ftdi_sio", "cdc_acm", "serial"; empty when sysfs has none
  std::string description;  // e.g. "FTDI FT232R USB UART (0403:6001, serial A10K3HQ2)"
};

// `root` is "/" on a real machine; tests give a directory with dev/ and sys/ made up.
std::vector<SerialPort> list_ports(const std::filesystem::path& root = "/");

// The text --list prints: one port a line, or a line saying there are none.
std::string format_port_list(const std::vector<SerialPort>& ports);

// What --help shows for --list: two lines within 79 columns.
std::string list_option_help();

}  // namespace com1vask::host
