// A host tty behind the UART: a USB adapter, a serial card, a socat pty, a pts.
//
// Opened non-blocking and exclusive (TIOCEXCL, which keeps out other users' opens, and
// flock LOCK_EX|LOCK_NB, which peers honour and which holds for root too, and a UUCP lock
// file for the tools that lock that way, uucp_lock.h); its settings are saved and put back
// when the link ends. In between: raw mode with parity and break marks,
// the line parameters from the UART, DTR and RTS as levels, break as a level.
//
// Bytes to send are queued and written in pump() without blocking; what the device does
// not take waits, in order, and so do line and break changes made after them; while a few
// KiB wait, the link takes no more (can_send). Received bytes are read in pump() as far as
// the bounded received queue has room (the rest waits in the kernel, which flow-controls
// the device) until the UART takes them; nothing is dropped. A device with no modem lines
// (a pty answers ENOTTY) shows kNoModemLines; one without error counters decodes the marks
// alone. A device that goes away (read EOF or EIO, as when an adapter is unplugged) is
// gone() and goes quiet; whoever holds it tells the user (the host loop, or the
// reconnecting link that makes it again).
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <variant>

#include "platform/host/system/fd_io.h"
#include "platform/host/link/tty/parmrk_decoder.h"
#include "platform/host/link/fixed_lines.h"
#include "platform/host/link/queued_link.h"
#include "platform/host/link/tty/termios_line.h"
#include "platform/host/link/tty/tty_identity.h"
#include "platform/host/link/tty/uucp_lock.h"
#include "platform/services.h"

namespace com1vask::host {

// A tty taken by TtyLink::claim, the first part of TtyLink::open: opened, held for itself
// (TIOCEXCL), the checks on the open descriptor that cost nothing done, and the check that it
// is nobody's terminal (TerminalCheck) under way. Nothing of the device has been read or
// changed. TtyLink::finish makes the link of it; dropped instead, the device is given back
// as it was (its exclusive mode too), the check's threads waited for.
class TtyClaim {
 public:
  TtyClaim(TtyClaim&&) noexcept;
  TtyClaim& operator=(TtyClaim&&) noexcept;
  ~TtyClaim();

  bool taken() const { return state_ != nullptr; }
  const std::string& error() const { return error_; }  // why not, when not taken

 private:
  friend class TtyLink;
  struct State;
  explicit TtyClaim(std::string error);
  explicit TtyClaim(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
  std::string error_;
};

class TtyLink final : public QueuedLink {
 public:
  // Opens `path` and sets it to the PC's reset line settings (the rate of divisor 12, 8N1),
  // having first checked that the device takes the program's start-up speed (divisor 3). The
  // error names the port and the reason: cannot open, not a tty, someone else's terminal
  // (tty_identity.h), in use, rate refused, the pty multiplexer. `expected`: reopening, only
  // the device with that identity is taken. The order closes the gap between check and use:
  // open, exclusive use (TIOCEXCL), the checks on the open descriptor, the lock, and only
  // then are the settings read and changed. A device refused before that is left as it was
  // (its exclusive mode given back); one refused after (a rate it does not take) gets the
  // settings back that were read.
  static OpenedLink open(const std::string& path, platform::Clock& clock, const LinkOptions& options,
                         const TtyIdentity* expected = nullptr);
  // open in two parts, for a caller with other things to make meanwhile: claim takes the
  // device as far as the check that it is nobody's terminal, which goes on while the caller
  // does (TtyClaim); finish waits for that check, then does the rest of open. The errors are
  // open's, each at the part that finds it. `paths`: where the check reads the processes
  // (a test's own).
  static TtyClaim claim(const std::string& path, const TtyIdentity* expected = nullptr,
                        const SystemPaths& paths = {});
  static OpenedLink finish(TtyClaim claim, platform::Clock& clock, const LinkOptions& options);
  ~TtyLink() override;

  void set_line(const machine::LineParams& params) override;
  void set_outputs(bool dtr, bool rts) override;
  void set_break(bool on) override;
  void send(std::uint8_t value) override;
  bool can_send() override;
  machine::ModemInputs inputs() override;
  void inputs_read() override;

  int fd() const override { return gone_ ? -1 : fd_.get(); }
  short wait_events() const override;
  void pump() override;
  bool last_read_drained() const override { return drained_ && pending_.empty() && !gone_; }
  std::string describe() const override { return path_; }
  machine::LineParams line_in_force() const override { return line_; }
  std::string gone() const override { return gone_ ? gone_why_ : std::string(); }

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

  TtyLink(std::string path, UniqueFd fd, std::unique_ptr<TermiosLine> termios, platform::Clock& clock);
  void apply(const Change& change);
  void apply_line(const machine::LineParams& params);
  void apply_break(bool on);
  void write_pending();
  void read_received();
  void read_counts();
  void lost(const std::string& what, int error);

  std::string path_;
  platform::Clock& clock_;  // paces the reads of the input levels
  UniqueFd fd_;
  std::unique_ptr<TermiosLine> termios_;  // declared after fd_: restores before the close
  ParmrkDecoder decoder_;
  std::deque<Pending> pending_;
  machine::LineParams line_;
  bool modem_lines_ = true;
  FixedLines fixed_;  // what to say once the driver turns out to have no modem lines
  bool counters_ = true;
  bool gone_ = false;
  bool drained_ = false;  // the last read found the kernel empty
  std::string gone_why_;
  machine::ModemInputs inputs_ = kNoModemLines;
  platform::Nanos inputs_read_ = INT64_MIN / 2;
  std::optional<UucpLock> uucp_;  // the lock file beside the flock, while the port is ours
};

}  // namespace com1vask::host
