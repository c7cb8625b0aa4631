/*
 * Builds the list of serial ports in two passes and turns it into text. The first pass walks
 * sys/class/tty, drops names that fail its filters, and gathers driver and description by climbing
 * from each device's sysfs directory. The second pass reads the by-id links and copies those
 * details from the device each one points to, so it depends on the first. The result holds the
 * by-id entries, then the devices in sorted order, and the formatter prints it in the order it
 * gets. What cannot be read becomes an empty string, which the later steps treat as absent.
 */
#include "platform/host/link/tty/port_list.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <system_error>

namespace com1vask::host {
namespace {

namespace fs = std::filesystem;

// The first line of a sysfs attribute, without its newline; empty when it cannot be read.
std::string attribute(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  return line;
}

// The last component of a symlink's target, read without resolving it. Empty when `link` is
// missing or is no symlink, which callers take as no name.
std::string link_name(const fs::path& link) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  return ec ? std::string() : target.filename().string();
}

// The driver that serves the port: the device's own, or for a serial-core port device
// ("port", "ctrl") that of the hardware above it.
std::string driver_of(fs::path device) {
  // Looks at the device and at most three directories above it. A "port" or "ctrl" driver does not
  // end the climb, so the next parent gets its turn.
  for (int up = 0; up < 4 && !device.empty(); ++up, device = device.parent_path()) {
    const std::string name = link_name(device / "driver");
    if (!name.empty() && name != "port" && name != "ctrl") return name;
  }
  return {};
}

std::string usb_description(fs::path device) {
  // The USB ids sit in a directory above the tty's own, so the climb stops at the first one with
  // an idVendor. At most six levels are tried, and the root itself never is.
  for (int up = 0; up < 6 && device.has_relative_path(); ++up, device = device.parent_path()) {
    std::error_code ec;
    if (!fs::exists(device / "idVendor", ec)) continue;
    std::string text = attribute(device / "manufacturer");
    const std::string product = attribute(device / "product");
    if (!product.empty()) text += (text.empty() ? "" : " ") + product;
    std::string ids = attribute(device / "idVendor") + ":" + attribute(device / "idProduct");
    if (const std::string serial = attribute(device / "serial"); !serial.empty())
      ids += ", serial " + serial;
    // With neither manufacturer nor product the ids stand alone, as in "USB 0403:6001".
    return text.empty() ? "USB " + ids : text + " (" + ids + ")";
  }
  return {};
}

// The UART kinds serial-core reports in `type` (the common ones).
std::string uart_name(const std::string& type) {
  static const std::map<std::string, std::string> names = {
      {"1", "8250"},   {"2", "16450"},  {"3", "16550"},   {"4", "16550A"},
      {"6", "16650"},  {"7", "16650V2"}, {"8", "16750"},  {"9", "16850"},
      {"10", "16C950"}, {"11", "16654"}, {"12", "16850"},
  };
  auto it = names.find(type);
  return it != names.end() ? it->second + " UART" : "UART type " + type;
}

// USB details win over UART ones. Otherwise type 4, port 0x3F8 and irq 4 give "16550A UART at I/O
// 0x3F8, IRQ 4"; a zero port or irq is left out.
std::string description_of(const fs::path& tty_dir, const fs::path& device) {
  if (std::string usb = usb_description(device); !usb.empty()) return usb;
  const std::string type = attribute(tty_dir / "type");
  if (type.empty() || type == "0") return {};
  std::string text = uart_name(type);
  const std::string port = attribute(tty_dir / "port");
  if (!port.empty() && port != "0x0") text += " at I/O " + port;
  const std::string irq = attribute(tty_dir / "irq");
  if (!irq.empty() && irq != "0") text += ", IRQ " + irq;
  return text;
}

// ttyUSB first, then ttyACM, then the rest; within each, numbers in numeric order.
struct NameKey {
  int group;
  std::string stem;
  unsigned long number;
  bool operator<(const NameKey& o) const {
    return std::tie(group, stem, number) < std::tie(o.group, o.stem, o.number);
  }
};

// Splits off the trailing digits so they compare as a number: "ttyUSB10" becomes {0, "ttyUSB", 10}
// and sorts after "ttyUSB2", which plain string order would reverse.
NameKey key_of(const std::string& name) {
  std::size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  const std::string stem = name.substr(0, digits);
  const std::string tail = name.substr(digits);
  // std::stoul throws on an empty string and on overflow. Nine digits fit even a 32-bit unsigned
  // long; a longer tail counts as 0.
  const unsigned long number = tail.empty() || tail.size() > 9 ? 0 : std::stoul(tail);
  const int group = stem == "ttyUSB" ? 0 : stem == "ttyACM" ? 1 : 2;
  return {group, stem, number};
}

}  // namespace

