#include "platform/host/link/tty/pty_link.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>


namespace com1vask::host {
namespace {

std::string fail_line(const std::string& path, const std::string& reason) {
  return link_error("pty:" + path, reason);
}

// Where the symlink at `path` points, or empty when it is not a symlink.
std::string link_target(const std::string& path) {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

OpenedLink PtyLink::open(const std::string& link_path, const LinkOptions& options) {
  if (link_path.empty()) return {nullptr, "com1vask: pty: needs a path for the symlink, e.g. pty:/tmp/com1"};
  int master = -1;
  int slave = -1;
  char name[PATH_MAX] = {};
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
    return {nullptr, fail_line(link_path, errno_text("cannot make a pseudo-terminal"))};
  UniqueFd master_fd(master);
  UniqueFd slave_fd(slave);
  for (int fd : {master, slave})
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
      return {nullptr, fail_line(link_path, errno_text("cannot set close-on-exec"))};
  const int flags = ::fcntl(master, F_GETFL);
  if (flags < 0 || ::fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0)
    return {nullptr, fail_line(link_path, errno_text("cannot make it non-blocking"))};
  termios raw{};
  if (::tcgetattr(slave, &raw) != 0)
    return {nullptr, fail_line(link_path, errno_text("cannot read its settings"))};
  ::cfmakeraw(&raw);
  if (::tcsetattr(slave, TCSANOW, &raw) != 0)
    return {nullptr, fail_line(link_path, errno_text("cannot set raw mode"))};

  // Only a stale symlink (one left by a run that ended without removing it) is replaced: a
  // live one may be another program's pty link.
  struct stat st{};
  if (::lstat(link_path.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode))
      return {nullptr, fail_line(link_path, "exists and is not a symlink; not replaced")};
    struct stat target{};
    if (::stat(link_path.c_str(), &target) == 0 || errno != ENOENT)
      return {nullptr, fail_line(link_path, "is a live symlink to " + link_target(link_path) +
                                                "; not replaced (remove it, or choose another path)")};
  }
  // Made under a temporary name and renamed over PATH, so PATH never names something else.
  const std::string temporary = link_path + ".new" + std::to_string(::getpid());
  ::unlink(temporary.c_str());
  if (::symlink(name, temporary.c_str()) != 0)
    return {nullptr, fail_line(link_path, errno_text("cannot make the symlink"))};
  if (::rename(temporary.c_str(), link_path.c_str()) != 0) {
    const std::string reason = errno_text("cannot make the symlink");
    ::unlink(temporary.c_str());
    return {nullptr, fail_line(link_path, reason)};
  }
  std::unique_ptr<PtyLink> link(
      new PtyLink(std::move(master_fd), std::move(slave_fd), name, link_path));
  link->line_ = machine::reset_line(options.rates);
  return {std::move(link), {}};
}

PtyLink::PtyLink(UniqueFd master, UniqueFd slave, std::string slave_name, std::string link_path)
    : master_(std::move(master)),
      slave_(std::move(slave)),
      slave_name_(std::move(slave_name)),
      link_path_(std::move(link_path)),
      fixed_(describe()) {}

PtyLink::~PtyLink() {
  out_.flush(master_.get());
  // Only our own symlink: another run may have taken the path over since.
  if (link_target(link_path_) == slave_name_) ::unlink(link_path_.c_str());
}

short PtyLink::wait_events() const {
  if (failed_) return 0;
  return static_cast<short>((read_room() > 0 ? POLLIN : 0) | (out_.empty() ? 0 : POLLOUT));
}

void PtyLink::pump() {
  if (failed_) return;
  int error = out_.flush(master_.get());
  drained_ = false;
  // No more than there is room for: the rest stays in the pty, whose writer then blocks.
  if (const std::size_t want = read_room(); error == 0 && want > 0) {
    char buffer[receive_capacity];
    const ReadResult r = read_available(master_.get(), buffer, want);
    drained_ = r.end == ReadEnd::drained;
    push_clean(buffer, r.count);
    if (r.end == ReadEnd::closed || r.end == ReadEnd::failed) error = r.error != 0 ? r.error : EIO;
  }
  if (error != 0) {
    // With the slave held open this does not happen; should it, say so once and go quiet,
    // keeping what was read.
    failed_ = true;
    notice(describe() + ": " + std::strerror(error) + "; the port is closed");
  }
}

}  // namespace com1vask::host
