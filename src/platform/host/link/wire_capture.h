// --capture FILE: every byte received from the device, exactly as the link received it,
// appended to FILE. It sits beside the program's own log (which keeps its format and holds
// only what the program took from its ring): the capture also holds the bytes the ring
// dropped while the program was busy. A break is no byte and is not written.
//
// With timestamps (--capture-timestamps) each line starts with its first byte's arrival
// time, ISO 8601 local time with milliseconds and the zone, and a space:
// "2026-12-20T13:05:09.123+01:00 ". A line ends at LF, CR, or CR LF.
//
// Durability: the links feed add() as they read, and the host loop calls flush() after
// every pump of the link, so what a read brought reaches the file (the kernel's page cache,
// which outlives a kill -9) before the next wait: one write per read, as a peer's log
// writes. flush_if_older() stays for what is added outside a pump. A failed write is told
// once (take_notice) and the capture stops; what waits is bounded. A file removed while
// open is told once and made again under its name where it can be.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/host/link/wire_tap.h"
#include "platform/host/system/fd_io.h"
#include "platform/services.h"

namespace com1vask::host {

class WireCapture final : public WireTap {
 public:
  static constexpr platform::Nanos kFlushAge = 50'000'000;
  static constexpr std::size_t kFlushSize = 64 * 1024;       // written out at once
  static constexpr std::size_t kBacklogLimit = 1024 * 1024;  // a file that takes nothing

  // The wall clock, in ns since the epoch (CLOCK_REALTIME unless a test gives its own).
  using WallClock = std::function<std::int64_t()>;
  struct Opened {
    std::unique_ptr<WireCapture> capture;  // null on failure
    std::string error;                     // one line naming the file and the reason
  };
  // Opens (creates) `path` for appending. `clock` measures the bytes' age.
  static Opened open(const std::string& path, bool timestamps, platform::Clock& clock,
                     WallClock wall = {});
  ~WireCapture() override;  // flush()
  WireCapture(const WireCapture&) = delete;
  WireCapture& operator=(const WireCapture&) = delete;

  // A byte the link has just received.
  void add(std::uint8_t byte) override;
  // Writes out what waits once its oldest byte has waited kFlushAge.
  void flush_if_older(platform::Nanos now) {
    if (!buffer_.empty() && now - oldest_ >= kFlushAge) flush();
  }
  void flush();
  // The failure the user should see, once; empty when there is none.
  std::string take_notice();

 private:
  WireCapture(UniqueFd fd, std::string path, bool timestamps, platform::Clock& clock, WallClock wall);
  void stamp();
  void fail(const std::string& reason);
  void check_removed();

  UniqueFd fd_;
  std::string path_;
  bool timestamps_;
  platform::Clock& clock_;
  WallClock wall_;
  std::string buffer_;
  platform::Nanos oldest_ = 0;  // when the first byte in buffer_ came
  bool line_start_ = true;      // the next byte starts a line
  bool after_cr_ = false;       // the last byte was CR: an LF now still ends the same line
  bool failed_ = false;
  bool removed_told_ = false;  // removed, and could not be made again: said once
  std::string notice_;
};

// "2026-12-20T13:05:09.123+01:00": ISO 8601, local time, milliseconds, the zone's offset.
std::string iso8601_local(std::int64_t ns_since_epoch);

}  // namespace com1vask::host
