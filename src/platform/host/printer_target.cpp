#include "platform/host/printer_target.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/host/files.h"

namespace com1vask::host {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string read_small_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[64];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// A file or device job: the bytes go to the descriptor; a failed write marks the target.
class TargetSink final : public platform::ByteSink {
 public:
  TargetSink(PrinterTarget& target, int fd) : target_(target), sink_(fd) {}
  bool write(std::string_view bytes) override {
    if (sink_.write(bytes)) return true;
    target_.mark_broken();
    return false;
  }
  bool close() override { return sink_.close(); }

 private:
  PrinterTarget& target_;
  FdSink sink_;
};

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
bool shell_knows(const std::string& name) {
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
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// A command job: the bytes go into the command's standard input; closing ends its input.
class PipeSink final : public platform::ByteSink {
 public:
  PipeSink(PrinterTarget& target, int fd, pid_t child) : target_(target), sink_(fd), child_(child) {}
  ~PipeSink() override { close(); }
  bool write(std::string_view bytes) override {
    if (sink_.write(bytes)) return true;
    target_.mark_broken();
    return false;
  }
  bool close() override {
    bool ok = sink_.close();
    if (child_ > 0) {
      target_.children_.push_back(child_);
      child_ = -1;
      target_.reap(false);
    }
    return ok;
  }

 private:
  PrinterTarget& target_;
  FdSink sink_;
  pid_t child_;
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

PrinterTarget::PrinterTarget(std::string target, std::optional<std::string> status_file)
    : target_(std::move(target)), status_file_(std::move(status_file)) {
  struct stat st {};
  device_ = !is_command() && ::stat(target_.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

PrinterTarget::~PrinterTarget() {
  if (status_fd_ >= 0) ::close(status_fd_);
  reap(true);
}

std::string PrinterTarget::check() const {
  if (is_command()) {
    if (target_.find_first_not_of(" \t", 1) == std::string::npos)
      return "com1vask: --printer |: no command given";
    // A command that cannot start would swallow the first print job without a word.
    if (std::string name = plain_command_name(std::string_view(target_).substr(1));
        !name.empty() && !shell_knows(name))
      return "com1vask: printer " + target_ + ": " + name + ": command not found";
    return {};
  }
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
  reap(false);
  if (is_command()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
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
      ::signal(SIGPIPE, SIG_DFL);
      ::signal(SIGINT, SIG_DFL);
      ::setpgid(0, 0);  // keys typed at the terminal never signal it
      const char* command = target_.c_str() + 1;
      ::execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[0]);
    broken_ = false;
    return std::make_unique<PipeSink>(*this, fds[1], child);
  }
  int fd = ::open(target_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  broken_ = false;
  return std::make_unique<TargetSink>(*this, fd);
}

std::uint8_t PrinterTarget::status() {
  if (status_file_) {
    return parse_status_byte(read_small_file(*status_file_)).value_or(kPrinterNotConnected);
  }
  if (broken_) return kPrinterNotConnected;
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

void PrinterTarget::reap(bool wait) {
  std::vector<pid_t> left;
  for (pid_t pid : children_) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == 0 && wait) {
      // The end of the run: give a command a moment to finish with its input.
      for (int i = 0; i < 200 && r == 0; ++i) {
        ::usleep(10'000);
        r = ::waitpid(pid, &status, WNOHANG);
      }
    }
    if (r == 0) left.push_back(pid);
  }
  children_ = std::move(left);
}

}  // namespace com1vask::host
