/*
 * Keeps a serial device from being shared with programs that lock by file. Taking a lock works out
 * the device's lock names and the real lock folders, then goes through the pairs: a live owner
 * other than this process refuses the device, a stale file is removed. Only after that scan is one
 * file created, holding this process's PID, and the destructor reads the PID back before removing
 * it.
 */
#include "platform/host/link/tty/uucp_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host/system/fd_io.h"
#include "platform/host/system/signals.h"

namespace com1vask::host {
namespace {

// "ttyUSB0" for /dev/ttyUSB0, "pts_3" for /dev/pts/3; empty outside /dev.
std::string lock_name(const std::string& device) {
  if (!device.starts_with("/dev/") || device.size() <= 5) return {};
  std::string name = device.substr(5);
  std::replace(name.begin(), name.end(), '/', '_');
  return "LCK.." + name;
}

// The PID a lock file holds, or 0 when it holds none.
long lock_owner(const std::string& file) {
  // O_NOFOLLOW makes a symlink fail to open, and O_NONBLOCK keeps a FIFO from stalling the call.
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return 0;
  char text[64] = {};
  const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
  if (n <= 0) return 0;
  return std::strtol(text, nullptr, 10);
}

// Signal 0 only tests that the process exists; EPERM means it does but belongs to another user.
// PIDs of 0 or below are ruled out first, since kill would take them as groups of processes.
bool alive(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// The real folders among `folders`, each once (/var/lock is often /run/lock).
std::vector<std::string> lock_folders(const std::vector<std::string>& folders) {
  std::vector<std::string> real;
  for (const std::string& f : folders) {
    char* r = ::realpath(f.c_str(), nullptr);
    if (r == nullptr) continue;
    std::string path = r;
    std::free(r);
    if (std::find(real.begin(), real.end(), path) == real.end()) real.push_back(path);
  }
  return real;
}

}  // namespace

std::vector<std::string> uucp_lock_names(const std::string& path) {
  std::vector<std::string> names;
  // The resolved name goes first because take() creates its file under the front one: for a link
  // /dev/modem to /dev/ttyUSB0 the list is LCK..ttyUSB0, LCK..modem.
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    names.push_back(lock_name(real));
    std::free(real);
  }
  if (std::string given = lock_name(path); !given.empty() && std::find(names.begin(), names.end(), given) == names.end())
    names.push_back(given);
  // A link leading out of /dev leaves an empty first name; dropping it moves the given name to the
  // front.
  std::erase(names, std::string());
  return names;
}

std::optional<UucpLock> UucpLock::take(const std::string& path, std::string& error, bool write,
                                       const std::vector<std::string>& folders) {
  const std::vector<std::string> names = uucp_lock_names(path);
  const std::vector<std::string> dirs = lock_folders(folders);
  for (const std::string& dir : dirs) {
    for (const std::string& name : names) {
      const std::string file = dir + "/" + name;
      const long owner = lock_owner(file);
      if (owner == ::getpid()) continue;  // ours (a reopen within the run)
      if (alive(owner)) {
        error = "in use by another program (process " + std::to_string(owner) + ", lock file " + file + ")";
        return std::nullopt;
      }
      // Left by a process that is gone, or holding no PID: stale.
      struct stat st{};
      if (::lstat(file.c_str(), &st) == 0) ::unlink(file.c_str());
    }
  }
  if (!write || dirs.empty() || names.empty()) return UucpLock(std::string());
  const std::string file = dirs.front() + "/" + names.front();
  // O_EXCL makes this fail if a file has appeared since the scan, so another program's lock is not
  // overwritten.
  const UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (fd.get() < 0) {
    if (errno == EEXIST && alive(lock_owner(file))) {
      error = "in use by another program (lock file " + file + ")";
      return std::nullopt;
    }
    return UucpLock(std::string());  // no lock file of ours: the flock still holds
  }
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%10ld\n", static_cast<long>(::getpid()));
  int write_error = 0;
  write_now(fd.get(), std::string_view(text, static_cast<std::size_t>(n)), write_error);
  set_crash_unlink(file.c_str());  // a crash removes it too
  return UucpLock(file);
}

UucpLock::~UucpLock() {
  if (file_.empty()) return;
  set_crash_unlink(nullptr);
  if (lock_owner(file_) == ::getpid()) ::unlink(file_.c_str());
}

}  // namespace com1vask::host
