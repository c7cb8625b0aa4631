// Where "PRN" writes (--printer) and what the LPT1 status register reads.
//
// Targets: a device or file path, opened for appending at each print job (a job is one
// open of "PRN"), or "|command", run with /bin/sh -c for each job with the job's bytes on
// its standard input (its own output is discarded, so it cannot disturb the screen).
//
// Writes never block the run: the target is written without blocking, and what it does not
// take at once waits in the job (up to 64 KiB; beyond that the job is refused as a printer
// that no longer takes data) and goes out as the target takes it, at every status read and
// every write. A job closed with bytes still waiting keeps them until they are taken; at
// the end of the run they go out as long as the target keeps taking them (given up after
// 0.5 s without progress, or 10 s in all), and the commands of finished jobs get 0.5 s to
// end (none when the target took nothing more); a command still running then is hung up
// (SIGHUP to its process group, as a session's end does), so `|nohup cmd` goes on. A run
// killed outright (kill -9) hangs its commands up too (PR_SET_PDEATHSIG).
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
// Whatever the target, while bytes of a job wait for it the status reads 58 (busy, ACK
// high, paper, selected, no error), so the printer wait times out as a busy printer's does;
// a scripted status file still decides on its own.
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
inline constexpr std::uint8_t kPrinterBusy = 0x58;

// Parses the first hex byte of a status file's text ("D8", "0x50", " 78\n"); empty when
// there is none.
std::optional<std::uint8_t> parse_status_byte(std::string_view text);

class PrinterTarget {
 public:
  // `target`: a path or "|command". `status_file`: the scripted status, if any. `clock`
  // times the end of the run's drain and the wait for finished commands.
  PrinterTarget(std::string target, std::optional<std::string> status_file, platform::Clock& clock);
  ~PrinterTarget();
  PrinterTarget(const PrinterTarget&) = delete;
  PrinterTarget& operator=(const PrinterTarget&) = delete;

  // Empty when the target can be used, else one line naming it and the reason (start-up
  // refuses such a target).
  std::string check() const;

  // A new print job; null when it cannot be started.
  std::unique_ptr<platform::ByteSink> open();
  std::uint8_t status();

  bool is_command() const { return target_.starts_with("|"); }
  // Bytes accepted from jobs that the target has not taken yet.
  std::size_t waiting() const;

  static constexpr std::size_t kMaxWaiting = 64 * 1024;

 private:
  struct Job;
  friend class JobSink;

  // A job's sink hands its bytes here; false when the job is refused.
  bool accept(Job& job, std::string_view bytes);
  // A job's sink is closed: its bytes still waiting stay with the target.
  void retire(std::unique_ptr<Job> job);
  // Moves waiting bytes to the target as far as it takes them, oldest job first.
  void drain_all();
  bool drain(Job& job);
  void finish(std::unique_ptr<Job> job);
  void reap_finished();

  std::string target_;
  std::optional<std::string> status_file_;
  platform::Clock& clock_;
  bool broken_ = false;
  int status_fd_ = -1;  // a character device held open for LPGETSTATUS
  bool device_ = false;
  Job* active_ = nullptr;                     // the open job, owned by its sink
  std::vector<std::unique_ptr<Job>> closing_;  // closed jobs whose bytes still wait
  std::vector<pid_t> children_;                // commands of finished jobs not yet reaped
};

class HostPrinterPort final : public platform::PrinterPort {
 public:
  explicit HostPrinterPort(PrinterTarget& target) : target_(target) {}
  std::uint8_t status() override { return target_.status(); }

 private:
  PrinterTarget& target_;
};

}  // namespace com1vask::host
