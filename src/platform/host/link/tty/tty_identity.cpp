#include "platform/host/link/tty/tty_identity.h"

#include <dirent.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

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

// The name and the controlling terminal's number in a /proc/PID/stat record: pid (comm)
// state ppid pgrp session tty_nr ...; comm may hold anything but ends at the last ')', and
// nothing after it holds one. False while the record may be cut short before tty_nr ends
// (`whole`: nothing more is to come), or when it is not such a record.
bool stat_terminal(std::string_view text, bool whole, std::string_view& name, long& tty) {
  const std::size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return false;
  constexpr std::string_view space = " \t\n";
  std::string_view rest = text.substr(close + 1), field;
  for (int i = 0; i < 5; ++i) {
    const std::size_t begin = rest.find_first_not_of(space);
    if (begin == std::string_view::npos) return false;
    rest.remove_prefix(begin);
    std::size_t stop = rest.find_first_of(space);
    if (stop == std::string_view::npos) {
      if (!whole) return false;
      stop = rest.size();
    }
    field = rest.substr(0, stop);
    rest.remove_prefix(stop);
  }
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), tty);
  if (error != std::errc{} || end != field.data() + field.size()) return false;
  name = text.substr(open + 1, close - open - 1);
  return true;
}

// Whether the process `pid` (its folder in the /proc open on `proc`) has `device` as its
// controlling terminal: its name as "NAME (PID)", or empty. One open and, as a rule, one
// read: the record is a few hundred bytes, made whole at the first read; a longer one is
// read on to a bound that keeps a strange file from being read on. A process that ends
// while it is read makes the read fail (ESRCH) and is passed over, as is a stat that
// cannot be read at all.
std::string session_process(int proc, const std::string& pid, dev_t device) {
  const UniqueFd fd(::openat(proc, (pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return {};
  char buffer[8 * 1024];
  std::size_t size = 0;
  for (;;) {
    ssize_t n = 0;
    if (size < sizeof buffer) {
      n = ::read(fd.get(), buffer + size, sizeof buffer - size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {};
      size += static_cast<std::size_t>(n);
    }
    const bool whole = n == 0;  // the end of the file, or the bound
    std::string_view name;
    long tty = 0;
    if (!stat_terminal({buffer, size}, whole, name, tty)) {
      if (whole) return {};
      continue;
    }
    if (tty == 0) return {};
    // The kernel's encoding: minor in bits 0-7 and 20-31, major in bits 8-19.
    const auto nr = static_cast<unsigned long>(tty);
    const unsigned major = (nr >> 8) & 0xFFF;
    const unsigned minor = (nr & 0xFF) | ((nr >> 12) & 0xFFF00);
    if (major == ::major(device) && minor == ::minor(device)) return std::string(name) + " (" + pid + ")";
    return {};
  }
}

// The numbered folders of the /proc open on `proc`: its processes, in its own order.
std::vector<std::string> process_folders(int proc) {
  std::vector<std::string> pids;
  const int listing = ::dup(proc);
  if (listing < 0) return pids;
  Dir dir(::fdopendir(listing));
  if (!dir) {
    ::close(listing);
    return pids;
  }
  while (dirent* e = ::readdir(dir.get()))
    if (*e->d_name >= '1' && *e->d_name <= '9') pids.emplace_back(e->d_name);
  return pids;
}

// Each process's stat costs an open and a read the kernel answers for that process alone,
// so the list is shared among a few threads and the caller, each taking the next process
// not yet taken.
constexpr unsigned kMaxThreads = 4;

// Starts `body` on a thread that takes no signals: they go to the main thread, whose waits
// they end.
template <typename Body>
std::jthread quiet_thread(Body body) {
  sigset_t all, before;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  struct Restore {
    const sigset_t& before;
    ~Restore() { ::pthread_sigmask(SIG_SETMASK, &before, nullptr); }
  } restore{before};
  return std::jthread(std::move(body));
}

// The kernel's own answer to whether a session has the tty open on `fd` as its controlling
// terminal: a child in a session of its own (setsid) asks to make it its terminal
// (TIOCSCTTY), which the kernel refuses (EPERM) while the tty is a session's; granted, the
// child gives it up at once (TIOCNOTTY, whose SIGHUP it holds blocked) and ends, the tty left
// as free as it was, its settings unread. True only when granted: anything else (no child to
// be had, a refusal of any kind) leaves the question to the walk of /proc.
// The child shares this process's memory and runs on a stack of its own. Where it can make
// its system calls raw it runs alongside the caller, who goes on with its start meanwhile
// (the child's start, setsid and end cost about 0.1 ms): raw, it writes nothing the caller
// uses, not even errno. Elsewhere the caller waits for it (CLONE_VFORK).
#if defined(__x86_64__)
constexpr bool kRawCalls = true;
long raw_call(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
  long result = 0;
  register long r10 asm("r10") = d;
  asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
  return result;
}
#elif defined(__aarch64__)
constexpr bool kRawCalls = true;
long raw_call(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
  register long x8 asm("x8") = number;
  register long x0 asm("x0") = a;
  register long x1 asm("x1") = b;
  register long x2 asm("x2") = c;
  register long x3 asm("x3") = d;
  asm volatile("svc #0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3) : "memory");
  return x0;
}
#else
constexpr bool kRawCalls = false;
long raw_call(long number, long a = 0, long b = 0, long c = 0, long d = 0) { return ::syscall(number, a, b, c, d); }
#endif

// Not instrumented: the sanitizers' bookkeeping is the caller's, who runs meanwhile.
__attribute__((no_sanitize("address", "undefined"))) int session_probe_child(void* arg) {
  // The C library keeps a few signals of its own out of any mask it is asked for; the
  // kernel blocks those too.
  const std::uint64_t all = ~std::uint64_t{0};  // the kernel's signal set
  raw_call(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&all), 0, sizeof all);
  const long fd = *static_cast<const int*>(arg);
  if (raw_call(SYS_setsid) < 0) return 2;
  if (raw_call(SYS_ioctl, fd, TIOCSCTTY, 0) != 0) return 1;
  return raw_call(SYS_ioctl, fd, TIOCNOTTY) == 0 ? 0 : 3;
}

// A new child waits for the CPU its parent holds, and the parent goes on with the start:
// moved to any other CPU the process may use, the child runs alongside. Where there is none,
// it runs once the parent waits.
void run_elsewhere(pid_t child) {
  cpu_set_t cpus;
  const int here = ::sched_getcpu();
  if (here < 0 || ::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return;
  CPU_CLR(here, &cpus);
  if (CPU_COUNT(&cpus) > 0) ::sched_setaffinity(child, sizeof cpus, &cpus);
}

class SessionProbe {
 public:
  explicit SessionProbe(int fd) : fd_(fd) {
    // No signal at its end (it is waited for by __WCLONE), so no SIGCHLD handler sees it.
    // It shares the descriptors, folders and handlers too: nothing to copy at its start
    // nor to drop at its end. It is born with every signal blocked (the caller's mask while
    // it is made), so no handler of ours runs in it, even for a signal to our process group
    // before its setsid.
    constexpr int shared = CLONE_VM | CLONE_FILES | CLONE_FS | CLONE_SIGHAND | CLONE_IO;
    sigset_t all, before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    child_ = ::clone(session_probe_child, stack_ + sizeof stack_, shared | (kRawCalls ? 0 : CLONE_VFORK), &fd_);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (kRawCalls && child_ > 0) run_elsewhere(child_);
  }
  ~SessionProbe() { granted(); }
  SessionProbe(const SessionProbe&) = delete;
  SessionProbe& operator=(const SessionProbe&) = delete;

  // Waits for the child's end (its stack is this object's): whether the kernel granted it.
  bool granted() {
    if (child_ > 0) {
      int status = 0;
      pid_t waited = 0;
      while ((waited = ::waitpid(child_, &status, __WCLONE)) < 0 && errno == EINTR) {
      }
      granted_ = waited == child_ && WIFEXITED(status) && WEXITSTATUS(status) == 0;
      child_ = -1;
    }
    return granted_;
  }

 private:
  int fd_;
  pid_t child_ = -1;
  bool granted_ = false;
  alignas(16) char stack_[16 * 1024];
};

}  // namespace

// The process whose controlling terminal is the device, where the kernel does not say the
// tty is free. One thread lists /proc and starts the others, then all of them (and the
// caller, at the verdict) take its processes in order, one at a time. Every process listed is looked at: the answer
// is the first in /proc's order that has it, as a plain walk would find (each process before
// the first found has been taken, and each one taken before it is looked at); walkers stop
// taking once past a process found.
struct TerminalCheck::Scan {
  SystemPaths paths;
  struct stat device{};
  bool tty = false;  // a character device: the one kind a session can have
  UniqueFd proc;
  std::vector<std::string> pids;
  std::vector<std::string> owners;  // by index into pids
  std::atomic<bool> listed{false};
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> found{SIZE_MAX};  // the lowest index found so far
  std::mutex error_lock;
  std::exception_ptr error;
  std::optional<SessionProbe> probe;  // the kernel asked, its answer not yet taken
  std::vector<std::jthread> threads;  // last: joined before the rest goes

  void keep_error() {
    const std::lock_guard<std::mutex> hold(error_lock);
    if (!error) error = std::current_exception();
  }

  // The list, published (possibly empty) whatever happens.
  void list() {
    try {
      proc = UniqueFd(::open(paths.proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (proc.get() >= 0) {
        std::vector<std::string> all = process_folders(proc.get());
        owners.resize(all.size());
        pids = std::move(all);
      }
    } catch (...) {
      keep_error();
    }
    listed.store(true, std::memory_order_release);
    listed.notify_all();
  }

  void walk() {
    listed.wait(false, std::memory_order_acquire);
    try {
      for (;;) {
        const std::size_t i = next.fetch_add(1);
        if (i >= pids.size() || i >= found.load()) return;
        std::string owner = session_process(proc.get(), pids[i], device.st_rdev);
        if (owner.empty()) continue;
        owners[i] = std::move(owner);
        std::size_t seen = found.load();
        while (i < seen && !found.compare_exchange_weak(seen, i)) {
        }
      }
    } catch (...) {
      keep_error();
    }
  }

  std::string owner() const {
    const std::size_t at = found.load();
    return at < pids.size() ? owners[at] : std::string();
  }

  // The first walker's part: the list, the other walkers started (`threads` in all, where
  // they can be), and its share of the walk. They are joined before it returns.
  void lead(unsigned threads) {
    list();
    std::vector<std::jthread> helpers;
    try {
      while (helpers.size() + 1 < threads) helpers.emplace_back([this] { walk(); });
    } catch (const std::system_error&) {
      // Fewer threads: the others walk their share.
    }
    walk();
  }

  // The walk begun on a thread of its own, which takes no signals.
  void start() {
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
    try {
      threads.push_back(quiet_thread([this, count] { lead(count); }));
    } catch (const std::system_error&) {
      // No thread: the verdict does the lead's part itself.
    }
  }
};

TerminalCheck::TerminalCheck(int fd, SystemPaths paths) : scan_(std::make_unique<Scan>()) {
  Scan& scan = *scan_;
  scan.paths = std::move(paths);
  scan.tty = ::fstat(fd, &scan.device) == 0 && S_ISCHR(scan.device.st_mode);
  if (!scan.tty) return;
  // The kernel first, where the processes are the system's (a test's own /proc is walked):
  // a free tty needs no walk. It answers by the verdict (a child's two calls), sooner than
  // a thread would start.
  if (scan.paths.proc == SystemPaths{}.proc) scan.probe.emplace(fd);
  else scan.start();
}

TerminalCheck::~TerminalCheck() {
  // Given up unheard: no more processes are taken; the threads are waited for as they end.
  scan_->found = 0;
}

std::string TerminalCheck::verdict() {
  Scan& scan = *scan_;
  if (!scan.tty) return {};
  if (scan.probe) {
    if (scan.probe->granted()) scan.listed = true;  // an empty list: nothing to walk
    else scan.start();
    scan.probe.reset();
  }
  if (scan.threads.empty() && !scan.listed.load()) scan.lead(1);
  scan.walk();  // the caller takes its share of what is left
  for (std::jthread& t : scan.threads) t.join();
  scan.threads.clear();
  if (scan.error) std::rethrow_exception(scan.error);
  if (std::string owner = scan.owner(); !owner.empty())
    return "is the terminal of another session (" + owner + "); give a port nobody else uses";
  // A free pty is its maker's: root's only when root made it.
  const struct stat& st = scan.device;
  const bool pty = is_pty_major(::major(st.st_rdev));
  if (st.st_uid != ::geteuid() && (pty || st.st_uid != 0)) {
    const passwd* user = ::getpwuid(st.st_uid);
    return "belongs to another user (" + (user != nullptr ? std::string(user->pw_name) : std::to_string(st.st_uid)) +
           ")";
  }
  return {};
}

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

std::string foreign_terminal(int fd, const SystemPaths& paths) { return TerminalCheck(fd, paths).verdict(); }

std::string other_device(const TtyIdentity& was, const TtyIdentity& now) {
  if (was.pty != now.pty || was.major != now.major) return "another kind of device is there now";
  if (was.pty && !now.through_link) return "a pty is reopened only through its link";
  if (!was.serial.empty() && now.serial != was.serial)
    return "another device is there now" + (now.serial.empty() ? std::string() : " (" + now.serial + ")");
  return {};
}

}  // namespace com1vask::host
