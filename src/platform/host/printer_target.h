// Where "PRN" writes (--printer) and what the LPT1 status register reads.
//
// Targets: a device or file path, opened for appending at each print job (a job is one
// open of "PRN"), or "|command", run with /bin/sh -c for each job with the job's bytes on
// its standard input (its own output is discarded, so it cannot disturb the screen).
//
// Status (the register's bits: 80 not busy, 40 ACK, 20 paper end, 10 selected, 08 no error):
//   - with a status file (--printer-status FILE): the first hex byte in FILE, read again at
//     every status read, so a test can change it while the program runs; a file that is
//     missing or holds no hex byte reads as 78 (not connected);
//   - a character device: its LPGETSTATUS (for a USB printer, /dev/usb/lp*, whose status has
//     no BUSY line, with "not busy" set); a device that has no such request reads as ready;
//     a device that cannot be opened reads as 78 (not connected);
//   - a file or a pipe: D8 (not busy, ACK high, paper, selected, no error), and 78 once a
//     write to it has failed (a full disk, a command that ended), until the next job opens.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/services.h"

namespace com1vask::host {

inline constexpr std::uint8_t kPrinterReady = 0xD8;
inline constexpr std::uint8_t kPrinterNotConnected = 0x78;

// Parses the first hex byte of a status file's text ("D8", "0x50", " 78\n"); empty when
// there is none.
std::optional<std::uint8_t> parse_status_byte(std::string_view text);

class PrinterTarget {
 public:
  // `target`: a path or "|command". `status_file`: the scripted status, if any.
  PrinterTarget(std::string target, std::optional<std::string> status_file);
  ~PrinterTarget();
  PrinterTarget(const PrinterTarget&) = delete;
  PrinterTarget& operator=(const PrinterTarget&) = delete;

  // Empty when the target can be used, else one line naming it and the reason (start-up
  // refuses such a target).
  std::string check() const;

  // A new print job; null when it cannot be started.
  std::unique_ptr<platform::ByteSink> open();
  std::uint8_t status();

  // Set by a job's sink when a write fails.
  void mark_broken() { broken_ = true; }
  bool is_command() const { return target_.starts_with("|"); }

 private:
  void reap(bool wait);

  std::string target_;
  std::optional<std::string> status_file_;
  bool broken_ = false;
  int status_fd_ = -1;  // a character device held open for LPGETSTATUS
  bool device_ = false;
  std::vector<pid_t> children_;  // commands of finished jobs not yet reaped
  friend class PipeSink;
};

class HostPrinterPort final : public platform::PrinterPort {
 public:
  explicit HostPrinterPort(PrinterTarget& target) : target_(target) {}
  std::uint8_t status() override { return target_.status(); }

 private:
  PrinterTarget& target_;
};

}  // namespace com1vask::host
