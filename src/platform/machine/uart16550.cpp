#include "platform/machine/uart16550.h"

#include <algorithm>

namespace com1vask::machine {

namespace {

constexpr std::uint8_t lcr_dlab = 0x80;
constexpr std::uint8_t lcr_break = 0x40;

std::uint8_t input_levels(const ModemInputs& in) {
  return static_cast<std::uint8_t>((in.cts ? 0x10 : 0) | (in.dsr ? 0x20 : 0) | (in.ri ? 0x40 : 0) |
                                   (in.dcd ? 0x80 : 0));
}

}  // namespace

LineParams decode_line(std::uint8_t lcr, std::uint32_t divisor, std::uint32_t baud_base) {
  LineParams p;
  p.divisor = divisor;
  p.bits_per_second = baud_base / (divisor == 0 ? 65536u : divisor);
  p.data_bits = static_cast<std::uint8_t>(5 + (lcr & 0x03));
  if (lcr & 0x04) {
    p.stop_bits = p.data_bits == 5 ? StopBits::one_and_half : StopBits::two;
  } else {
    p.stop_bits = StopBits::one;
  }
  if (!(lcr & 0x08)) {
    p.parity = Parity::none;
  } else if (lcr & 0x20) {  // stick parity: the bit is the inverse of even-select
    p.parity = (lcr & 0x10) ? Parity::space : Parity::mark;
  } else {
    p.parity = (lcr & 0x10) ? Parity::even : Parity::odd;
  }
  return p;
}

Nanos character_time(std::uint8_t lcr, std::uint32_t divisor, std::uint32_t baud_base) {
  const LineParams p = decode_line(lcr, divisor, baud_base);
  // Counted in half bits so that 1.5 stop bits stay exact.
  Nanos half_bits = 2 * (1 + p.data_bits + (p.parity == Parity::none ? 0 : 1));
  half_bits += p.stop_bits == StopBits::one ? 2 : p.stop_bits == StopBits::one_and_half ? 3 : 4;
  const Nanos div = divisor == 0 ? 65536 : divisor;
  return half_bits * 1'000'000'000LL * div / (2LL * baud_base);
}

Uart16550::Uart16550(SerialLink& link, std::uint32_t baud_base,
                     std::function<void(bool)> irq_output)
    : link_(link), baud_base_(baud_base == 0 ? 115200 : baud_base), irq_output_(std::move(irq_output)) {
  recompute_char_time();
  // The levels at power-on are where the deltas start from, not a change.
  msr_ = input_levels(link_.inputs());
  update_interrupt();
}

std::string Uart16550::register_name(std::uint16_t offset, bool write) const {
  const bool dlab = (lcr_ & lcr_dlab) != 0;
  switch (offset) {
    case 0: return dlab ? "DLL" : write ? "THR" : "RBR";
    case 1: return dlab ? "DLM" : "IER";
    case 2: return write ? "FCR" : "IIR";
    case 3: return "LCR";
    case 4: return "MCR";
    case 5: return "LSR";
    case 6: return "MSR";
    default: return "SCR";
  }
}

LineParams Uart16550::line() const { return decode_line(lcr_, divisor_, baud_base_); }

void Uart16550::recompute_char_time() { char_time_ = character_time(lcr_, divisor_, baud_base_); }

std::uint8_t Uart16550::peek_lsr() const {
  std::uint8_t v = lsr_errors_;
  if (rx_count_) v |= lsr::data_ready;
  if (tx_count_ == 0) {
    v |= lsr::thre;
    if (!tsr_busy_) v |= lsr::temt;
  }
  if (fifo_enabled_) {
    for (std::size_t i = 0; i < rx_count_; ++i) {
      if (rx_[(rx_head_ + i) % fifo_size].errors) {
        v |= lsr::fifo_error;
        break;
      }
    }
  }
  return v;
}

std::uint8_t Uart16550::read(std::uint16_t offset, Nanos now) {
  const bool dlab = (lcr_ & lcr_dlab) != 0;
  std::uint8_t v = 0xFF;
  switch (offset) {
    case 0:
      if (dlab) return static_cast<std::uint8_t>(divisor_ & 0xFF);
      v = rx_pop(now);
      break;
    case 1:
      return dlab ? static_cast<std::uint8_t>(divisor_ >> 8) : ier_;
    case 2:
      v = iir_;
      // Reading the IIR while it reports THR empty acknowledges that condition.
      if ((v & 0x0F) == iir::thr_empty) {
        thre_pending_ = false;
        ++events_;
      }
      break;
    case 3: return lcr_;
    case 4: return mcr_;
    case 5: v = read_lsr(); break;
    case 6:
      sample_inputs(now);
      v = msr_;
      if (msr_ & 0x0F) ++events_;
      msr_ &= 0xF0;
      break;
    default: return scr_;
  }
  update_interrupt();
  return v;
}

std::uint8_t Uart16550::read_lsr() {
  const std::uint8_t v = peek_lsr();
  if (lsr_errors_) ++events_;
  lsr_errors_ = 0;
  // The top byte's errors have now been reported; the FIFO-error bit stays only while a
  // later byte still carries one.
  if (rx_count_) rx_[rx_head_].errors = 0;
  return v;
}

void Uart16550::write(std::uint16_t offset, std::uint8_t value, Nanos now) {
  const bool dlab = (lcr_ & lcr_dlab) != 0;
  ++events_;
  switch (offset) {
    case 0:
      if (dlab) {
        divisor_ = (divisor_ & 0xFF00) | value;
        recompute_char_time();
        return;
      }
      if (tx_count_ < tx_capacity()) {
        tx_[(tx_head_ + tx_count_) % fifo_size] = value;
        ++tx_count_;
      }  // else: a full transmitter drops the byte, as the chip does
      thre_pending_ = false;
      tx_next(now);
      break;
    case 1:
      if (dlab) {
        divisor_ = (divisor_ & 0x00FF) | (static_cast<std::uint32_t>(value) << 8);
        recompute_char_time();
        return;
      } else {
        const std::uint8_t old = ier_;
        ier_ = value & 0x0F;
        // Enabling the THR-empty interrupt while THR is empty raises it at once.
        if (!(old & 0x02) && (ier_ & 0x02) && tx_count_ == 0) thre_pending_ = true;
      }
      break;
    case 2: {
      const bool enable = (value & 0x01) != 0;
      if (enable != fifo_enabled_) {
        // Switching the FIFOs on or off empties both.
        rx_clear();
        if (tx_count_) thre_pending_ = true;
        tx_count_ = 0;
        fifo_enabled_ = enable;
      }
      if (enable) {
        if (value & 0x02) rx_clear();
        if ((value & 0x04) && tx_count_) {
          tx_count_ = 0;
          thre_pending_ = true;
        }
        static constexpr unsigned triggers[4] = {1, 4, 8, 14};
        rx_trigger_ = triggers[value >> 6];
      }
      break;
    }
    case 3: {
      const std::uint8_t old = lcr_;
      lcr_ = value;
      recompute_char_time();
      if ((old ^ value) & lcr_break) outputs_changed();
      if (!(value & lcr_dlab)) line_written();
      break;
    }
    case 4: {
      const std::uint8_t old = mcr_;
      mcr_ = value & 0x1F;
      if ((old ^ mcr_) & (mcr::dtr | mcr::rts | mcr::loop)) outputs_changed();
      if (loopback() || (old & mcr::loop)) sample_inputs(now);
      break;
    }
    case 5:
    case 6:
      return;  // factory-test writes: ignored
    default:
      scr_ = value;
      return;
  }
  update_interrupt();
}

void Uart16550::outputs_changed() {
  const bool loop = loopback();
  const bool dtr = !loop && (mcr_ & mcr::dtr);
  const bool rts = !loop && (mcr_ & mcr::rts);
  if (dtr != told_dtr_ || rts != told_rts_) {
    told_dtr_ = dtr;
    told_rts_ = rts;
    link_.set_outputs(dtr, rts);
  }
  const bool brk = !loop && (lcr_ & lcr_break);
  if (brk != told_break_) {
    told_break_ = brk;
    link_.set_break(brk);
  }
}

void Uart16550::line_written() {
  const LineParams p = line();
  if (!told_line_ || *told_line_ != p) {
    told_line_ = p;
    link_.set_line(p);
  }
}

void Uart16550::rx_push(RxChar c, Nanos at) {
  ++events_;
  if (rx_count_ == rx_capacity()) {
    // Only the internal loop can get here (the link is not asked while the FIFO is full):
    // the new character is lost and the overrun shows at once, as on the chip.
    lsr_errors_ |= lsr::overrun;
    return;
  }
  rx_[(rx_head_ + rx_count_) % fifo_size] = Slot{c.value, static_cast<std::uint8_t>(c.errors & lsr::errors)};
  ++rx_count_;
  if (rx_count_ == 1) lsr_errors_ |= rx_[rx_head_].errors;
  rx_activity_ = at;
  timeout_ = false;
}

std::uint8_t Uart16550::rx_pop(Nanos now) {
  if (rx_count_ == 0) return last_rbr_;
  ++events_;
  last_rbr_ = rx_[rx_head_].value;
  rx_head_ = (rx_head_ + 1) % fifo_size;
  --rx_count_;
  if (rx_count_) lsr_errors_ |= rx_[rx_head_].errors;  // the next byte reaches the top
  rx_activity_ = now;
  timeout_ = false;
  return last_rbr_;
}

void Uart16550::rx_clear() {
  if (rx_count_) ++events_;
  rx_count_ = 0;
  rx_head_ = 0;
  timeout_ = false;
}

void Uart16550::tx_next(Nanos at) {
  if (tsr_busy_ || tx_count_ == 0) return;
  if (!loopback() && !link_.can_send()) return;  // waits in THR until the link has room
  tx_start(at);
}

void Uart16550::tx_start(Nanos at) {
  tsr_ = tx_[tx_head_];
  tx_head_ = (tx_head_ + 1) % fifo_size;
  --tx_count_;
  tsr_busy_ = true;
  tx_done_ = at + char_time_;
  if (tx_count_ == 0) thre_pending_ = true;
  // The wire carries the character during its character time; the host device paces its
  // own line, so it gets the character now rather than one character time late.
  tsr_looped_ = loopback();
  if (!tsr_looped_) {
    link_.send(tsr_);
    ++sent_;
  }
}

void Uart16550::tx_finish(Nanos at) {
  ++events_;
  tsr_busy_ = false;
  if (tsr_looped_) rx_push(RxChar{tsr_, 0}, at);
  tx_next(at);
}

void Uart16550::sample_inputs(Nanos now) {
  inputs_due_ = now + input_poll;
  std::uint8_t levels;
  if (loopback()) {
    levels = static_cast<std::uint8_t>(((mcr_ & mcr::rts) ? 0x10 : 0) | ((mcr_ & mcr::dtr) ? 0x20 : 0) |
                                       ((mcr_ & mcr::out1) ? 0x40 : 0) | ((mcr_ & mcr::out2) ? 0x80 : 0));
  } else {
    levels = input_levels(link_.inputs());
  }
  set_msr_inputs(levels);
}

void Uart16550::set_msr_inputs(std::uint8_t levels) {
  const std::uint8_t old = msr_ & 0xF0;
  if (old == levels) return;
  ++events_;
  const std::uint8_t changed = old ^ levels;
  std::uint8_t deltas = 0;
  if (changed & 0x10) deltas |= 0x01;                    // DCTS
  if (changed & 0x20) deltas |= 0x02;                    // DDSR
  if ((old & 0x40) && !(levels & 0x40)) deltas |= 0x04;  // TERI: ring ended
  if (changed & 0x80) deltas |= 0x08;                    // DDCD
  msr_ = static_cast<std::uint8_t>(levels | (msr_ & 0x0F) | deltas);
}

bool Uart16550::advance(Nanos now) {
  const std::uint64_t before = events_;
  if (!tsr_busy_ && tx_count_) {
    tx_next(now);  // the link has room again
    if (tsr_busy_) ++events_;
  }
  bool link_dry = loopback();
  for (;;) {
    const Nanos t_tx = tsr_busy_ ? tx_done_ : never;
    Nanos t_rx = never;
    if (!link_dry) {
      if (rx_count_ < rx_capacity()) {
        t_rx = rx_restart_ ? std::max(rx_next_, now) : rx_next_;
      } else {
        rx_restart_ = true;  // the waiting character enters when room appears and it is found
      }
    }
    if (t_tx <= now && t_tx <= t_rx) {
      tx_finish(t_tx);
      continue;
    }
    if (t_rx <= now) {
      if (std::optional<RxChar> c = link_.receive()) {
        rx_push(*c, t_rx);
        rx_next_ = t_rx + char_time_;
        rx_paced_ = !rx_restart_;
        rx_restart_ = false;
      } else {
        rx_restart_ = true;
        link_dry = true;
      }
      continue;
    }
    break;
  }
  if (fifo_enabled_ && rx_count_ && !timeout_ && now >= rx_activity_ + 4 * char_time_) {
    timeout_ = true;
    ++events_;
  }
  if (now >= inputs_due_) sample_inputs(now);
  if (events_ != before) update_interrupt();
  return events_ != before;
}

Nanos Uart16550::next_event(Nanos now) const {
  Nanos t = never;
  if (tsr_busy_) t = std::min(t, tx_done_);
  if (!loopback() && !rx_restart_ && rx_count_ < rx_capacity()) t = std::min(t, rx_next_);
  if (fifo_enabled_ && rx_count_ && !timeout_) t = std::min(t, rx_activity_ + 4 * char_time_);
  return std::max(t, now);
}

Nanos Uart16550::next_advance(Nanos now) const {
  if (!loopback() && rx_count_ < rx_capacity()) return now;
  if (!tsr_busy_ && tx_count_) return now;
  return std::min(next_event(now), std::max(inputs_due_, now));
}

Nanos Uart16550::next_due(Nanos now, bool link_waiting, Nanos keep) const {
  Nanos t = never;
  if (tsr_busy_) t = std::min(t, tx_done_);
  if (!loopback() && (!rx_restart_ || link_waiting) && rx_count_ < rx_capacity()) {
    const Nanos first = rx_restart_ ? std::max(rx_next_, now) : rx_next_;
    const std::size_t room_min = std::max<std::size_t>(1, rx_capacity() / 4);
    const auto room_keep = static_cast<std::size_t>((keep + char_time_ - 1) / std::max<Nanos>(char_time_, 1));
    const std::size_t room = std::min(rx_capacity(), std::max(room_min, room_keep));
    const std::size_t fill = rx_capacity() - room;
    const std::size_t more = rx_count_ < fill ? fill - rx_count_ - 1 : 0;
    t = std::min(t, first + static_cast<Nanos>(more) * char_time_);
  }
  if (fifo_enabled_ && rx_count_ && !timeout_) t = std::min(t, rx_activity_ + 4 * char_time_);
  return std::max(t, now);
}

void Uart16550::update_interrupt() {
  std::uint8_t id = iir::none;
  if ((ier_ & 0x04) && (lsr_errors_ & lsr::errors)) {
    id = iir::line_status;
  } else if ((ier_ & 0x01) && rx_count_ && (!fifo_enabled_ || rx_count_ >= rx_trigger_)) {
    id = iir::received_data;
  } else if ((ier_ & 0x01) && rx_count_ && timeout_) {
    id = iir::char_timeout;
  } else if ((ier_ & 0x02) && thre_pending_) {
    id = iir::thr_empty;
  } else if ((ier_ & 0x08) && (msr_ & 0x0F)) {
    id = iir::modem_status;
  }
  iir_ = static_cast<std::uint8_t>(id | (fifo_enabled_ ? iir::fifos_on : 0));
  const bool out = id != iir::none && (mcr_ & mcr::out2);
  if (out != irq_) {
    irq_ = out;
    if (irq_output_) irq_output_(out);
  }
}

}  // namespace com1vask::machine
