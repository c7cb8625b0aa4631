#include "platform/host/terminal/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <string>

#include "platform/host/system/signals.h"

namespace com1vask::host {
namespace {

// What collects for the terminal at most: beyond it a write waits for the terminal to take it.
constexpr std::size_t kFlushSize = 16 * 1024;
// A terminal is handed what has collected each time this much more has, without a wait: a
// pseudo-terminal takes about 9.5 KiB at one write and its reader reads 4 KiB at a time, so
// the HEX view's 21 KB for a 1024-byte read, written as it is made, is read while the rest
// is made; at the flush size alone its write met a full terminal and waited (a wake-up more).
constexpr std::size_t kHandSize = 4096;
constexpr std::size_t kRoomSize = 4096;
// After a filtering that ended inside a sequence or a character, how many more bytes wait
// before a plain write filters them again to see whether it may go on as it is.
constexpr std::size_t kPlainRetry = 64;
constexpr platform::Nanos kFlushAge = 1'000'000;
// In milliseconds: while the terminal is blocked, the run's end is checked about every 10 ms.
constexpr int kBlockedPollMs = 10;

// The terminal on `fd` opened again, write-only and non-blocking, or -1 where `fd` is no
// terminal or the device opened under its name is another one. Through /proc first: it
// names the very file `fd` has open, where ttyname's /dev path may have been replaced. A
// pseudo-terminal's master is never opened again: its name (ptmx) makes a new pair.
int reopen_terminal(int fd) {
  struct stat was{};
  if (::isatty(fd) == 0 || ::fstat(fd, &was) != 0 || !S_ISCHR(was.st_mode)) return -1;
  if (major(was.st_rdev) == 5 && minor(was.st_rdev) == 2) return -1;
  const int flags = O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  auto same_device = [&](int again) {
    struct stat now{};
    if (again >= 0 && ::fstat(again, &now) == 0 && S_ISCHR(now.st_mode) && now.st_rdev == was.st_rdev) return true;
    if (again >= 0) ::close(again);
    return false;
  };
  if (int again = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), flags); same_device(again)) return again;
  char name[256];
  if (::ttyname_r(fd, name, sizeof name) == 0) {
    if (int again = ::open(name, flags); same_device(again)) return again;
  }
  return -1;
}

// A regular file or /dev/null: a write there never waits for a reader, and poll says
// ready at once, so it is not asked.
bool never_waits(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) return false;
  return S_ISREG(st.st_mode) || (S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3);
}

}  // namespace

TerminalConsole::TerminalConsole(int fd, TextDecoder::Mode mode, platform::Clock& clock,
                                 AnsiFilter::Options filter, std::optional<C1Guard::Charset> guard)
    : fd_(fd),
      clock_(clock),
      filter_(filter),
      decoder_(mode),
      guard_(guard.value_or(console_guard_charset(decoder_.mode() != TextDecoder::Mode::raw))),
      own_(reopen_terminal(fd)),
      never_waits_(own_.get() < 0 && never_waits(fd)),
      hand_size_(own_.get() >= 0 ? kHandSize : kFlushSize),
      hand_at_(hand_size_),
      room_bytes_(std::make_unique_for_overwrite<char[]>(kRoomSize)) {
  room_.start = room_.at = room_.end = room_bytes_.get();
  open_room();
  refresh_size();
}

void TerminalConsole::take_room() {
  if (room_.at != room_.start) {
    if (!waiting_) {
      oldest_ = room_.since;
      waiting_ = true;
    }
    buffer_.append(std::string_view(room_.start, static_cast<std::size_t>(room_.at - room_.start)));
    guard_.ascii_passed();
  }
  room_.at = room_.end = room_.start;
}

void TerminalConsole::open_room() {
  if (!pending_.empty() || !passes_plain() || buffer_.size() >= hand_at_) return;
  room_.end = room_.start + std::min(kRoomSize, hand_at_ - buffer_.size());
  room_.dated = waiting_;
  room_.since = oldest_;
  room_.hold = kFlushAge;
}

void TerminalConsole::write(std::string_view bytes) { write_at(bytes, clock_.now()); }

void TerminalConsole::write_at(std::string_view bytes, platform::Nanos now) {
  if (bytes.empty()) return;
  if (room_.end != room_.start) take_room();  // closed while bytes wait to be filtered
  date(now);
  pending_.append(bytes);
  if (now - oldest_ >= kFlushAge) flush();
  else if (pending_.size() + buffer_.size() >= hand_at_) flush_taken();
}

void TerminalConsole::write_plain_at(std::string_view bytes, platform::Nanos now) {
  if (bytes.empty()) return;
  take_room();
  // What came before is filtered first (the filtering works on a stream: in pieces it gives
  // what it gives at once), so the bytes' place in the output is known; but while the last
  // filtering ended inside a sequence or a character, plain bytes join what waits until
  // kPlainRetry more have come, so the bytes of a long string are not filtered one by one.
  if (!pending_.empty()) {
    if (pending_.size() < settle_from_) {
      write_at(bytes, now);
      return;
    }
    settle();
  }
  if (!passes_plain()) {
    write_at(bytes, now);
    return;
  }
  date(now);
  buffer_.append(bytes);
  guard_.ascii_passed();
  if (now - oldest_ >= kFlushAge) flush();
  else if (buffer_.size() >= hand_at_) flush_taken();
  else open_room();
}

