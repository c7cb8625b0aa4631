#include "platform/machine/pic8259.h"

namespace com1vask::machine {

std::string Pic8259::register_name(std::uint16_t offset, bool) const {
  return offset == 0 ? "PIC0" : "PIC1";
}

std::uint8_t Pic8259::read(std::uint16_t offset, Nanos) {
  if (offset == 0) return read_isr_ ? isr_ : irr_;
  return imr_;
}

void Pic8259::write(std::uint16_t offset, std::uint8_t value, Nanos) {
  ++events_;
  if (offset == 0) {
    if (value & pic::icw1) {
      init_step_ = 2;
      single_ = (value & pic::icw1_single) != 0;
      needs_icw4_ = (value & pic::icw1_needs_icw4) != 0;
      imr_ = 0;
      isr_ = 0;
      irr_ = 0;
      read_isr_ = false;
    } else if ((value & pic::kind_mask) == pic::ocw2) {
      switch (value >> 5) {
        case 1:  // non-specific EOI
        case 5:  // rotate on non-specific EOI
          end_of_interrupt(-1);
          break;
        case 3:  // specific EOI
        case 7:  // rotate on specific EOI
          end_of_interrupt(value & 0x07);
          break;
        default:
          break;  // rotation and priority commands: priority stays fixed
      }
    } else if ((value & pic::kind_mask) == pic::ocw3) {
      if (value & pic::ocw3_read_select) read_isr_ = (value & pic::ocw3_read_isr) != 0;
    }
  } else {
    switch (init_step_) {
      case 2:
        vector_base_ = value & 0xF8;
        init_step_ = !single_ ? 3 : needs_icw4_ ? 4 : 0;
        break;
      case 3:
        init_step_ = needs_icw4_ ? 4 : 0;
        break;
      case 4:
        init_step_ = 0;
        break;
      default:
        imr_ = value;
        break;
    }
  }
  recompute();
}

void Pic8259::set_line(int level, bool high) {
  const std::uint8_t bit = static_cast<std::uint8_t>(1u << level);
  const bool was = (lines_ & bit) != 0;
  if (was == high) return;
  ++events_;
  if (high) {
    lines_ |= bit;
    irr_ |= bit;  // the rising edge latches the request
  } else {
    lines_ &= static_cast<std::uint8_t>(~bit);
    irr_ &= static_cast<std::uint8_t>(~bit);  // dropped before it was acknowledged
  }
  recompute();
}

int Pic8259::acknowledge() {
  if (!deliverable_) return -1;
  ++events_;
  const int vector = pending_vector();
  irr_ &= static_cast<std::uint8_t>(~deliverable_);
  isr_ |= deliverable_;
  recompute();
  return vector;
}

void Pic8259::end_of_interrupt(int level) {
  if (level < 0) {
    // The lowest set bit is the highest priority in service (IR0 highest).
    if (isr_) isr_ &= static_cast<std::uint8_t>(isr_ - 1);
  } else {
    isr_ &= static_cast<std::uint8_t>(~(1u << level));
  }
}

void Pic8259::recompute() {
  const std::uint8_t requests = irr_ & static_cast<std::uint8_t>(~imr_);
  deliverable_ = 0;
  if (!requests) return;
  const std::uint8_t bit = requests & static_cast<std::uint8_t>(-requests);  // highest priority
  // Blocked while this level or a higher-priority one is in service.
  if (isr_ & static_cast<std::uint8_t>((bit << 1) - 1)) return;
  deliverable_ = bit;
}

}  // namespace com1vask::machine
