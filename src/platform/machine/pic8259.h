// The master 8259A interrupt controller of a PC at 0x20/0x21, edge-triggered, fixed
// priority (IR0 highest).
//
// Port 0x20 write: ICW1 (bit 4 set) starts initialisation; OCW2 (bits 4..3 = 00) with
//   0x20 non-specific EOI (clears the highest-priority in-service level), 0x60 + level
//   specific EOI (rotation forms 0xA0/0xE0 act as the plain EOIs: priority stays fixed);
//   OCW3 (bits 4..3 = 01) selects what port 0x20 reads: 0x0A IRR (the default), 0x0B ISR.
// Port 0x21: the mask register (bit n masks IRn), or ICW2..ICW4 during initialisation.
//
// A request latches into IRR on a rising edge of its input line and stays until it is
// acknowledged, or until the line falls again before that (the 8259A needs the line held
// until the acknowledge). A level is deliverable when its IRR bit is set, its mask bit is
// clear and no level of the same or higher priority is in service.
#pragma once

#include <cstdint>
#include <string>

#include "platform/machine/io_bus.h"

namespace com1vask::machine {

namespace pic {
// Port 0x20 writes: the command-word kind is told by bits 4..3 (ICW1 has bit 4 set).
inline constexpr std::uint8_t icw1 = 0x10;
inline constexpr std::uint8_t icw1_single = 0x02;
inline constexpr std::uint8_t icw1_needs_icw4 = 0x01;
inline constexpr std::uint8_t kind_mask = 0x18;
inline constexpr std::uint8_t ocw2 = 0x00;
inline constexpr std::uint8_t ocw3 = 0x08;
inline constexpr std::uint8_t eoi = 0x20;           // OCW2: non-specific end of interrupt
inline constexpr std::uint8_t ocw3_read_select = 0x02;
inline constexpr std::uint8_t ocw3_read_isr = 0x01;
}  // namespace pic

class Pic8259 final : public IoDevice {
 public:
  static constexpr std::uint16_t base = 0x20;  // command at base, mask register at base + 1
  static constexpr std::uint16_t ports = 2;
  // The mask a PC BIOS leaves: timer, keyboard, cascade and floppy enabled; IRQ 4 masked.
  static constexpr std::uint8_t boot_mask = 0xB8;

  std::uint8_t read(std::uint16_t offset, Nanos now) override;
  void write(std::uint16_t offset, std::uint8_t value, Nanos now) override;
  std::string register_name(std::uint16_t offset, bool write) const override;

  // The input line of IRn.
  void set_line(int level, bool high);

  // Non-zero when a request can be delivered now: one load.
  bool pending() const { return deliverable_ != 0; }
  // The vector acknowledge() would return now, without acknowledging; -1 when none.
  int pending_vector() const { return deliverable_ ? vector_base_ + __builtin_ctz(deliverable_) : -1; }
  // Moves the deliverable request from IRR to ISR and returns its vector; -1 when none.
  int acknowledge();

  std::uint8_t imr() const { return imr_; }
  std::uint8_t irr() const { return irr_; }
  std::uint8_t isr() const { return isr_; }
  std::uint64_t events() const { return events_; }

 private:
  void recompute();
  void end_of_interrupt(int level);  // -1: the highest-priority level in service

  std::uint8_t irr_ = 0;
  std::uint8_t isr_ = 0;
  std::uint8_t imr_ = boot_mask;
  std::uint8_t lines_ = 0;
  std::uint8_t vector_base_ = 0x08;
  std::uint8_t deliverable_ = 0;
  bool read_isr_ = false;
  // Initialisation: which ICW port 0x21 expects next (0: none, 2, 3 or 4).
  int init_step_ = 0;
  bool single_ = true;
  bool needs_icw4_ = false;
  std::uint64_t events_ = 0;
};

}  // namespace com1vask::machine
