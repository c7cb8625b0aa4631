#include "platform/host/process/printer_target.h"

#include <fcntl.h>
#include <poll.h>
#include <linux/lp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/host/process/child_wait.h"
#include "platform/host/system/fd_io.h"
#include "platform/host/system/output_file.h"
#include "platform/host/process/files.h"

namespace com1vask::host {
namespace {

constexpr platform::Nanos kMs = 1'000'000;
constexpr platform::Nanos kEndStall = 500 * kMs;
constexpr platform::Nanos kEndDrain = 10'000 * kMs;
constexpr platform::Nanos kEndReap = 500 * kMs;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Without waiting: a FIFO with no writer, or one that holds nothing, reads as empty.
std::string read_small_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  char buffer[64];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The command's first word when it is a plain name or path (no quoting, assignment or
// grouping that only the shell could read), else empty.
std::string plain_command_name(std::string_view command) {
  std::size_t from = command.find_first_not_of(" \t");
  if (from == std::string_view::npos) return {};
  std::size_t to = command.find_first_of(" \t;|&<>", from);
  std::string_view word = command.substr(from, to == std::string_view::npos ? to : to - from);
  for (char c : word) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '_' || c == '.' || c == '/' || c == '+' || c == '-';
    if (!plain) return {};
  }
  return std::string(word);
}

// Whether /bin/sh can run `name`: a builtin, or a command on PATH or at that path. The name
// is passed as an argument, never as shell text.
bool shell_knows(const std::string& name, platform::Clock& clock) {
  pid_t child = ::fork();
  if (child < 0) return true;  // cannot tell: let the job itself report
  if (child == 0) {
    int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      ::dup2(null_fd, STDOUT_FILENO);
      ::dup2(null_fd, STDERR_FILENO);
    }
    ::execl("/bin/sh", "sh", "-c", "command -v -- \"$1\"", "sh", name.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // A PATH entry on a mount that does not answer must not hold up the start: past the
  // bound the command is let through, and its job tells.
  int status = 0;
  if (!reap_within(clock, child, 2000, &status)) {
    ::kill(child, SIGKILL);
    reap_within(clock, child, 1000);
    return true;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// One print job's way to the target: its descriptor (a command's input pipe), its
// command, and the bytes accepted but not yet taken by the target.
struct PrinterTarget::Job {
  Job(int descriptor, pid_t command) : fd(descriptor), child(command) {}
  ~Job() {
    if (fd >= 0) ::close(fd);
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  int fd;
  pid_t child;
  std::string waiting;
};

class JobSink final : public platform::ByteSink {
 public:
  JobSink(PrinterTarget& target, std::unique_ptr<PrinterTarget::Job> job)
      : target_(target), job_(std::move(job)) {
    target_.active_ = job_.get();
  }
  ~JobSink() override { close(); }
  JobSink(const JobSink&) = delete;
  JobSink& operator=(const JobSink&) = delete;
  bool write(std::string_view bytes) override { return job_ && target_.accept(*job_, bytes); }
  bool close() override {
    if (!job_) return true;
    const bool ok = !target_.broken_;
    target_.retire(std::move(job_));
    return ok;
  }

 private:
  PrinterTarget& target_;
  std::unique_ptr<PrinterTarget::Job> job_;
};

std::optional<std::uint8_t> parse_status_byte(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
    ++i;
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  int value = 0;
  int digits = 0;
  while (i < text.size() && digits < 2 && hex_digit(text[i]) >= 0) {
    value = value * 16 + hex_digit(text[i]);
    ++i;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

PrinterTarget::PrinterTarget(std::string target, std::optional<std::string> status_file, platform::Clock& clock)
    : target_(std::move(target)), status_file_(std::move(status_file)), clock_(clock) {
  struct stat st {};
  device_ = !is_command() && ::stat(target_.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

PrinterTarget::~PrinterTarget() {
  if (status_fd_ >= 0) ::close(status_fd_);
  // The end of the run: what the target accepted goes out while it keeps taking it (up to
  // kEndStall without progress, kEndDrain in all); what it then still refuses is given up,
  // and so is waiting for that command. Finished commands get kEndReap to end.
  const platform::Nanos start = clock_.now();
  platform::Nanos last_progress = start;
  auto ms_until = [this](platform::Nanos t) {
    return static_cast<int>(std::max<platform::Nanos>(0, (t - clock_.now()) / kMs));
  };
  while (!closing_.empty() && !broken_) {
    const std::size_t before = waiting();
    drain_all();
    if (closing_.empty() || broken_) break;
    if (waiting() < before) last_progress = clock_.now();
    const int left = ms_until(std::min(last_progress + kEndStall, start + kEndDrain));
    if (left == 0) break;
    pollfd p{closing_.front()->fd, POLLOUT, 0};
    ::poll(&p, 1, left);
  }
  // A target that refused the last job, or still refuses what waits, takes nothing: its
  // command is not waited for.
  const bool stalled = !closing_.empty();
  for (const auto& job : closing_)
    if (job->child > 0) children_.push_back(job->child);
  closing_.clear();
  const platform::Nanos reap_until = clock_.now() + (broken_ || stalled ? 0 : kEndReap);
  for (pid_t child : children_) {
    if (reap_within(clock_, child, ms_until(reap_until))) continue;
    // Hung up as a session's jobs are when it ends (SIGCONT in case it is stopped): a
    // command started with nohup goes on.
    ::killpg(child, SIGHUP);
    ::killpg(child, SIGCONT);
    reap_within(clock_, child, 100);
  }
  children_.clear();
}

std::string PrinterTarget::check() const {
  if (is_command()) {
    if (target_.find_first_not_of(" \t", 1) == std::string::npos)
      return "com1vask: --printer |: no command given";
    // A command that cannot start would swallow the first print job without a word.
    if (std::string name = plain_command_name(std::string_view(target_).substr(1));
        !name.empty() && !shell_knows(name, clock_))
      return "com1vask: printer " + target_ + ": " + name + ": command not found";
    return {};
  }
  if (std::string why = output_file_problem(target_); !why.empty())
    return "com1vask: printer " + target_ + ": " + why;
  struct stat st {};
  if (::stat(target_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "com1vask: printer " + target_ + ": is a directory";
    if (::access(target_.c_str(), W_OK) != 0)
      return "com1vask: printer " + target_ + ": " + std::strerror(errno);
    return {};
  }
  // A file to be created: its directory must take it.
  std::filesystem::path dir = std::filesystem::path(target_).parent_path();
  if (dir.empty()) dir = ".";
  if (::access(dir.c_str(), W_OK) != 0)
    return "com1vask: printer " + target_ + ": " + std::strerror(errno);
  return {};
}

std::unique_ptr<platform::ByteSink> PrinterTarget::open() {
  drain_all();
  reap_finished();
  if (is_command()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    const pid_t run = ::getpid();
    pid_t child = ::fork();
    if (child < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return nullptr;
    }
    if (child == 0) {
      // The child: the pipe is its input; its output goes nowhere near the screen.
      ::dup2(fds[0], STDIN_FILENO);
      int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
      }
      for (int sig : {SIGPIPE, SIGXFSZ, SIGINT}) ::signal(sig, SIG_DFL);
      ::setpgid(0, 0);  // keys typed at the terminal never signal it
      // A run killed outright (kill -9) hangs its printer command up, as a session's end
      // does; one already gone before this line leaves it nothing to print for.
      ::prctl(PR_SET_PDEATHSIG, SIGHUP);
      if (::getppid() != run) ::_exit(127);
      const char* command = target_.c_str() + 1;
      ::execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[0]);
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    broken_ = false;
    return std::make_unique<JobSink>(*this, std::make_unique<Job>(fds[1], child));
  }
  int fd = open_output(target_, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) return nullptr;
  broken_ = false;
  return std::make_unique<JobSink>(*this, std::make_unique<Job>(fd, -1));
}

std::size_t PrinterTarget::waiting() const {
  std::size_t n = active_ != nullptr ? active_->waiting.size() : 0;
  for (const auto& job : closing_) n += job->waiting.size();
  return n;
}

bool PrinterTarget::accept(Job& job, std::string_view bytes) {
  if (broken_) return false;
  drain_all();
  if (broken_) return false;
  if (job.waiting.size() + bytes.size() > kMaxWaiting) {
    // A target that has taken nothing for this long no longer takes data.
    broken_ = true;
    return false;
  }
  job.waiting.append(bytes);
  if (closing_.empty()) drain(job);
  return !broken_;
}

bool PrinterTarget::drain(Job& job) {
  int error = 0;
  job.waiting.erase(0, write_now(job.fd, job.waiting, error));
  if (error != 0) {
    // A full disk, a command that ended: what waits can go nowhere.
    broken_ = true;
    job.waiting.clear();
    return false;
  }
  return job.waiting.empty();
}

void PrinterTarget::drain_all() {
  while (!closing_.empty()) {
    if (!drain(*closing_.front()) && !broken_) return;  // the oldest job goes first
    std::unique_ptr<Job> done = std::move(closing_.front());
    closing_.erase(closing_.begin());
    finish(std::move(done));
  }
  if (active_ != nullptr) drain(*active_);
}

void PrinterTarget::retire(std::unique_ptr<Job> job) {
  if (active_ == job.get()) active_ = nullptr;
  drain_all();
  if (!job->waiting.empty() && !broken_ && (closing_.empty() ? !drain(*job) : true)) {
    closing_.push_back(std::move(job));
    return;
  }
  finish(std::move(job));
}

void PrinterTarget::finish(std::unique_ptr<Job> job) {
  if (job->child > 0) children_.push_back(job->child);
  job.reset();  // closes its descriptor: a command's input ends
  reap_finished();
}

void PrinterTarget::reap_finished() {
  std::vector<pid_t> left;
  for (pid_t pid : children_) {
    if (!reap_within(clock_, pid, 0)) left.push_back(pid);
  }
  children_ = std::move(left);
}

std::uint8_t PrinterTarget::status() {
  drain_all();
  if (status_file_) {
    return parse_status_byte(read_small_file(*status_file_)).value_or(kPrinterNotConnected);
  }
  if (broken_) return kPrinterNotConnected;
  if (waiting() > 0) return kPrinterBusy;
  if (!device_) return kPrinterReady;
  if (status_fd_ < 0) {
    status_fd_ = ::open(target_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (status_fd_ < 0) status_fd_ = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (status_fd_ < 0) return kPrinterNotConnected;
  }
  int lp_status = 0;
  if (::ioctl(status_fd_, LPGETSTATUS, &lp_status) == 0) {
    auto status = static_cast<std::uint8_t>(lp_status);
    // A USB printer's port status has paper, select and error but no BUSY line (a write
    // waits instead), so it reads as not busy.
    if (target_.starts_with("/dev/usb/")) status |= 0x80;
    return status;
  }
  if (errno == ENOTTY || errno == EINVAL) return kPrinterReady;  // no parallel-port status
  // The device went away: open it afresh next time.
  ::close(status_fd_);
  status_fd_ = -1;
  return kPrinterNotConnected;
}

}  // namespace com1vask::host
