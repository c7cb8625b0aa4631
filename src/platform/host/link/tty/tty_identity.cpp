#include "platform/host/link/tty/tty_identity.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/host/system/fd_io.h"

namespace com1vask::host {
namespace {

// Unix 98 pty slaves.
bool is_pty_major(unsigned major) { return major >= 136 && major <= 143; }

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// The /dev/serial/by-id name of the device, or empty.
std::string by_id_name(dev_t device, const std::string& by_id) {
  Dir dir(::opendir(by_id.c_str()));
  if (!dir) return {};
  while (dirent* e = ::readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    if (::stat((by_id + "/" + name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device)
      return name;
  }
  return {};
}

// The USB serial number and interface behind the device in sysfs, or empty.
std::string usb_serial(dev_t device, const std::string& sys) {
  const std::string link = sys + "/dev/char/" + std::to_string(::major(device)) + ":" + std::to_string(::minor(device));
  char* real = ::realpath(link.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string dir = real;
  std::free(real);
  std::string interface;
  // Up from the tty: the first interface (bInterfaceNumber), then the device (idVendor).
  while (dir.size() > sys.size() && dir.rfind('/') != std::string::npos) {
    if (interface.empty() && exists(dir + "/bInterfaceNumber")) interface = first_line(dir + "/bInterfaceNumber");
    if (exists(dir + "/idVendor")) {
      const std::string serial = first_line(dir + "/serial");
      if (serial.empty()) return {};
      return "usb " + first_line(dir + "/idVendor") + ":" + first_line(dir + "/idProduct") + " serial " + serial +
             (interface.empty() ? "" : " interface " + interface);
    }
    dir.erase(dir.rfind('/'));
  }
  return {};
}

// The text of /proc/PID/stat, or empty. Read with read(2): a process that ends while it is
// read makes the read fail (ESRCH), which a stream turns into an exception.
std::string proc_stat(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return {};
  std::string text;
  char buffer[1024];
  // The line is a few hundred bytes; the bound keeps a strange file from being read on.
  while (text.size() < 8 * sizeof buffer) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      text.clear();
      break;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// The process whose controlling terminal is `device`, as "NAME (PID)", or empty.
std::string session_of(dev_t device, const std::string& proc) {
  Dir dir(::opendir(proc.c_str()));
  if (!dir) return {};
  while (dirent* e = ::readdir(dir.get())) {
    const char* name = e->d_name;
    if (*name < '1' || *name > '9') continue;
    const std::string stat = proc_stat(proc + "/" + name + "/stat");
    // pid (comm) state ppid pgrp session tty_nr ...; comm may hold anything but ends at the last ')'.
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0, tty = 0;
    if (!(fields >> state >> ppid >> pgrp >> session >> tty) || tty == 0) continue;
    // The kernel's encoding: minor in bits 0-7 and 20-31, major in bits 8-19.
    const auto nr = static_cast<unsigned long>(tty);
    const unsigned major = (nr >> 8) & 0xFFF;
    const unsigned minor = (nr & 0xFF) | ((nr >> 12) & 0xFFF00);
    if (major == ::major(device) && minor == ::minor(device))
      return stat.substr(open + 1, close - open - 1) + " (" + name + ")";
  }
  return {};
}

}  // namespace

namespace {

// The identity of the character device `st` describes, reached through `path`.
TtyIdentity identity_of(const struct stat& st, const std::string& path, const SystemPaths& paths) {
  TtyIdentity id;
  id.through_link = link_stamp(path, id.link_inode, id.link_changed);
  if (!S_ISCHR(st.st_mode)) return id;
  id.major = ::major(st.st_rdev);
  id.pty = is_pty_major(id.major);
  if (id.pty) return id;
  if (std::string name = by_id_name(st.st_rdev, paths.by_id); !name.empty()) id.serial = "by-id " + name;
  else id.serial = usb_serial(st.st_rdev, paths.sys);
  return id;
}

}  // namespace

bool link_stamp(const std::string& path, ino_t& inode, std::int64_t& changed) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  inode = st.st_ino;
  changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
  return true;
}

TtyIdentity identify_tty(const std::string& path, const SystemPaths& paths) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) st = {};
  return identity_of(st, path, paths);
}

TtyIdentity identify_open_tty(int fd, const std::string& path, const SystemPaths& paths) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) st = {};
  return identity_of(st, path, paths);
}

bool pty_link_remade(const TtyIdentity& was, const std::string& path) {
  ino_t inode = 0;
  std::int64_t changed = 0;
  if (!link_stamp(path, inode, changed)) return false;
  return inode != was.link_inode || changed != was.link_changed;
}

std::string foreign_terminal(int fd, const SystemPaths& paths) {
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return {};
  if (std::string owner = session_of(st.st_rdev, paths.proc); !owner.empty())
    return "is the terminal of another session (" + owner + "); give a port nobody else uses";
  // A free pty is its maker's: root's only when root made it.
  const bool pty = is_pty_major(::major(st.st_rdev));
  if (st.st_uid != ::geteuid() && (pty || st.st_uid != 0)) {
    const passwd* user = ::getpwuid(st.st_uid);
    return "belongs to another user (" + (user != nullptr ? std::string(user->pw_name) : std::to_string(st.st_uid)) +
           ")";
  }
  return {};
}

std::string other_device(const TtyIdentity& was, const TtyIdentity& now) {
  if (was.pty != now.pty || was.major != now.major) return "another kind of device is there now";
  if (was.pty && !now.through_link) return "a pty is reopened only through its link";
  if (!was.serial.empty() && now.serial != was.serial)
    return "another device is there now" + (now.serial.empty() ? std::string() : " (" + now.serial + ")");
  return {};
}

}  // namespace com1vask::host
