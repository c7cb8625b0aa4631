/*
 * Appends captured bytes to a file through a memory buffer, stamping each line with the local time
 * when asked. Bytes gather in add() and go out in flush(), which first makes the file again if it
 * was deleted, and keeps whatever a full pipe did not take for the next flush. A failed write is
 * final: the buffer is dropped, later bytes are ignored, and the reason waits as a notice to be
 * fetched.
 */
#include "platform/host/link/wire_capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/host/system/output_file.h"

namespace com1vask::host {
namespace {

std::int64_t realtime_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

std::string iso8601_local(std::int64_t ns_since_epoch) {
  // Division truncates toward zero, so a time before 1970 can leave a negative remainder: -1 ns
  // gives 0 s and -1 ns, turned below into -1 s and 999,999,999 ns.
  std::int64_t seconds = ns_since_epoch / 1'000'000'000;
  std::int64_t ns = ns_since_epoch % 1'000'000'000;
  if (ns < 0) {
    ns += 1'000'000'000;
    --seconds;
  }
  const time_t t = static_cast<time_t>(seconds);
  tm local{};
  ::localtime_r(&t, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  // tm_gmtoff is in seconds east of UTC: -12600 becomes -210 minutes, so sign '-' and magnitude
  // 210, printed as -03:30.
  const int offset_minutes = static_cast<int>(local.tm_gmtoff / 60);
  const int magnitude = (offset_minutes < 0 ? -offset_minutes : offset_minutes) % (24 * 60);
  char text[64];
  std::snprintf(text, sizeof text, "%s.%03d%c%02d:%02d", date, static_cast<int>(ns / 1'000'000),
                offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

WireCapture::Opened WireCapture::open(const std::string& path, bool timestamps, platform::Clock& clock,
                                      WallClock wall) {
  if (path.empty()) return {nullptr, "com1vask: --capture needs a file name"};
  if (std::string why = output_file_problem(path); !why.empty())
    return {nullptr, "com1vask: --capture " + path + ": " + why};
  // Non-blocking, so a FIFO that nobody reads can never hold the terminal up.
  const int fd = open_output(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) return {nullptr, "com1vask: --capture " + path + ": " + errno_text("cannot open")};
  if (!wall) wall = realtime_ns;
  return {std::unique_ptr<WireCapture>(
              new WireCapture(UniqueFd(fd), path, timestamps, clock, std::move(wall))),
          {}};
}

WireCapture::WireCapture(UniqueFd fd, std::string path, bool timestamps, platform::Clock& clock,
                         WallClock wall)
    : fd_(std::move(fd)), path_(std::move(path)), timestamps_(timestamps), clock_(clock), wall_(std::move(wall)) {}

WireCapture::~WireCapture() { flush(); }

void WireCapture::add(std::uint8_t byte) {
  if (failed_) return;
  if (buffer_.empty()) oldest_ = clock_.now();
  if (timestamps_) {
    // A CR ends a line only once the next byte proves not to be LF, so CR LF counts as one ending.
    // In "a CR LF b" the LF gets no stamp and b does; in "a CR b" the b does too.
    if (after_cr_ && byte != '\n') line_start_ = true;
    after_cr_ = false;
    if (line_start_) stamp();
    line_start_ = byte == '\n';
    after_cr_ = byte == '\r';
  }
  buffer_.push_back(static_cast<char>(byte));
  if (buffer_.size() >= kFlushSize) flush();
}

void WireCapture::stamp() {
  buffer_ += iso8601_local(wall_());
  buffer_ += ' ';
}

void WireCapture::check_removed() {
  struct stat st{};
  // A link count of 0 means the open file has no name left, so further writes could not be found
  // by path. The flag is set before the reopening, so a failed attempt is made and told once.
  if (removed_told_ || ::fstat(fd_.get(), &st) != 0 || st.st_nlink > 0) return;
  removed_told_ = true;
  UniqueFd again(open_output(path_, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644));
  if (again.get() < 0) {
    notice_ = "capture " + path_ + " was removed while open and cannot be made again (" +
              std::strerror(errno) + "); what is captured is lost";
    return;
  }
  fd_ = std::move(again);
  removed_told_ = false;  // the new file is watched the same way
  notice_ = "capture " + path_ + " was removed while open; it is made again and written on";
}

void WireCapture::flush() {
  if (failed_ || buffer_.empty()) return;
  check_removed();
  int error = 0;
  // A pipe or FIFO that is full takes part of it: the rest waits.
  const std::size_t done = write_now(fd_.get(), buffer_, error);
  if (error != 0) fail(std::strerror(error));
  buffer_.erase(0, done);
  // Only what the write left behind counts against the limit.
  if (!failed_ && buffer_.size() > kBacklogLimit) fail("it takes nothing more");
  if (failed_) buffer_.clear();
  else if (!buffer_.empty()) oldest_ = clock_.now();
}

void WireCapture::fail(const std::string& reason) {
  failed_ = true;
  notice_ = "capture " + path_ + ": write failed: " + reason + "; capture stopped";
}

std::string WireCapture::take_notice() { return std::exchange(notice_, {}); }

}  // namespace com1vask::host
