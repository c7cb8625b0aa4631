/*
 * Emulates the three printer-port registers: data and control are latches, while status comes from
 * the supplied function at each read.
 */
#include "platform/machine/parallel_port.h"

namespace com1vask::machine {

std::uint8_t ParallelPort::read(std::uint16_t offset, Nanos) {
  switch (offset) {
    case 0: return data_;
    case 1: return status_ ? status_() : 0xFF;
    // The initial 0x0C reads as 0xEC.
    default: return static_cast<std::uint8_t>(control_ | 0xE0);  // unused bits read 1
  }
}

void ParallelPort::write(std::uint16_t offset, std::uint8_t value, Nanos) {
  if (offset == 0) data_ = value;
  // A write to status, offset 1, matches neither test and is dropped.
  if (offset == 2) control_ = value & 0x1F;
}

std::string ParallelPort::register_name(std::uint16_t offset, bool) const {
  return offset == 0 ? "LPTDATA" : offset == 1 ? "LPTSTAT" : "LPTCTRL";
}

}  // namespace com1vask::machine
