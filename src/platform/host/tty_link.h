// A host tty behind the UART: a USB adapter, a serial card, a socat pty, a pts.
//
// Opened non-blocking and exclusive (TIOCEXCL, which keeps out other users' opens, and
// flock LOCK_EX|LOCK_NB, which peers honour and which holds for root too); its settings are
// saved and put back when the link ends. In between: raw mode with parity and break marks,
// the line parameters from the UART, DTR and RTS as levels, break as a level.
//
// Bytes to send are queued and written in pump() without blocking; what the device does
// not take waits, in order, and so do line and break changes made after them. Received
// bytes are read in pump() and queued without limit (nothing is dropped) until the UART
// takes them. A device with no modem lines (a pty answers ENOTTY) shows kNoModemLines; one
// without error counters decodes the marks alone. A device that goes away (read EOF or
// EIO, as when an adapter is unplugged) gives one notice and the link goes quiet.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <variant>

#include "platform/host/host_link.h"
#include "platform/host/parmrk_decoder.h"
#include "platform/host/termios_line.h"
#include "platform/host/window_title.h"

namespace com1vask::host {

// The input levels shown where a link has no modem lines: as if the far end were a device
// with its DTR and RTS on (CTS, DSR and DCD on), and no ring.
inline constexpr machine::ModemInputs kNoModemLines{.cts = true, .dsr = true, .dcd = true, .ri = false};

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  int release();

 private:
  int fd_ = -1;
};

// Bytes waiting to be written to a non-blocking descriptor, oldest first.
class WriteQueue {
 public:
  void push(std::uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
  bool empty() const { return head_ == bytes_.size(); }
  // Writes as much as the descriptor takes now. Returns 0, or the errno of a failed write
  // (EAGAIN is not a failure: the rest waits).
  int flush(int fd);

 private:
  std::string bytes_;
  std::size_t head_ = 0;
};

class TtyLink final : public HostLink, public LineInForce {
 public:
  // Opens `path` and sets it to the PC's reset line settings (the rate of divisor 12, 8N1),
  // having first checked that the device takes the program's start-up speed (divisor 3). The
  // error names the port and the reason: cannot open, not a tty, in use, rate refused.
  static OpenedLink open(const std::string& path, const LinkOptions& options);
  ~TtyLink() override;

  void set_line(const machine::LineParams& params) override;
  void set_outputs(bool dtr, bool rts) override;
  void set_break(bool on) override;
  void send(std::uint8_t value) override;
  std::optional<machine::RxChar> receive() override;
  machine::ModemInputs inputs() override;

  int fd() const override { return gone_ ? -1 : fd_.get(); }
  void pump() override;
  std::string describe() const override { return path_; }
  std::string take_notice() override;
  machine::LineParams line_in_force() const override { return line_; }

 private:
  struct BreakLevel {
    bool on;
  };
  using Change = std::variant<machine::LineParams, BreakLevel>;
  // Bytes first, then the change: what was sent before a change goes out before it.
  struct Pending {
    WriteQueue bytes;
    std::optional<Change> then;
  };

  TtyLink(std::string path, UniqueFd fd, std::unique_ptr<TermiosLine> termios);
  void apply(const Change& change);
  void apply_line(const machine::LineParams& params);
  void apply_break(bool on);
  void write_pending();
  void read_received();
  void read_counts();
  void lost(const std::string& what, int error);
  void notice(const std::string& text);

  std::string path_;
  UniqueFd fd_;
  std::unique_ptr<TermiosLine> termios_;  // declared after fd_: restores before the close
  ParmrkDecoder decoder_;
  std::deque<machine::RxChar> received_;
  std::deque<Pending> pending_;
  machine::LineParams line_;
  bool modem_lines_ = true;
  bool counters_ = true;
  bool gone_ = false;
  machine::ModemInputs inputs_ = kNoModemLines;
  std::chrono::steady_clock::time_point inputs_read_{};
  std::string notice_;
};

}  // namespace com1vask::host
