#include "platform/host/link/tty/tty_link.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <poll.h>

#include "platform/host/link/line_text.h"
#include "platform/host/system/output_file.h"

namespace com1vask::host {
namespace {

using machine::LineParams;

// What a device answers for an ioctl it does not have (a pty has no modem lines, many USB
// drivers no error counters): expected, not an error.
bool unsupported(int error) { return error == ENOTTY || error == EINVAL; }

}  // namespace

namespace {

// The pty multiplexer: opening it makes a new pty master, never a port.
bool is_pty_multiplexer(const struct stat& st) { return S_ISCHR(st.st_mode) && st.st_rdev == makedev(5, 2); }

// Exclusive use of a tty taken at open (TIOCEXCL: no other open succeeds, except root's),
// given back unless the link keeps it.
class ExclusiveUse {
 public:
  explicit ExclusiveUse(int fd) : fd_(fd) {}
  ~ExclusiveUse() {
    if (taken_ && !kept_) ::ioctl(fd_, TIOCNXCL);
  }
  ExclusiveUse(const ExclusiveUse&) = delete;
  ExclusiveUse& operator=(const ExclusiveUse&) = delete;
  // Empty, or why not: another program holds it so (only root gets that far), or the
  // driver refuses.
  std::string take() {
    int already = 0;
    if (::ioctl(fd_, TIOCGEXCL, &already) == 0 && already != 0) return "in use by another program";
    if (::ioctl(fd_, TIOCEXCL) != 0) return std::string("cannot take it for itself: ") + std::strerror(errno);
    taken_ = true;
    return {};
  }
  void keep() { kept_ = true; }

 private:
  int fd_;
  bool taken_ = false;
  bool kept_ = false;
};

const char* const kMultiplexer = "is the pseudo-terminal multiplexer, not a port (pty:PATH makes a new pty)";

}  // namespace

struct TtyClaim::State {
  std::string path;
  UniqueFd fd;
  ExclusiveUse exclusive;  // after fd: given back before the close
  std::optional<TtyIdentity> expected;
  std::optional<TerminalCheck> check;  // last: its threads are waited for first

  State(std::string p, UniqueFd f, const TtyIdentity* e)
      : path(std::move(p)), fd(std::move(f)), exclusive(fd.get()) {
    if (e != nullptr) expected = *e;
  }
};

TtyClaim::TtyClaim(std::string error) : error_(std::move(error)) {}
TtyClaim::TtyClaim(std::unique_ptr<State> state) : state_(std::move(state)) {}
TtyClaim::TtyClaim(TtyClaim&&) noexcept = default;
TtyClaim& TtyClaim::operator=(TtyClaim&&) noexcept = default;
TtyClaim::~TtyClaim() = default;

OpenedLink TtyLink::open(const std::string& path, platform::Clock& clock, const LinkOptions& options,
                         const TtyIdentity* expected) {
  return finish(claim(path, expected), clock, options);
}

TtyClaim TtyLink::claim(const std::string& path, const TtyIdentity* expected, const SystemPaths& paths) {
  // Opening the multiplexer would make a pty: refused before the open.
  if (struct stat st{}; ::stat(path.c_str(), &st) == 0 && is_pty_multiplexer(st))
    return TtyClaim(link_error(path, kMultiplexer));
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == EBUSY) return TtyClaim(link_error(path, "in use by another program"));
    return TtyClaim(link_error(path, std::string("cannot open: ") + std::strerror(errno)));
  }
  // Nothing of the device is read or changed until it is known to be ours to use: a
  // refused port keeps every setting its owner gives it meanwhile.
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISCHR(st.st_mode) || ::isatty(fd.get()) == 0)
    return TtyClaim(link_error(path, "not a tty"));
  if (is_pty_multiplexer(st)) return TtyClaim(link_error(path, kMultiplexer));
  // Used as the port, it would fight the console for every byte.
  if (is_own_terminal(st.st_rdev))
    return TtyClaim(link_error(path, "is the terminal com1vask runs in; give another port"));
  // Taken for itself first, then checked: no other program can open it between the check
  // and the use.
  auto state = std::make_unique<TtyClaim::State>(path, std::move(fd), expected);
  if (std::string why = state->exclusive.take(); !why.empty()) return TtyClaim(link_error(path, why));
  state->check.emplace(state->fd.get(), paths);
  return TtyClaim(std::move(state));
}