void TerminalConsole::settle() {
  if (pending_.empty()) return;
  filtered_.clear();
  filter_.filter(pending_.view(), filtered_);
  pending_.clear();
  decoded_.clear();
  decoder_.decode(filtered_, decoded_);
  guard_.apply(decoded_, 0);
  buffer_.append(decoded_);
  settle_from_ = passes_plain() ? 0 : kPlainRetry;
}

void TerminalConsole::flush() {
  if (room_.at == room_.start && pending_.empty() && buffer_.empty()) {  // nothing to write
    waiting_ = false;
    open_room();
    return;
  }
  take_room();
  settle();
  if (!buffer_.empty()) {
    write_out(buffer_.view());
    buffer_.clear();
  }
  waiting_ = false;
  hand_at_ = hand_size_;
  open_room();
}

void TerminalConsole::flush_taken() {
  take_room();
  settle();
  buffer_.drop_front(write_out(buffer_.view(), false));
  // A terminal that took too little is waited for, as at a flush: what waits stays below
  // the flush size.
  if (buffer_.size() >= kFlushSize) {
    write_out(buffer_.view());
    buffer_.clear();
  }
  waiting_ = !buffer_.empty();
  hand_at_ = std::min(buffer_.size() + hand_size_, kFlushSize);
  open_room();
}

void TerminalConsole::flush_if_older(platform::Nanos now, platform::Nanos age) {
  // The room's oldest byte is the oldest of all where nothing else waits.
  if (waiting_) {
    if (now - oldest_ >= age) flush();
  } else if (room_.at != room_.start && now - room_.since >= age) {
    flush();
  }
}

void TerminalConsole::write_direct(std::string_view bytes) {
  take_room();
  settle();
  buffer_.append(bytes);
  flush();
}

void TerminalConsole::finish() {
  take_room();
  settle();
  decoded_.clear();
  decoder_.finish(decoded_);
  guard_.apply(decoded_, 0);
  guard_.finish(decoded_);
  decoded_ += filter_.at_exit();
  buffer_.append(decoded_);
  flush();
}

bool TerminalConsole::wait_writable(int fd, platform::Nanos& blocked_since) {
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, kBlockedPollMs);
    if (ready == 0 || (ready < 0 && errno == EINTR)) {
      const platform::Nanos now = clock_.now();
      if (blocked_since < 0) blocked_since = now;
      if (end_ != nullptr && end_->drop_output(blocked_since, now)) return false;
      continue;
    }
    blocked_since = -1;
    return ready > 0 && (p.revents & (POLLERR | POLLNVAL)) == 0;
  }
}

std::size_t TerminalConsole::write_out(std::string_view data, bool wait) {
  if (broken_) return data.size();
  const std::size_t size = data.size();
  platform::Nanos blocked_since = -1;
  // The console's own description never blocks: the write comes first and a wait only
  // when the terminal took less. The shared, blocking one is waited on before each write,
  // unless it is a file or /dev/null, which never wait.
  const bool first = own_.get() >= 0 || never_waits_;
  const int fd = own_.get() >= 0 ? own_.get() : fd_;
  bool writable = first;
  while (!data.empty()) {
    if (!writable && (!wait || !wait_writable(fd, blocked_since))) break;
    // On the blocking descriptor no more than a pipe takes at once once it is writable, so
    // the write does not block past the wait's bound.
    const std::size_t piece = first ? data.size() : std::min<std::size_t>(data.size(), PIPE_BUF);
    const ssize_t n = ::write(fd, data.data(), piece);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      // A terminal that took part of a write is full for now: without a wait, the rest waits.
      writable = first && (wait || static_cast<std::size_t>(n) == piece);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      writable = false;
    } else {
      // The terminal is gone (hung up, closed): nothing more can be shown.
      broken_ = true;
      return size;
    }
  }
  if (!data.empty() && wait) {
    broken_ = true;  // given up (see wait_writable)
    return size;
  }
  return size - data.size();
}

// A failed call or a zero dimension keeps the previous size, and still counts as known to avoid
// asking on every call.
void TerminalConsole::refresh_size() {
  winsize ws{};
  if (ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows_ = ws.ws_row;
    columns_ = ws.ws_col;
  }
  size_known_ = true;
}

int TerminalConsole::rows() {
  if (!size_known_ || take_resize_signal()) refresh_size();
  return rows_;
}

int TerminalConsole::columns() {
  if (!size_known_ || take_resize_signal()) refresh_size();
  return columns_;
}

}  // namespace com1vask::host
