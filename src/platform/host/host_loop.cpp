#include "platform/host/host_loop.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>

#include "platform/host/system/signals.h"
#include "platform/host/text/notice_text.h"
#include "platform/machine/serial_link.h"
#include "platform/screen.h"

namespace com1vask::host {
namespace {

// A sleep ends within this of its deadline: the UART's FIFO absorbs only a few character
// times (16 us at 3 Mbit/s), far less than the kernel's default 50 us slack.
constexpr unsigned long kTimerSlack = 1'000;

// The terminal while the keyboard wants input, the link for the events it waits for (not
// its input unless `link_input`) and the shared socket when there is one.
void watch(WaitSet& set, const TerminalKeyboard& keyboard, const HostLink& link, int socket_fd, bool link_input) {
  set.watch(WaitSet::terminal, keyboard.wants_input() ? keyboard.fd() : -1, POLLIN);
  short events = link.wait_events();
  if (!link_input) events = static_cast<short>(events & ~POLLIN);
  set.watch(WaitSet::link, link.fd(), events, link.fd_epoch());
  set.watch(WaitSet::shared, socket_fd, POLLIN);
}

// Sleeps on the set for `wait` (platform::never: no deadline). True when the sleep
// returned without an error.
bool sleep_in_set(WaitSet& set, platform::Nanos wait, const RunEnd& end) {
  timespec timeout{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
  if (wait < TerminalHostLoop::kShortSleep) return set.sleep(&timeout, nullptr);
  // A long sleep (or one with no deadline) is woken by a signal itself: signals are held
  // from the last look at the end request until the sleep lets them in, so one that lands
  // in between ends the sleep instead of waiting for its deadline.
  sigset_t all, before;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &before);
  bool slept = false;
  if (end.signal() == 0)
    slept = set.sleep(wait == platform::never ? nullptr : &timeout, &before);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return slept;
}

}  // namespace

TerminalHostLoop::TerminalHostLoop(platform::Clock& clock, TerminalConsole& console,
                                   TerminalKeyboard& keyboard, HostLink& link)
    : clock_(clock), console_(console), keyboard_(keyboard), link_(link) {
  saved_slack_ = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
  ::prctl(PR_SET_TIMERSLACK, kTimerSlack, 0, 0, 0);
}

TerminalHostLoop::~TerminalHostLoop() {
  if (saved_slack_ > 0) ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(saved_slack_), 0, 0, 0);
}

void TerminalHostLoop::start() {
  titled_ = true;
  if (std::string out = title_.update(link_); !out.empty()) console_.write_direct(out);
}

void TerminalHostLoop::finish() {
  if (finished_) return;
  finished_ = true;
  titled_ = false;
  if (std::string out = title_.restore(); !out.empty()) console_.write_direct(out);
}

bool TerminalHostLoop::link_due(platform::Nanos now) const {
  return !link_.last_read_drained() || link_.wake_at() >= 0 || now - link_looked_ >= kLinkRecheck;
}

void TerminalHostLoop::pump_link(platform::Nanos now) {
  const std::size_t before = link_.receive_held();
  link_looked_ = now;
  link_.pump();
  // What a read brought is in the capture file before the next wait: a kill -9 loses none.
  if (capture_ != nullptr) capture_->flush();
  const std::size_t after = link_.receive_held();
  if (after > before) last_read_ = after - before;
  // The line the link reports changes only when the program sets one, which the link
  // takes at a pump (a tty may apply it after the bytes before it): look after each.
  refresh_title();
}

void TerminalHostLoop::refresh_title() {
  if (titled_) {
    if (std::string out = title_.update(link_); !out.empty()) console_.write_direct(out);
  }
}

void TerminalHostLoop::pump() {
  const platform::Nanos now = clock_.now();
  if (link_due(now)) pump_link(now);
  else refresh_title();
  if (capture_ != nullptr) capture_->flush_if_older(now);
  if (now - last_keyboard_read_ >= kKeyboardInterval) read_keyboard(now);
  check_end(now);
}

void TerminalHostLoop::read_keyboard(platform::Nanos now) {
  last_keyboard_read_ = now;
  keyboard_.read_input();
}

void TerminalHostLoop::check_end(platform::Nanos now) {
  auto keys = [this] {
    return RunEnd::Keys{.ended = keyboard_.ended(), .queued = keyboard_.has_queued(),
                        .escape_waiting = keyboard_.escape_waiting(), .reading = keyboard_.reading(),
                        .taken = keyboard_.taken()};
  };
  switch (end_.escape_due(keys())) {
    case RunEnd::Escape::first: keyboard_.escape_first(); break;
    case RunEnd::Escape::last: keyboard_.inject("\x1B"); break;
    case RunEnd::Escape::none: break;
  }
  end_.check(now, keys());
}

