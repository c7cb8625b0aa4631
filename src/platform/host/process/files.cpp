/*
 * Opens host files for writing from a name and a C-style mode, and hands back a sink that owns the
 * descriptor. Printer names go to the printer target instead. When a host file cannot be opened,
 * the reason goes into notices that the sinks also write to.
 */
#include "platform/host/process/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/dos_stream.h"
#include "platform/host/process/printer_target.h"
#include "platform/host/system/output_file.h"

namespace com1vask::host {

FdSink::~FdSink() { close(); }

void FdSink::check_removed() {
  struct stat st{};
  // Zero links means no name leads to the open file; a renamed file still has one and is left
  // alone.
  if (notices_ == nullptr || ::fstat(fd_, &st) != 0 || st.st_nlink > 0) return;
  // No O_TRUNC, even after a "w" open: a file that already stands under the name again keeps its
  // contents.
  const int again = open_output(name_, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (again < 0) {
    notices_->add(name_ + " was removed while open and cannot be made again (" + std::strerror(errno) +
                  "); what is written to it is lost");
    // This also ends the check, so later writes go to the removed file without another try.
    notices_ = nullptr;  // said once
    return;
  }
  ::close(fd_);
  fd_ = again;
  notices_->add(name_ + " was removed while open; it is made again and written on");
}

bool FdSink::write(std::string_view bytes) {
  if (fd_ < 0) return false;
  check_removed();
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool FdSink::close() {
  if (fd_ < 0) return true;
  int fd = fd_;
  // Cleared first, so the destructor after an explicit close cannot close a reused descriptor
  // number.
  fd_ = -1;
  return ::close(fd) == 0;
}

std::unique_ptr<platform::ByteSink> HostFiles::open(std::string_view name, std::string_view mode) {
  if (name.empty() || mode.empty()) return nullptr;
  // "wb" leaves "b" and passes; "w+" leaves "+" and is refused.
  std::string_view rest = mode.substr(1);
  if (!(rest.empty() || rest == "t" || rest == "b")) return nullptr;
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  if (mode[0] == 'a') {
    flags |= O_APPEND;
  } else if (mode[0] == 'w') {
    flags |= O_TRUNC;
  } else {
    return nullptr;
  }
  if (platform::is_printer_device(name)) return printer_ != nullptr ? printer_->open() : nullptr;
  const std::string path(name);
  // The program tells its own failure; why is told beside it.
  if (std::string why = output_file_problem(path); !why.empty()) {
    notices_.add(path + ": " + why);
    return nullptr;
  }
  int fd = open_output(path, flags, 0666);
  if (fd < 0) {
    notices_.add(path + ": " + std::strerror(errno));
    return nullptr;
  }
  return std::make_unique<FdSink>(fd, std::string(name), &notices_);
}

}  // namespace com1vask::host
