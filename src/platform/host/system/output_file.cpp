#include "platform/host/system/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace com1vask::host {
namespace {

constexpr int kMaxLinks = 8;

std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where writing `path` would land: its folder resolved, and a symlink at its end followed
// (also one that dangles, which O_CREAT would follow to make its target).
std::string landing_place(std::string path) {
  for (int i = 0; i < kMaxLinks; ++i) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) break;
    const std::string to(target, static_cast<std::size_t>(n));
    path = to.starts_with('/') ? to : parent_of(path) + "/" + to;
  }
  char* dir = ::realpath(parent_of(path).c_str(), nullptr);
  if (dir == nullptr) return path;
  std::string folder = dir;
  std::free(dir);
  return (folder == "/" ? "" : folder) + "/" + name_of(path);
}

bool under_dev(const std::string& resolved) { return resolved.starts_with("/dev/"); }

// Whether the character device is a tty, by the kernel's list of tty drivers (the device is
// not opened: opening a serial port raises its DTR).
bool is_tty_device(dev_t device) {
  const unsigned major = ::major(device), minor = ::minor(device);
  if ((major >= 136 && major <= 143) || (major >= 128 && major <= 135)) return true;  // ptys
  std::ifstream drivers("/proc/tty/drivers");
  std::string line;
  while (std::getline(drivers, line)) {
    std::istringstream fields(line);
    std::string name, node, range;
    unsigned driver_major = 0;
    if (!(fields >> name >> node >> driver_major >> range) || driver_major != major) continue;
    const std::size_t dash = range.find('-');
    const unsigned long first = std::strtoul(range.c_str(), nullptr, 10);
    const unsigned long last = dash == std::string::npos ? first : std::strtoul(range.c_str() + dash + 1, nullptr, 10);
    if (minor >= first && minor <= last) return true;
  }
  return false;
}

// A symlink in a sticky folder writable by all, made by neither us nor the folder's owner.
bool planted_symlink(const std::string& path) {
  struct stat link{}, dir{};
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return false;
  if (::stat(parent_of(path).c_str(), &dir) != 0) return false;
  const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
  return shared && link.st_uid != ::geteuid() && link.st_uid != dir.st_uid;
}

bool in_shared_folder(const std::string& path) {
  struct stat dir{};
  return ::stat(parent_of(path).c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
}

}  // namespace

bool is_own_terminal(dev_t device) {
  if (device == makedev(5, 0)) return true;  // /dev/tty
  for (int own : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    struct stat st{};
    if (::isatty(own) != 0 && ::fstat(own, &st) == 0 && st.st_rdev == device) return true;
  }
  return false;
}

std::string output_file_problem(const std::string& path) {
  if (planted_symlink(path)) return "is a symlink another user made in a shared folder; not followed";
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT && under_dev(landing_place(path)))
      return "no such device (nothing is made under /dev)";
    return {};  // made by the open, or refused there with its reason
  }
  if (!S_ISCHR(st.st_mode)) return {};
  if (is_own_terminal(st.st_rdev)) return "is the terminal com1vask runs in, not a file";
  if (is_tty_device(st.st_rdev)) return "is a tty, not a file; to use it as a port, give --port " + path;
  return {};  // a printer device, /dev/null
}

int open_output(const std::string& path, int flags, mode_t mode) {
  if (planted_symlink(path)) {
    errno = ELOOP;
    return -1;
  }
  // Made between the look and the open, a symlink another user plants is still not followed.
  if (in_shared_folder(path)) {
    struct stat link{};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) flags |= O_NOFOLLOW;
  }
  struct stat st{};
  if ((flags & O_CREAT) != 0 && ::stat(path.c_str(), &st) != 0 && under_dev(landing_place(path))) {
    errno = ENOENT;
    return -1;
  }
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK, mode);
  if (fd >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace com1vask::host
