// Port 0x2EF: nothing but a bus cycle. It reads 0xFF and ignores writes; it counts its reads
// so that a delay's length can be checked. What one read costs in time is the platform's
// pacing (Pc), not the device's.
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine/io_bus.h"

namespace com1vask::machine {

class DelayPort final : public IoDevice {
 public:
  static constexpr std::uint16_t port = 0x2EF;

  std::uint8_t read(std::uint16_t, Nanos) override {
    ++reads_;
    return 0xFF;
  }
  void write(std::uint16_t, std::uint8_t, Nanos) override {}
  std::string register_name(std::uint16_t, bool) const override { return "DELAY"; }

  std::uint64_t reads() const { return reads_; }

 private:
  std::uint64_t reads_ = 0;
};

}  // namespace com1vask::machine
