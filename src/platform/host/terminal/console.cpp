#include "platform/host/terminal/console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/system/signals.h"

namespace com1vask::host {
namespace {

constexpr std::size_t kFlushSize = 16 * 1024;
constexpr platform::Nanos kFlushAge = 1'000'000;
constexpr int kBlockedPollMs = 10;

}  // namespace

TerminalConsole::TerminalConsole(int fd, TextDecoder::Mode mode, platform::Clock& clock,
                                 AnsiFilter::Options filter, std::optional<C1Guard::Charset> guard)
    : fd_(fd),
      clock_(clock),
      filter_(filter),
      decoder_(mode),
      guard_(guard.value_or(console_guard_charset(decoder_.mode() != TextDecoder::Mode::raw))) {
  refresh_size();
}

void TerminalConsole::write(std::string_view bytes) { write_at(bytes, clock_.now()); }

void TerminalConsole::write_at(std::string_view bytes, platform::Nanos now) {
  if (bytes.empty()) return;
  if (pending_.empty() && buffer_.empty()) oldest_ = now;
  pending_.append(bytes);
  if (pending_.size() + buffer_.size() >= kFlushSize || now - oldest_ >= kFlushAge) flush();
}

void TerminalConsole::settle() {
  if (pending_.empty()) return;
  filtered_.clear();
  filter_.filter(pending_, filtered_);
  pending_.clear();
  const std::size_t from = buffer_.size();
  decoder_.decode(filtered_, buffer_);
  guard_.apply(buffer_, from);
}

void TerminalConsole::flush() {
  settle();
  if (buffer_.empty()) return;
  write_out(buffer_);
  buffer_.clear();
}

void TerminalConsole::flush_if_older(platform::Nanos now, platform::Nanos age) {
  if ((!buffer_.empty() || !pending_.empty()) && now - oldest_ >= age) flush();
}

void TerminalConsole::write_direct(std::string_view bytes) {
  settle();
  buffer_.append(bytes);
  flush();
}

void TerminalConsole::finish() {
  settle();
  const std::size_t from = buffer_.size();
  decoder_.finish(buffer_);
  guard_.apply(buffer_, from);
  guard_.finish(buffer_);
  buffer_.append(filter_.at_exit());
  flush();
}

void TerminalConsole::write_out(std::string_view data) {
  if (broken_) return;
  platform::Nanos blocked_since = -1;
  while (!data.empty()) {
    pollfd p{fd_, POLLOUT, 0};
    int ready = poll(&p, 1, kBlockedPollMs);
    if (ready == 0 || (ready < 0 && errno == EINTR)) {
      const platform::Nanos now = clock_.now();
      if (blocked_since < 0) blocked_since = now;
      if (end_ != nullptr && end_->drop_output(blocked_since, now)) break;
      continue;
    }
    blocked_since = -1;
    if (ready < 0 || (p.revents & (POLLERR | POLLNVAL)) != 0) break;
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    } else {
      break;
    }
  }
  if (!data.empty()) {
    // The terminal is gone (hung up, closed): nothing more can be shown.
    broken_ = true;
  }
}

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
