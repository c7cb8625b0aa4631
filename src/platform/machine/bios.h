// The BIOS of the emulated PC: its data area and the INT 14h serial service.
//
// Data area (segment 0x40): word 0000 = COM1 base 0x3F8, word 0008 = LPT1 base (0x378 with
// a printer, else 0), dword 006C = the timer-tick count. Other words read 0.
//
// Tick count: floor(time_of_day x 1193182 / 65536 s), the rate of the PC's timer
// interrupt since local midnight. When the count reaches 0x1800B0 (about 150 ms before
// true midnight) it goes back to 0 as a BIOS does and counts on (0, 1, 2); at true midnight
// the time of day starts again and so does the count, from 0.
//
// INT 14h works on the UART through the I/O bus like the real service, on port 0 only:
//   status (3): line status << 8 | modem status (both reads have their usual side effects:
//               LSR error bits and MSR deltas clear);
//   send (1):   MCR = 0x03 (DTR and RTS on; OUT2, OUT1 and loop-back off, as a PC BIOS
//               leaves it), then waits a bounded time for THR empty, not for DSR or CTS, so
//               a 3-wire cable still sends. The waiting is the caller's (see Machine).
#pragma once

#include <cstdint>

#include "platform/machine/io_bus.h"

namespace com1vask::machine {

inline constexpr std::uint32_t ticks_per_day = 0x1800B0;

// The tick count at `time_of_day` nanoseconds after local midnight.
std::uint32_t ticks_at(Nanos time_of_day);
// The time of day at which the count next changes after `time_of_day`.
Nanos next_tick_at(Nanos time_of_day);

class Bios {
 public:
  static constexpr std::uint16_t com1_base = 0x3F8;
  static constexpr std::uint16_t lpt1_base = 0x378;

  explicit Bios(bool printer) : lpt1_(printer ? lpt1_base : 0) {}

  // One word of the data area (segment 0x40).
  std::uint16_t data_word(std::uint16_t offset, Nanos time_of_day) const;
  // One consistent dword of the data area.
  std::uint32_t data_dword(std::uint16_t offset, Nanos time_of_day) const;

  // INT 14h pieces on `bus`; none of their accesses is traced.
  std::uint16_t serial_status(IoBus& bus, Nanos now) const;
  void serial_prepare_send(IoBus& bus, Nanos now) const;
  // Writes `byte` to THR when THR is empty and returns true; the LSR seen goes to `lsr`.
  bool serial_try_send(IoBus& bus, std::uint8_t byte, Nanos now, std::uint8_t& lsr) const;

 private:
  std::uint16_t lpt1_;
};

}  // namespace com1vask::machine
