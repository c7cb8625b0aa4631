// Which device a tty path names, and whether it is someone else's terminal.
//
// A tty is someone else's when it is the controlling terminal of a session (a shell's or a
// login's terminal: some process has it as its terminal, /proc/PID/stat) or when it belongs
// to another user (its owner is neither us nor root, who owns the system's own serial
// devices; a pty must be our own, since root owns none that are free). Such a tty is never
// taken as a port: not at start-up, not by reconnection. The checks run on the open
// descriptor, after the link has taken it for itself (TIOCEXCL), so what was checked is
// what is used.
//
// The kernel is asked first: a tty is a session's controlling terminal exactly while the
// kernel keeps that session on it (every process that has it as its terminal is in that
// session; a hang-up, the leader's end or its giving the tty up clear both), and then it
// refuses to make it another session's. So a child in a session of its own asks to make it
// its terminal (TIOCSCTTY, never taking it from a session) and gives it up at once
// (TIOCNOTTY) before it ends: granted, the tty is nobody's and nothing of it was read or
// changed; refused for any reason, every process's stat is read as ever, and that walk
// decides and names the session's process.
//
// Reconnection reopens only the same device. A pty is single-use: once it has hung up, its
// number goes to the next program that asks for a pty (a terminal window, an ssh login), so
// it is never reopened by its number, nor through a symlink that is still the one that led
// to it. Only a symlink made again (a device simulator restarted with the same link=) leads
// to a pty that is taken. Any other tty must be the same kind (its driver's major number)
// and, where the kernel tells one, the same device: its /dev/serial/by-id name (vendor,
// model, serial number and interface, as udev names it), else the USB serial number and
// interface behind it in sysfs. /dev/ttyUSB0 is handed out in plug order, so without this
// another adapter plugged in meanwhile would be taken for the one unplugged.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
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
  // The symlink itself (its inode and change time), while through_link: a symlink made
  // again has other ones.
  ino_t link_inode = 0;
  std::int64_t link_changed = 0;  // ns

  bool reopenable() const { return !pty || through_link; }
};

// The symlink's own stamp (inode and change time) as TtyIdentity keeps it; false when the
// path is no symlink.
bool link_stamp(const std::string& path, ino_t& inode, std::int64_t& changed);

// The identity of the tty character device at `path` (the path followed); empty fields
// where it cannot be read.
TtyIdentity identify_tty(const std::string& path, const SystemPaths& paths = {});
// The same for the device open on `fd`, reached through `path` (whose symlink, if it is
// one, is stamped): what is checked is the device in hand, not what the path names now.
TtyIdentity identify_open_tty(int fd, const std::string& path, const SystemPaths& paths = {});

// Why the tty open on `fd` is someone else's (it names the session's process, or the
// user), or empty when it is free to use.
std::string foreign_terminal(int fd, const SystemPaths& paths = {});

// foreign_terminal's check begun on `fd` and carried on by threads of its own (the processes'
// records read while the caller goes on with what does not touch the device); verdict() waits
// for them and gives foreign_terminal's answer. The wait is as long as the reads of the
// processes' records listed at the start, no longer: each is read once, and reading a
// process's record never waits on that process. The threads take no signals (they are the
// main thread's), and none outlives the check: the destructor waits for them too. Where no
// thread can be started, verdict() does the reads itself; an error met on a thread (no
// memory) is thrown by verdict().
class TerminalCheck {
 public:
  explicit TerminalCheck(int fd, SystemPaths paths = {});
  ~TerminalCheck();
  TerminalCheck(const TerminalCheck&) = delete;
  TerminalCheck& operator=(const TerminalCheck&) = delete;

  std::string verdict();

 private:
  struct Scan;
  std::unique_ptr<Scan> scan_;
};

// Why the device now at the path is not the one that was (`was`), or empty when it is.
std::string other_device(const TtyIdentity& was, const TtyIdentity& now);

// Before a pty that hung up is reached again through `path`: whether the symlink there has
// been made again since (a symlink still the one that led to it is stale, whatever it leads
// to now).
bool pty_link_remade(const TtyIdentity& was, const std::string& path);

}  // namespace com1vask::host
