// The UUCP lock file of a serial device, as minicom and other old tools keep it: a file
// LCK..NAME in the lock folder (/run/lock, or /var/lock) holding the owner's PID in ASCII
// ("%10d\n"). A lock whose process is alive means the device is in use; one left by a
// process that is gone is removed. While the port is ours, ours is there beside the flock,
// so such tools see it in use too.
//
// NAME is the device's name under /dev with '/' as '_' (ttyUSB0, pts_3), for the device a
// symlink leads to as well as for the name given, since a tool locks by the name it was
// given.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace com1vask::host {

class UucpLock {
 public:
  // Where lock files go: the first of these that exists takes ours.
  static std::vector<std::string> default_folders() { return {"/run/lock", "/var/lock"}; }

  // Takes the device at `path`: none when another live process holds it (`error` says who);
  // a lock that cannot be written (no lock folder, no permission) is no refusal, the flock
  // still holds. With `write` false the locks of others are honoured but none of ours is
  // made (a pty: single-use, and held by TIOCEXCL and the flock; a lock file per run would
  // only be left behind by every run killed outright).
  static std::optional<UucpLock> take(const std::string& path, std::string& error, bool write = true,
                                      const std::vector<std::string>& folders = default_folders());
  UucpLock(UucpLock&& other) noexcept : file_(std::move(other.file_)) { other.file_.clear(); }
  UucpLock& operator=(UucpLock&&) = delete;
  UucpLock(const UucpLock&) = delete;
  ~UucpLock();  // removes our lock file, if it is still ours

  // The lock file written, or empty when none could be.
  const std::string& file() const { return file_; }

 private:
  explicit UucpLock(std::string file) : file_(std::move(file)) {}
  std::string file_;
};

// The lock names for a device path ("LCK..ttyUSB0"), the device's own first.
std::vector<std::string> uucp_lock_names(const std::string& path);

}  // namespace com1vask::host
