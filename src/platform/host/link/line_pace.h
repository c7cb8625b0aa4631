// Whether a port carries a line of its own. A UART behind a tty and an RFC 2217 port (the far
// end's UART) move characters at the rate the program sets, so the machine takes them at that
// pace. A pty, `pty:PATH`, raw `tcp://` and a USB CDC-ACM device have no such line (a CDC-ACM
// board takes the line coding but moves its bytes at USB speed): their characters are taken
// as fast as the machine keeps up with. The loop-back plug keeps the line: what it hands back
// is what the UART sent at the line's pace.
#pragma once

#include <string>
#include <string_view>

namespace com1vask::host {

// The name of the kernel driver behind a character device (its sysfs node's
// device/driver link, under `sys_root`), or empty when there is none.
std::string char_device_driver(unsigned major_number, unsigned minor_number, const std::string& sys_root = "/sys");

// False for a port of no line: a pty slave (by path or device number), pty:PATH, tcp://,
// a tty whose driver is cdc_acm. True for every other (loop, rfc2217://, a UART tty, a path
// that cannot be looked at now).
bool port_has_line(std::string_view port, const std::string& sys_root = "/sys");

}  // namespace com1vask::host