std::vector<SerialPort> list_ports(const fs::path& root) {
  std::error_code ec;
  std::vector<std::pair<NameKey, SerialPort>> devices;
  const fs::path class_dir = root / "sys/class/tty";
  // With the error code passed, a directory that cannot be opened gives an empty range instead of
  // an exception.
  for (const fs::directory_entry& entry : fs::directory_iterator(class_dir, ec)) {
    const fs::path tty_dir = entry.path();
    const std::string name = tty_dir.filename().string();
    std::error_code e;
    // Virtual terminals, the console and ptmx have no device behind them.
    if (!fs::exists(tty_dir / "device", e)) continue;
    // A legacy port slot with no UART found at its address.
    if (name.starts_with("ttyS") && attribute(tty_dir / "type") == "0") continue;
    // A name without a node cannot be used (stat only: the node is never opened).
    const fs::path node = root / "dev" / name;
    if (!fs::exists(node, e)) continue;
    // Resolved to the real path because the climbs use parent_path, which only cuts text: from the
    // unresolved link they would go up through the class directory. On failure the port is still
    // listed, without details.
    const fs::path device = fs::canonical(tty_dir / "device", e);
    SerialPort port{.path = "/dev/" + name, .device = {}, .driver = {}, .description = {}};
    if (!e) {
      port.driver = driver_of(device);
      port.description = description_of(tty_dir, device);
    }
    devices.emplace_back(key_of(name), std::move(port));
  }
  std::sort(devices.begin(), devices.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<SerialPort> ports;
  std::vector<fs::path> by_id;
  for (const fs::directory_entry& entry : fs::directory_iterator(root / "dev/serial/by-id", ec))
    by_id.push_back(entry.path());
  // Directory iteration has no defined order, so sorting keeps the output the same from run to
  // run.
  std::sort(by_id.begin(), by_id.end());
  for (const fs::path& link : by_id) {
    const std::string name = link_name(link);  // e.g. "ttyUSB0" from "../../ttyUSB0"
    if (name.empty()) continue;
    SerialPort port{.path = "/dev/serial/by-id/" + link.filename().string(),
                    .device = "/dev/" + name, .driver = {}, .description = {}};
    // Compares with the "/dev/" path, which never includes `root`. A link whose device was
    // filtered out above is still listed, with driver and description empty.
    for (const auto& [key, dev] : devices)
      if (dev.path == port.device) {
        port.driver = dev.driver;
        port.description = dev.description;
      }
    ports.push_back(std::move(port));
  }
  // Moves the entries out, so it has to come after the by-id loop that reads them.
  for (auto& [key, dev] : devices) ports.push_back(std::move(dev));
  return ports;
}

std::string format_port_list(const std::vector<SerialPort>& ports) {
  if (ports.empty())
    return "No serial ports found (none in /dev/serial/by-id, none with a device in "
           "/sys/class/tty).\n";
  // The widest path has to be known before the first line is written: next to a 12-character
  // "/dev/ttyUSB0", "/dev/ttyS0" gets two spaces of padding.
  std::size_t width = 0;
  for (const SerialPort& p : ports) width = std::max(width, p.path.size());
  std::string out;
  for (const SerialPort& p : ports) {
    std::string line = p.path + std::string(width - p.path.size(), ' ');
    if (!p.device.empty()) line += "  -> " + p.device;
    if (!p.driver.empty()) line += "  " + p.driver;
    if (!p.description.empty()) line += "  " + p.description;
    out += line + "\n";
  }
  return out;
}

std::string list_option_help() {
  return "  --list              the serial ports (none is opened), then the profiles\n";
}

}  // namespace com1vask::host