OpenedLink TtyLink::finish(TtyClaim claim, platform::Clock& clock, const LinkOptions& options) {
  if (!claim.taken()) return {nullptr, claim.error()};
  TtyClaim::State& taken = *claim.state_;
  const std::string& path = taken.path;
  const int fd = taken.fd.get();
  if (std::string why = taken.check->verdict(); !why.empty()) return {nullptr, link_error(path, why)};
  if (taken.expected) {
    if (std::string why = other_device(*taken.expected, identify_open_tty(fd, path)); !why.empty())
      return {nullptr, link_error(path, why)};
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return {nullptr, link_error(path, "in use by another program")};
    return {nullptr, link_error(path, std::string("cannot lock: ") + std::strerror(errno))};
  }
  // Tools that lock the old way (a lock file, no flock) are kept out, and keep out of it.
  std::string held;
  const bool pty = identify_open_tty(fd, path).pty;
  std::optional<UucpLock> uucp = UucpLock::take(path, held, !pty);
  if (!uucp) return {nullptr, link_error(path, held)};
  // From here on the port is ours: its settings are saved, and put back should it still be
  // refused (a rate it does not take).
  std::string error;
  auto termios = TermiosLine::take(fd, error);
  if (!termios) return {nullptr, link_error(path, error)};
  termios->set_rtscts(options.rtscts);
  if (std::string e = termios->make_raw(); !e.empty()) return {nullptr, link_error(path, e)};

  // The program starts at divisor 3; the UART resets to divisor 12. Both must be taken.
  LineParams line;
  for (std::uint32_t divisor : {3u, 12u}) {
    line.divisor = divisor;
    line.bits_per_second = options.rates.rate(divisor);
    if (std::string e = termios->apply(line); !e.empty())
      return {nullptr, link_error(path, "cannot use " + line_text(line) + " (" + e + ")")};
  }
  taken.exclusive.keep();
  std::unique_ptr<TtyLink> link(new TtyLink(path, std::move(taken.fd), std::move(termios), clock));
  link->line_ = line;
  link->uucp_.emplace(std::move(*uucp));
  return {std::move(link), {}};
}

TtyLink::TtyLink(std::string path, UniqueFd fd, std::unique_ptr<TermiosLine> termios,
                 platform::Clock& clock)
    : path_(std::move(path)),
      clock_(clock),
      fd_(std::move(fd)),
      termios_(std::move(termios)),
      fixed_(path_) {
  read_counts();  // the baseline
}

void TtyLink::read_counts() {
  if (!counters_) return;
  serial_icounter_struct ic{};
  if (::ioctl(fd_.get(), TIOCGICOUNT, &ic) != 0) {
    counters_ = false;  // not kept by this driver (a pty, many USB adapters)
    return;
  }
  decoder_.counts({static_cast<std::uint32_t>(ic.brk), static_cast<std::uint32_t>(ic.frame),
                   static_cast<std::uint32_t>(ic.parity),
                   static_cast<std::uint32_t>(ic.overrun + ic.buf_overrun)});
}

TtyLink::~TtyLink() {
  if (!gone_) {
    // One last try for what waits to be sent; never a blocking wait at exit.
    for (Pending& p : pending_)
      if (p.bytes.flush(fd_.get()) != 0 || !p.bytes.empty()) break;
    ::ioctl(fd_.get(), TIOCNXCL);
  }
  // termios_ (restoring the saved settings), then fd_ (closing, which drops the lock).
}

void TtyLink::lost(const std::string& what, int error) {
  if (gone_) return;
  gone_ = true;
  gone_why_ = what + (error != 0 ? std::string(": ") + std::strerror(error) : "");
}

void TtyLink::set_line(const LineParams& params) {
  if (pending_.empty()) apply(params);
  else if (pending_.back().then) pending_.push_back({{}, params});
  else pending_.back().then = params;
}

void TtyLink::set_break(bool on) {
  if (pending_.empty()) apply(BreakLevel{on});
  else if (pending_.back().then) pending_.push_back({{}, BreakLevel{on}});
  else pending_.back().then = BreakLevel{on};
}

void TtyLink::apply(const Change& change) {
  if (const auto* line = std::get_if<LineParams>(&change)) apply_line(*line);
  else apply_break(std::get<BreakLevel>(change).on);
}

void TtyLink::apply_line(const LineParams& params) {
  if (gone_) return;
  if (std::string e = termios_->apply(params); !e.empty()) {
    notice(path_ + ": cannot use " + line_text(params) + " (" + e + "); kept " +
           line_text(line_));
    return;
  }
  line_ = params;
  decoder_.set_parity_enabled(params.parity != machine::Parity::none);
}

