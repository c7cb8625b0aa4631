#include "platform/host/host_loop.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/host/signals.h"

namespace com1vask::host {

TerminalHostLoop::TerminalHostLoop(platform::Clock& clock, TerminalConsole& console,
                                   TerminalKeyboard& keyboard, HostLink& link)
    : clock_(clock), console_(console), keyboard_(keyboard), link_(link) {}

void TerminalHostLoop::pump() {
  link_.pump();
  platform::Nanos now = clock_.now();
  if (now - last_keyboard_read_ >= kKeyboardInterval) read_keyboard(now);
  if (keyboard_.reading()) console_.flush_if_older(now, kOutputAge);
  check_end(now, false);
}

void TerminalHostLoop::read_keyboard(platform::Nanos now) {
  last_keyboard_read_ = now;
  keyboard_.read_input();
}

void TerminalHostLoop::check_end(platform::Nanos now, bool may_leave) {
  int sig = termination_signal();
  if (sig == 0 && !keyboard_.ended()) return;
  if (!end_injected_) {
    end_injected_ = true;
    keyboard_.inject("\x1B");
  }
  // At the end of input the ESC comes after every key read before it, and the grace only
  // starts once the program has taken them all: a pipe's keys are all sent, at the line's
  // pace. A signal's grace starts at once.
  if (sig == 0 && keyboard_.has_queued()) return;
  if (end_asked_at_ < 0) {
    end_asked_at_ = now;
    return;
  }
  // Only a wait leaves (pump also runs inside interrupt delivery, where nothing may throw),
  // and only once. While the child shell runs the request waits for the child to go.
  if (may_leave && !left_ && keyboard_.reading() && now - end_asked_at_ >= kEndGrace) {
    left_ = true;
    throw RunEnded{sig};
  }
}

void TerminalHostLoop::show_notice() {
  // Only while the program idles, never between the writes of one of its own screen
  // updates, and not while a child shell owns the terminal.
  if (!keyboard_.reading()) return;
  std::string notice = link_.take_notice();
  if (notice.empty()) return;
  // On the message line, in the error colours, the cursor and colour put back after.
  console_.write_direct("\x1B" "7\x1B[22;1H\x1B[0;41;37m " + notice + " \x1B[K\x1B" "8");
}

void TerminalHostLoop::wait_for_input(platform::Nanos until) {
  std::array<pollfd, 2> fds{};
  nfds_t count = 0;
  if (keyboard_.wants_input()) fds[count++] = {keyboard_.fd(), POLLIN, 0};
  if (link_.fd() >= 0) fds[count++] = {link_.fd(), POLLIN, 0};
  platform::Nanos wait = until - clock_.now();
  if (wait <= 0) return;
  timespec timeout{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
  ::ppoll(count > 0 ? fds.data() : nullptr, count, &timeout, nullptr);
}

void TerminalHostLoop::idle(platform::Nanos deadline) {
  show_notice();
  console_.flush();
  platform::Nanos until = deadline;
  if (auto key_deadline = keyboard_.deadline()) until = std::min(until, *key_deadline);
  if (termination_signal() == 0) wait_for_input(until);
  link_.pump();
  platform::Nanos now = clock_.now();
  read_keyboard(now);
  check_end(now, true);
}

void TerminalHostLoop::pace(platform::Nanos deadline) {
  console_.flush();
  check_end(clock_.now(), true);
  for (;;) {
    platform::Nanos now = clock_.now();
    platform::Nanos left = deadline - now;
    if (left <= 0) return;
    if (left > 200'000) {
      // Long enough to sleep; input that wakes it early is moved, then the wait goes on.
      wait_for_input(deadline - 100'000);
      link_.pump();
      read_keyboard(clock_.now());
    }
  }
}

}  // namespace com1vask::host
