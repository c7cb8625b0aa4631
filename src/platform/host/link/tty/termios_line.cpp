/*
 * Turns UART line parameters into termios2 fields and applies them to an open tty. The free
 * functions work on plain TermiosFields values; TermiosLine does the device I/O around them,
 * reading the current settings, editing a copy, writing it and, in apply(), reading it back.
 * take() must come first, because the settings it captures are the ones the destructor writes
 * back. Fields outside TermiosFields survive because each write starts from a fresh read.
 */
#include "platform/host/link/tty/termios_line.h"

#include "platform/host/system/signals.h"

// The kernel's termios2 and its flag values; <termios.h> must not be included here.
#include <asm/termbits.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace com1vask::host {
namespace {

using machine::LineParams;
using machine::Parity;
using machine::StopBits;

struct RateCode {
  std::uint32_t rate;
  std::uint32_t code;
};

// Searched linearly in both directions, by rate in standard_rate_code and by code in rate_of.
// There is no entry for 0, so both can return 0 to mean "not found".
constexpr RateCode kRates[] = {
    {50, B50},         {75, B75},           {110, B110},         {134, B134},
    {150, B150},       {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},     {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},     {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// Linux's Unix98 pty slaves (/dev/pts/N) have these device majors.
constexpr unsigned kPtySlaveMajorFirst = 136;
constexpr unsigned kPtySlaveMajorLast = 143;

// These are the bits with_line clears before setting new ones. CSIZE is a multi-bit field, so
// OR-ing CS7 over an old CS8 without clearing would leave CS8.
constexpr std::uint32_t kFrameBits = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;

// 7 data bits, even parity and two stop bits give CS7 | CSTOPB | PARENB. Any data_bits value other
// than 5, 6 or 7 falls to CS8.
std::uint32_t frame_bits(const LineParams& p) {
  std::uint32_t bits = 0;
  switch (p.data_bits) {
    case 5: bits |= CS5; break;
    case 6: bits |= CS6; break;
    case 7: bits |= CS7; break;
    default: bits |= CS8; break;
  }
  if (p.stop_bits != StopBits::one) bits |= CSTOPB;
  switch (p.parity) {
    case Parity::none: break;
    case Parity::odd: bits |= PARENB | PARODD; break;
    case Parity::even: bits |= PARENB; break;
    case Parity::mark: bits |= PARENB | CMSPAR | PARODD; break;
    case Parity::space: bits |= PARENB | CMSPAR; break;
  }
  return bits;
}

TermiosFields fields_of(const termios2& t) {
  return {.iflag = t.c_iflag, .oflag = t.c_oflag, .cflag = t.c_cflag, .lflag = t.c_lflag,
          .ispeed = t.c_ispeed, .ospeed = t.c_ospeed, .vmin = t.c_cc[VMIN],
          .vtime = t.c_cc[VTIME]};
}

// Writes only the fields it has, so `t` must already hold the device's own settings; the rest of
// c_cc and the line discipline pass through untouched.
void store(termios2& t, const TermiosFields& f) {
  t.c_iflag = f.iflag;
  t.c_oflag = f.oflag;
  t.c_cflag = f.cflag;
  t.c_lflag = f.lflag;
  t.c_ispeed = f.ispeed;
  t.c_ospeed = f.ospeed;
  t.c_cc[VMIN] = f.vmin;
  t.c_cc[VTIME] = f.vtime;
}

// The rate the driver reports: the table's for a Bxxx code, ospeed for BOTHER.
std::uint32_t rate_of(const TermiosFields& f) {
  const std::uint32_t code = f.cflag & CBAUD;
  if (code == BOTHER) return f.ospeed;
  for (const RateCode& r : kRates)
    if (r.code == code) return r.rate;
  // B0 or a code outside the table; readback_mismatch treats this 0 as a refusal.
  return 0;
}

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

TermiosFields raw_mode(TermiosFields f, bool rtscts) {
  f.iflag &= ~static_cast<std::uint32_t>(IGNBRK | BRKINT | IGNPAR | ISTRIP | INLCR | IGNCR |
                                         ICRNL | IUCLC | IXON | IXANY | IXOFF | IMAXBEL);
  f.iflag |= INPCK | PARMRK;
  f.oflag &= ~static_cast<std::uint32_t>(OPOST);
  f.lflag &= ~static_cast<std::uint32_t>(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL |
                                         ECHOCTL | ECHOPRT | ECHOKE | IEXTEN | TOSTOP);
  f.cflag &= ~static_cast<std::uint32_t>(CRTSCTS);
  f.cflag |= CREAD | CLOCAL | (rtscts ? static_cast<std::uint32_t>(CRTSCTS) : 0u);
  // With ICANON off, a blocking read waits for at least one byte and no timer runs.
  f.vmin = 1;
  f.vtime = 0;
  return f;
}

std::uint32_t standard_rate_code(std::uint32_t bits_per_second) {
  for (const RateCode& r : kRates)
    if (r.rate == bits_per_second) return r.code;
  return 0;
}

TermiosFields with_line(TermiosFields f, const LineParams& p) {
  // CIBAUD left at zero tells the kernel that the input rate follows the output rate.
  f.cflag &= ~(kFrameBits | static_cast<std::uint32_t>(CBAUD | CIBAUD));
  f.cflag |= frame_bits(p);
  const std::uint32_t code = standard_rate_code(p.bits_per_second);
  // 9600 gives B9600; 31250 is not in the table, so BOTHER is set and the kernel takes the number
  // from ospeed.
  f.cflag |= code != 0 ? code : static_cast<std::uint32_t>(BOTHER);
  f.ospeed = p.bits_per_second;
  f.ispeed = p.bits_per_second;
  return f;
}

std::string readback_mismatch(const LineParams& wanted, const TermiosFields& got,
                              bool check_frame) {
  const std::uint32_t want_frame = frame_bits(wanted);
  const std::uint32_t got_frame = got.cflag & kFrameBits;
  // Compared even when `check_frame` is false, so a pty must keep this bit too.
  if ((want_frame & CSTOPB) != (got_frame & CSTOPB)) return "stop bits refused";
  if (check_frame) {
    if ((want_frame & CSIZE) != (got_frame & CSIZE)) return "data bits refused";
    constexpr std::uint32_t kParityBits = PARENB | PARODD | CMSPAR;
    if ((want_frame & kParityBits) != (got_frame & kParityBits))
      return "parity refused";
  }
  const std::uint32_t rate = rate_of(got);
  // The smaller is taken from the larger because unsigned subtraction would wrap, and 64 bits keep
  // `diff * 50` from overflowing. For 115200 a difference of 2304 passes (2304 * 50 = 115200) and
  // 2305 is refused.
  const std::uint64_t diff = rate > wanted.bits_per_second ? rate - wanted.bits_per_second
                                                           : wanted.bits_per_second - rate;
  if (rate == 0 || diff * 50 > wanted.bits_per_second)
    return "gives " + std::to_string(rate) + " bit/s";
  return {};
}

std::optional<TermiosFields> read_termios(int fd) {
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return std::nullopt;
  return fields_of(t);
}

// Defined here so that the header need not know termios2. Being on the heap, its address stays
// fixed for the object's life.
struct TermiosLine::Saved {
  termios2 original{};
};

std::unique_ptr<TermiosLine> TermiosLine::take(int fd, std::string& error) {
  auto saved = std::make_unique<Saved>();
  if (ioctl(fd, TCGETS2, &saved->original) != 0) {
    error = errno == ENOTTY || errno == EINVAL ? std::string("not a tty")
                                                : errno_text("cannot read its settings");
    return nullptr;
  }
  struct stat st{};
  // If fstat fails this is false, and apply() then checks the whole frame.
  const bool is_pty = fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) &&
                      major(st.st_rdev) >= kPtySlaveMajorFirst &&
                      major(st.st_rdev) <= kPtySlaveMajorLast;
  return std::unique_ptr<TermiosLine>(new TermiosLine(fd, is_pty, std::move(saved)));
}

TermiosLine::TermiosLine(int fd, bool is_pty, std::unique_ptr<Saved> saved)
    : fd_(fd), is_pty_(is_pty), saved_(std::move(saved)) {
  // A crash puts them back too.
  set_port_restore(fd_, TCSETS2, &saved_->original, sizeof saved_->original);
}

TermiosLine::~TermiosLine() {
  // Done while saved_ still exists, since its memory is freed once this body ends.
  set_port_restore(-1, 0, nullptr, 0);
  // Immediately, not after draining: a peer that stopped reading must not hold up the exit.
  ioctl(fd_, TCSETS2, &saved_->original);
}

std::string TermiosLine::make_raw() {
  termios2 t{};
  if (ioctl(fd_, TCGETS2, &t) != 0) return errno_text("cannot read its settings");
  store(t, raw_mode(fields_of(t), rtscts_));
  if (ioctl(fd_, TCSETS2, &t) != 0) return errno_text("cannot set raw mode");
  return {};
}

std::string TermiosLine::apply(const LineParams& params) {
  if (params.bits_per_second == 0) return "0 bit/s is no rate";
  termios2 before{};
  if (ioctl(fd_, TCGETS2, &before) != 0) return errno_text("cannot read its settings");
  // `before` stays unmodified so that each failure below can write it back.
  termios2 t = before;
  store(t, with_line(raw_mode(fields_of(before), rtscts_), params));
  if (ioctl(fd_, TCSETS2, &t) != 0) {
    // The text is taken before the restoring ioctl, which may overwrite errno.
    const std::string reason = std::strerror(errno);
    ioctl(fd_, TCSETS2, &before);
    return reason;
  }
  // TCSETS2 can succeed though the driver took only part of the request, so only a fresh read
  // shows what is in force.
  termios2 back{};
  if (ioctl(fd_, TCGETS2, &back) != 0) {
    const std::string reason = errno_text("cannot read back its settings");
    ioctl(fd_, TCSETS2, &before);
    return reason;
  }
  std::string mismatch = readback_mismatch(params, fields_of(back), !is_pty_);
  if (!mismatch.empty()) ioctl(fd_, TCSETS2, &before);
  return mismatch;
}

}  // namespace com1vask::host