void TerminalHostLoop::show_notice() {
  // Only while the program idles, never between the writes of one of its own screen
  // updates, and not while a child shell owns the terminal.
  if (!keyboard_.reading()) return;
  notices_.add(link_.take_notice());
  // The one place a port's end is told; a link that is being made again is never gone.
  if (std::string why = link_.gone(); !why.empty() && !gone_told_) {
    gone_told_ = true;
    // What matters first, since a long path may cut the rest off the message line.
    notices_.add(link_.describe() + ": the port is closed (" + why + ")");
  }
  if (capture_ != nullptr) notices_.add(capture_->take_notice());
  if (file_notices_) notices_.add(file_notices_());
  // One row only: a longer notice (a long device path) would run into the program's rows.
  const std::size_t room = static_cast<std::size_t>(std::max(console_.columns() - 2, 10));
  const std::string notice = notices_.due(clock_.now(), room);
  if (notice.empty()) return;
  // On the message line, in the error colours (reverse video where colour is off), the
  // cursor and colour put back after.
  const char* look = console_.colour() ? "\x1B[0;41;37m" : "\x1B[0;7m";
  const std::string at_message_row = std::string("\x1B[").append(std::to_string(MESSAGE_ROW)).append(";1H");
  console_.write_direct("\x1B" "7" + at_message_row + look + " " + notice + " \x1B[K\x1B" "8");
}

void TerminalHostLoop::wait_for_input(platform::Nanos until, bool link_input) {
  // A batch (the link's input not waited for) has a set of its own, so going between the
  // two changes no registration.
  WaitSet& set = link_input ? with_link_ : without_link_;
  watch(set, keyboard_, link_, socket_fd_, link_input);
  // A link being reopened asks to be pumped at its next try.
  const platform::Nanos wake = link_.wake_at();
  if (wake >= 0) until = platform::Deadline(until).add(wake).at();
  const platform::Nanos wait = until == platform::never ? platform::never : until - clock_.now();
  const bool slept = wait > 0 && end_.signal() == 0 && !keyboard_.has_byte() && sleep_in_set(set, wait, end_);
  const platform::Nanos now = clock_.now();
  // After a sleep only what is ready is read: a timer's wake-up costs no reads, unless
  // the link was not watched for input. A sleep that found the link or the terminal not
  // readable counts as a look at it.
  const bool line_watched = set.watched(WaitSet::link);
  if (slept ? (!link_input || wake >= 0 || !line_watched || set.ready(WaitSet::link) || set.ready(WaitSet::shared))
            : link_due(now))
    pump_link(now);
  else if (slept && line_watched)
    link_looked_ = now;
  // Without a sleep the terminal is read as a pump reads it, once per kKeyboardInterval.
  const auto key_due = keyboard_.deadline();  // a lone ESC settles when it is due
  if (key_due && now >= *key_due) read_keyboard(now);
  else if (slept && set.watched(WaitSet::terminal) && !set.ready(WaitSet::terminal)) last_keyboard_read_ = now;
  else if (slept || now - last_keyboard_read_ >= kKeyboardInterval) read_keyboard(now);
}

void TerminalHostLoop::idle(platform::Nanos deadline, bool link_wakes) {
  show_notice();
  refresh_title();  // a line set just before the sleep shows now, not at the wake-up
  const platform::Nanos now = clock_.now();
  platform::Deadline until(deadline);
  if (auto key_deadline = keyboard_.deadline()) until.add(*key_deadline);
  if (const platform::Nanos notice = notices_.next_due(); notice >= 0) until.add(notice);
  // The end of a run's grace wakes the sleep itself: no periodic wake-up looks for it.
  until.add(end_.next_due());
  // Shown in the wake-up that brought it: a sleep always ends a catch-up. A wait already
  // due sleeps not at all and the program goes on at once: what it wrote goes out with
  // what follows, unless it has waited a sleep's worth already.
  if (until.at() > now) console_.flush();
  else console_.flush_if_older(now, kConsoleHold);
  if (capture_ != nullptr) {
    if (link_wakes && !link_.receive_waiting()) capture_->flush();
    else capture_->flush_if_older(now);
  }
  wait_for_input(until.at(), link_wakes);
  check_end(clock_.now());
}

void TerminalHostLoop::pace(platform::Nanos deadline) {
  console_.flush();
  check_end(clock_.now());
  for (;;) {
    const platform::Nanos now = clock_.now();
    const platform::Nanos left = deadline - now;
    if (left <= 0) return;
    if (left > 200'000) {
      // Long enough to sleep; input that wakes it early is moved, then the wait goes on.
      wait_for_input(deadline - 100'000);
      if (capture_ != nullptr) capture_->flush_if_older(clock_.now());
      check_end(clock_.now());
    }
  }
}

}  // namespace com1vask::host
