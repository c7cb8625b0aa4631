// Which device a tty path names, and whether it is someone else's terminal.
//
// A tty is someone else's when it is the controlling terminal of a session (a shell's or a
// login's terminal: some process has it as its terminal, /proc/PID/stat) or when it belongs
// to another user (its owner is neither us nor root, who owns the system's own serial
// devices). Such a tty is never taken as a port: not at start-up, not by reconnection.
//
// Reconnection reopens only the same device. A pty is reopened only through a symlink its
// peer program made (socat's link=, our own pty:), never by its number: /dev/pts/N goes to
// the next terminal window opened. Any other tty must be the same kind (its driver's major
// number) and, where the kernel tells one, the same device: its /dev/serial/by-id name
// (vendor, model, serial number and interface, as udev names it), else the USB serial
// number and interface behind it in sysfs. /dev/ttyUSB0 is handed out in plug order, so
// without this another adapter plugged in meanwhile would be taken for the one unplugged.
#pragma once

#include <string>

namespace com1vask::host {

// Where the kernel tells about processes and devices (a test gives its own tree).
struct SystemPaths {
  std::string proc = "/proc";
  std::string sys = "/sys";
  std::string by_id = "/dev/serial/by-id";
};

struct TtyIdentity {
  bool pty = false;           // the slave of a pseudo-terminal
  bool through_link = false;  // the path is a symlink
  unsigned major = 0;         // the driver's major number
  std::string serial;         // "by-id NAME" or "usb VID:PID serial S interface N"; empty: none known

  bool reopenable() const { return !pty || through_link; }
};

// The identity of the tty character device at `path` (the path followed); empty fields
// where it cannot be read.
TtyIdentity identify_tty(const std::string& path, const SystemPaths& paths = {});

// Why the tty open on `fd` is someone else's (it names the session's process, or the
// user), or empty when it is free to use.
std::string foreign_terminal(int fd, const SystemPaths& paths = {});

// Why the device now at the path is not the one that was (`was`), or empty when it is.
std::string other_device(const TtyIdentity& was, const TtyIdentity& now);

}  // namespace com1vask::host
