/*
 * Decides from a port's name, and for a path from its device number and sysfs driver, whether
 * characters keep to a line rate. Name prefixes are settled first, so only a path reaches stat and
 * the driver lookup.
 */
#include "platform/host/link/line_pace.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace com1vask::host {

namespace {
// UNIX 98 pty slaves (/dev/pts/N) have these majors and no sysfs node.
bool is_pty_slave_major(unsigned major_number) { return major_number >= 136 && major_number <= 143; }
}  // namespace

std::string char_device_driver(unsigned major_number, unsigned minor_number, const std::string& sys_root) {
  const std::string link =
      sys_root + "/dev/char/" + std::to_string(major_number) + ":" + std::to_string(minor_number) + "/device/driver";
  char target[PATH_MAX];
  // readlink writes no terminating zero, so the length it returns bounds the view below.
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  if (n <= 0) return {};
  const std::string_view path(target, static_cast<std::size_t>(n));
  // A target ending in "/drivers/cdc_acm" gives "cdc_acm".
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool port_has_line(std::string_view port, const std::string& sys_root) {
  if (port.starts_with("pty:") || port.starts_with("tcp://")) return false;
  if (port == "loop" || port.starts_with("rfc2217://")) return true;
  struct stat st{};
  if (::stat(std::string(port).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return true;
  const unsigned major_number = major(st.st_rdev);
  // This must come before the driver lookup: with no sysfs node the name would be empty, which
  // counts as a line.
  if (is_pty_slave_major(major_number)) return false;
  return char_device_driver(major_number, minor(st.st_rdev), sys_root) != "cdc_acm";
}

}  // namespace com1vask::host
