// LPT1 at 0x378..0x37A: data latch (0x378), status (0x379, the value the printer target
// gives: 0x80 not busy, 0x40 ack, 0x20 paper out, 0x10 selected, 0x08 no error, all as the
// port reads them), control latch (0x37A). Attached only when a printer is configured; the
// bytes the program prints travel through the "PRN" stream, not through this latch.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/machine/io_bus.h"

namespace com1vask::machine {

class ParallelPort final : public IoDevice {
 public:
  static constexpr std::uint16_t ports = 3;  // data, status, control
  explicit ParallelPort(std::function<std::uint8_t()> status) : status_(std::move(status)) {}

  std::uint8_t read(std::uint16_t offset, Nanos now) override;
  void write(std::uint16_t offset, std::uint8_t value, Nanos now) override;
  std::string register_name(std::uint16_t offset, bool write) const override;

  std::uint8_t data() const { return data_; }
  std::uint8_t control() const { return control_; }

 private:
  std::function<std::uint8_t()> status_;
  std::uint8_t data_ = 0;
  std::uint8_t control_ = 0x0C;  // init high, select in: how a BIOS leaves it
};

}  // namespace com1vask::machine