void TtyLink::apply_break(bool on) {
  if (gone_) return;
  // A driver without modem lines (a pty) also takes a break without sending one.
  if (::ioctl(fd_.get(), on ? TIOCSBRK : TIOCCBRK) == 0) {
    if (!modem_lines_) notice(fixed_.brk(on));
    return;
  }
  if (unsupported(errno)) notice(fixed_.brk(on));
  else notice(path_ + ": cannot " + (on ? "start" : "end") + " a break: " + std::strerror(errno));
}

void TtyLink::set_outputs(bool dtr, bool rts) {
  if (gone_) return;
  if (!modem_lines_) {
    notice(fixed_.outputs(dtr, rts));
    return;
  }
  for (auto [bit, on] : {std::pair{TIOCM_DTR, dtr}, std::pair{TIOCM_RTS, rts}}) {
    int bits = bit;
    if (::ioctl(fd_.get(), on ? TIOCMBIS : TIOCMBIC, &bits) == 0) continue;
    if (unsupported(errno)) {
      modem_lines_ = false;
      inputs_ = kNoModemLines;
    } else {
      notice(path_ + ": cannot set " + (bit == TIOCM_DTR ? "DTR" : "RTS") + ": " +
             std::strerror(errno));
    }
    return;
  }
}

void TtyLink::inputs_read() {
  if (!gone_ && !modem_lines_) notice(fixed_.inputs_read());
}

machine::ModemInputs TtyLink::inputs() {
  if (gone_ || !modem_lines_) return inputs_;
  // A syscall per look would cost more than the levels are worth: at most one a millisecond.
  const platform::Nanos now = clock_.now();
  if (now - inputs_read_ < 1'000'000) return inputs_;
  inputs_read_ = now;
  int bits = 0;
  if (::ioctl(fd_.get(), TIOCMGET, &bits) != 0) {
    if (unsupported(errno)) {
      modem_lines_ = false;
      inputs_ = kNoModemLines;
    }
    return inputs_;
  }
  inputs_ = {.cts = (bits & TIOCM_CTS) != 0, .dsr = (bits & TIOCM_DSR) != 0,
             .dcd = (bits & TIOCM_CD) != 0, .ri = (bits & TIOCM_RI) != 0};
  return inputs_;
}

void TtyLink::send(std::uint8_t value) {
  if (gone_) return;
  if (pending_.empty() || pending_.back().then) pending_.emplace_back();
  pending_.back().bytes.push(value);
}

bool TtyLink::can_send() {
  if (gone_) return true;  // sent into nothing
  std::size_t waiting = 0;
  for (const Pending& p : pending_) waiting += p.bytes.size();
  return waiting < WriteQueue::capacity;
}

short TtyLink::wait_events() const {
  if (gone_) return 0;
  return static_cast<short>((read_room() > 0 ? POLLIN : 0) | (pending_.empty() ? 0 : POLLOUT));
}

void TtyLink::pump() {
  if (gone_) return;
  write_pending();
  read_received();
}

void TtyLink::write_pending() {
  while (!pending_.empty() && !gone_) {
    Pending& p = pending_.front();
    if (int e = p.bytes.flush(fd_.get()); e != 0) return lost("cannot write", e);
    if (!p.bytes.empty()) return;  // the device is full: the rest waits
    if (p.then) apply(*p.then);
    pending_.pop_front();
  }
}

void TtyLink::read_received() {
  // No more than the received queue has room for: the rest stays in the kernel.
  const std::size_t want = read_room();
  drained_ = false;
  if (want == 0) return;
  char buffer[receive_capacity];
  const ReadResult r = read_available(fd_.get(), buffer, want);
  drained_ = r.end == ReadEnd::drained;
  // The counters are read after the bytes, so they include every error among them.
  if (r.count > 0 && r.end != ReadEnd::closed && r.end != ReadEnd::failed) read_counts();
  const std::size_t from = received_.size();
  decoder_.feed(std::string_view(buffer, r.count), received_);
  tap_from(from);
  // EOF (a hang-up) or an error such as EIO (the device went away): what was read is kept.
  if (r.end == ReadEnd::closed) lost("the device hung up", 0);
  else if (r.end == ReadEnd::failed) lost("cannot read", r.error);
}

}  // namespace com1vask::host
