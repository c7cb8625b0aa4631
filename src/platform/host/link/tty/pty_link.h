// `pty:PATH`: a pseudo-terminal whose far end another program opens through a symlink at
// PATH (for example `picocom PATH` or `socat - PATH,raw`).
//
// The link holds the master side and keeps the slave open too, so the terminal survives
// the other program closing and opening it again, and bytes sent meanwhile wait in the
// pty. The slave starts in raw mode; after that its settings are the other program's. A
// pty carries bytes only: line parameters and break do not apply (they are recorded for
// the window title), DTR and RTS go nowhere, and the inputs are kNoModemLines (CTS, DSR,
// DCD on, RI off); the message line says so when the program works them (fixed_lines.h).
//
// PATH is created as a symlink to the slave and removed when the link ends, if it still
// points to this pty. A symlink already at PATH is replaced only when its target is gone (a
// run that ended without removing it); a live symlink, or anything else, is refused.
#pragma once

#include <string>

#include "platform/host/link/fixed_lines.h"
#include "platform/host/system/fd_io.h"
#include "platform/host/link/queued_link.h"

namespace com1vask::host {

class PtyLink final : public QueuedLink {
 public:
  static OpenedLink open(const std::string& link_path, const LinkOptions& options);
  ~PtyLink() override;

  void set_line(const machine::LineParams& params) override { line_ = params; }
  void set_outputs(bool dtr, bool rts) override { notice(fixed_.outputs(dtr, rts)); }
  void set_break(bool on) override { notice(fixed_.brk(on)); }
  void send(std::uint8_t value) override {
    if (!failed_) out_.push(value);
  }
  bool can_send() override { return failed_ || !out_.full(); }
  machine::ModemInputs inputs() override { return kNoModemLines; }
  void inputs_read() override { notice(fixed_.inputs_read()); }

  int fd() const override { return failed_ ? -1 : master_.get(); }
  short wait_events() const override;
  void pump() override;
  bool last_read_drained() const override { return drained_ && out_.empty() && !failed_; }
  std::string describe() const override { return "pty:" + link_path_; }
  machine::LineParams line_in_force() const override { return line_; }

  // The slave's own name, e.g. "/dev/pts/7".
  const std::string& slave_name() const { return slave_name_; }

 private:
  PtyLink(UniqueFd master, UniqueFd slave, std::string slave_name, std::string link_path);

  UniqueFd master_;
  UniqueFd slave_;
  std::string slave_name_;
  std::string link_path_;
  WriteQueue out_;
  machine::LineParams line_;
  FixedLines fixed_;
  bool failed_ = false;
  bool drained_ = false;  // the last read found the master empty
};

}  // namespace com1vask::host
