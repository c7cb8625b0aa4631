#include "platform/machine/uart16550.h"

#include <algorithm>

namespace com1vask::machine {

namespace {

std::uint8_t input_levels(const ModemInputs& in) {
  return static_cast<std::uint8_t>((in.cts ? msr::cts : 0) | (in.dsr ? msr::dsr : 0) | (in.ri ? msr::ri : 0) |
                                   (in.dcd ? msr::dcd : 0));
}

}  // namespace

LineParams decode_line(std::uint8_t lcr, std::uint32_t divisor, const RateTable& rates) {
  LineParams p;
  p.divisor = divisor;
  p.bits_per_second = rates.rate(divisor);
  p.data_bits = static_cast<std::uint8_t>(5 + (lcr & lcr::word_length));
  if (lcr & lcr::stop_bits) {
    p.stop_bits = p.data_bits == 5 ? StopBits::one_and_half : StopBits::two;
  } else {
    p.stop_bits = StopBits::one;
  }
  if (!(lcr & lcr::parity_enable)) {
    p.parity = Parity::none;
  } else if (lcr & lcr::stick_parity) {  // the bit is the inverse of even-select
    p.parity = (lcr & lcr::even_parity) ? Parity::space : Parity::mark;
  } else {
    p.parity = (lcr & lcr::even_parity) ? Parity::even : Parity::odd;
  }
  return p;
}

Nanos character_time(std::uint8_t lcr, std::uint32_t divisor, const RateTable& rates) {
  const Nanos half_bits = frame_half_bits(decode_line(lcr, divisor, rates));
  // From the base and the divisor where the table holds, so a rate like 115200 / 7 stays exact.
  if (divisor == 3 && rates.rate_at_3 != 0) return half_bits * 1'000'000'000LL / (2LL * rates.rate_at_3);
  const Nanos div = divisor == 0 ? 65536 : divisor;
  return half_bits * 1'000'000'000LL * div / (2LL * rates.baud_base);
}

Uart16550::Uart16550(SerialLink& link, RateTable rates, std::function<void(bool)> irq_output)
    : link_(link), rates_(rates.baud_base == 0 ? RateTable{115200, rates.rate_at_3} : rates),
      irq_output_(std::move(irq_output)) {
  recompute_char_time();
  // The levels at power-on are where the deltas start from, not a change.
  msr_ = input_levels(link_.inputs());
  update_interrupt();
}

std::string Uart16550::register_name(std::uint16_t offset, bool write) const {
  const bool dlab = (lcr_ & lcr::dlab) != 0;
  switch (offset) {
    case reg::rbr: return dlab ? "DLL" : write ? "THR" : "RBR";
    case reg::ier: return dlab ? "DLM" : "IER";
    case reg::iir: return write ? "FCR" : "IIR";
    case reg::lcr: return "LCR";
    case reg::mcr: return "MCR";
    case reg::lsr: return "LSR";
    case reg::msr: return "MSR";
    default: return "SCR";
  }
}

LineParams Uart16550::line() const { return decode_line(lcr_, divisor_, rates_); }

void Uart16550::recompute_char_time() {
  char_time_ = character_time(lcr_, divisor_, rates_);
  rx_char_time_ = rx_pace_ > 0 ? rx_pace_ : char_time_;
}

void Uart16550::set_receive_pace(Nanos char_time) {
  rx_pace_ = char_time;
  recompute_char_time();
}

std::uint8_t Uart16550::peek_lsr() const {
  std::uint8_t v = lsr_errors_ | plain_lsr();
  if (fifo_enabled_ && rx_error_slots_) v |= lsr::fifo_error;
  return v;
}

std::uint8_t Uart16550::read(std::uint16_t offset, Nanos now) {
  const bool dlab = (lcr_ & lcr::dlab) != 0;
  const std::uint64_t before = events_;
  std::uint8_t v = 0xFF;
  switch (offset) {
    case reg::rbr:
      if (dlab) return static_cast<std::uint8_t>(divisor_ & 0xFF);
      v = rx_pop(now);
      break;
    case reg::ier:
      return dlab ? static_cast<std::uint8_t>(divisor_ >> 8) : ier_;
    case reg::iir:
      v = iir_;
      // Reading the IIR while it reports THR empty acknowledges that condition.
      if ((v & iir::id_mask) == iir::thr_empty) {
        thre_pending_ = false;
        ++events_;
      }
      break;
    case reg::lcr: return lcr_;
    case reg::mcr: return mcr_;
    case reg::lsr: v = read_lsr(); break;
    case reg::msr:
      sample_inputs(now);
      v = msr_;
      if (msr_ & msr::deltas) ++events_;
      msr_ &= msr::levels;
      break;
    default: return scr_;
  }
  // Every change a read makes is counted: a read that changed nothing leaves IIR as it is.
  if (events_ != before) update_interrupt();
  return v;
}

std::uint8_t Uart16550::read_lsr() {
  const std::uint8_t v = peek_lsr();
  if (lsr_errors_) ++events_;
  lsr_errors_ = 0;
  // The top byte's errors have now been reported; the FIFO-error bit stays only while a
  // later byte still carries one.
  if (rx_count_ && rx_[rx_head_].errors) {
    rx_[rx_head_].errors = 0;
    --rx_error_slots_;
  }
  return v;
}

void Uart16550::write(std::uint16_t offset, std::uint8_t value, Nanos now) {
  const bool dlab = (lcr_ & lcr::dlab) != 0;
  ++events_;
  switch (offset) {
    case reg::thr:
      if (dlab) return write_divisor(0x0000FF00, value);  // DLL
      write_thr(value, now);
      break;
    case reg::ier:
      if (dlab) return write_divisor(0x000000FF, static_cast<std::uint32_t>(value) << 8);  // DLM
      write_ier(value);
      break;
    case reg::fcr:
      write_fcr(value);
      break;
    case reg::lcr:
      write_lcr(value);
      break;
    case reg::mcr:
      write_mcr(value, now);
      break;
    case reg::lsr:
    case reg::msr:
      return;  // factory-test writes: ignored
    default:
      scr_ = value;
      return;
  }
  update_interrupt();
}

// One byte of the divisor latch: `kept` the bits of the other byte, `part` the new one.
void Uart16550::write_divisor(std::uint32_t kept, std::uint32_t part) {
  divisor_ = (divisor_ & kept) | part;
  recompute_char_time();
}

void Uart16550::write_thr(std::uint8_t value, Nanos now) {
  if (tx_count_ < tx_capacity()) {
    tx_[(tx_head_ + tx_count_) % fifo_size] = value;
    ++tx_count_;
  }  // else: a full transmitter drops the byte, as the chip does
  thre_pending_ = false;
  tx_next(now);
}

void Uart16550::write_ier(std::uint8_t value) {
  const std::uint8_t old = ier_;
  ier_ = value & ier::all;
  // Enabling the THR-empty interrupt while THR is empty raises it at once.
  if (!(old & ier::thr_empty) && (ier_ & ier::thr_empty) && tx_count_ == 0) thre_pending_ = true;
}

void Uart16550::write_fcr(std::uint8_t value) {
  const bool enable = (value & fcr::enable) != 0;
  if (enable != fifo_enabled_) {
    // Switching the FIFOs on or off empties both.
    rx_clear();
    if (tx_count_) thre_pending_ = true;
    tx_count_ = 0;
    fifo_enabled_ = enable;
  }
  if (!enable) return;
  if (value & fcr::clear_rx) rx_clear();
  if ((value & fcr::clear_tx) && tx_count_) {
    tx_count_ = 0;
    thre_pending_ = true;
  }
  static constexpr unsigned triggers[4] = {1, 4, 8, 14};
  rx_trigger_ = triggers[value >> fcr::trigger_shift];
}

void Uart16550::write_lcr(std::uint8_t value) {
  const std::uint8_t old = lcr_;
  lcr_ = value;
  recompute_char_time();
  if ((old ^ value) & lcr::brk) outputs_changed();
  if (!(value & lcr::dlab)) line_written();
}

void Uart16550::write_mcr(std::uint8_t value, Nanos now) {
  const std::uint8_t old = mcr_;
  mcr_ = value & mcr::all;
  if ((old ^ mcr_) & (mcr::dtr | mcr::rts | mcr::loop)) outputs_changed();
  // In loop-back the MSR inputs follow the outputs: a change shows at once, and so do the
  // link's own levels again when the loop is left.
  if (loopback() || (old & mcr::loop)) sample_inputs(now);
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
  const bool brk = !loop && (lcr_ & lcr::brk);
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
  rx_store(c);
  rx_activity_ = at;
  timeout_ = false;
}

void Uart16550::rx_store(RxChar c) {
  const auto errors = static_cast<std::uint8_t>(c.errors & lsr::errors);
  rx_[(rx_head_ + rx_count_) % fifo_size] = Slot{c.value, errors};
  ++rx_count_;
  if (errors) ++rx_error_slots_;
  if (rx_count_ == 1) lsr_errors_ |= errors;
}

std::uint8_t Uart16550::rx_pop(Nanos now) {
  if (rx_count_ == 0) return last_rbr_;
  ++events_;
  last_rbr_ = rx_[rx_head_].value;
  if (rx_[rx_head_].errors) --rx_error_slots_;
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
  rx_error_slots_ = 0;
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
    levels = static_cast<std::uint8_t>(
        ((mcr_ & mcr::rts) ? msr::cts : 0) | ((mcr_ & mcr::dtr) ? msr::dsr : 0) |
        ((mcr_ & mcr::out1) ? msr::ri : 0) | ((mcr_ & mcr::out2) ? msr::dcd : 0));
  } else {
    levels = input_levels(link_.inputs());
  }
  set_msr_inputs(levels);
}

void Uart16550::set_msr_inputs(std::uint8_t levels) {
  const std::uint8_t old = msr_ & msr::levels;
  if (old == levels) return;
  ++events_;
  const std::uint8_t changed = old ^ levels;
  std::uint8_t deltas = 0;
  if (changed & msr::cts) deltas |= msr::dcts;
  if (changed & msr::dsr) deltas |= msr::ddsr;
  if ((old & msr::ri) && !(levels & msr::ri)) deltas |= msr::teri;  // the ring ended
  if (changed & msr::dcd) deltas |= msr::ddcd;
  msr_ = static_cast<std::uint8_t>(levels | (msr_ & msr::deltas) | deltas);
}

// Replays, in time order, what the wire did between the last call and `now`: each end of
// a transmitted character and each character the receiver could take from the link, the
// earliest first, so that a caller that comes late (after an idle sleep or a slow console
// write) still sees the characters enter one character time apart, with the timestamps the
// character timeout and the pacing of the next character count from.
bool Uart16550::advance(Nanos now) {
  const std::uint64_t before = events_;
  if (!tsr_busy_ && tx_count_) {
    tx_next(now);  // the link has room again
    if (tsr_busy_) ++events_;
  }
  replay_wire(now);
  // FIFO mode only: characters below the trigger level are reported once four character
  // times have passed with none entering and none read.
  if (fifo_enabled_ && rx_count_ && !timeout_ && now >= rx_activity_ + 4 * char_time_) {
    timeout_ = true;
    ++events_;
  }
  // Reading a tty's modem lines is a system call: at most once per input_poll.
  if (now >= inputs_due_) sample_inputs(now);
  if (events_ != before) update_interrupt();
  return events_ != before;
}

void Uart16550::replay_wire(Nanos now) {
  // The link is asked again in this call only until it once has nothing; in loop-back the
  // receiver is fed by the transmitter alone.
  bool link_dry = loopback();
  for (;;) {
    const Nanos t_tx = tsr_busy_ ? tx_done_ : never;
    const Nanos t_rx = link_dry ? never : next_receive(now);
    // At equal times the transmitter goes first, so that a character it hands on at that
    // moment is already in the link when the receiver asks.
    if (t_tx <= now && t_tx <= t_rx) {
      tx_finish(t_tx);
      continue;
    }
    if (t_rx > now) return;
    link_dry = !receive_from_link(t_rx, std::min(now, t_tx - 1));
  }
}

Nanos Uart16550::next_receive(Nanos now) {
  if (rx_count_ >= rx_capacity()) {
    rx_restart_ = true;  // the waiting character enters when room appears and it is found
    return never;
  }
  // Back to back, a character follows the one before by one character time. After a pause
  // (the link was empty, or the FIFO full) the next one is taken when it is found:
  // back-dating it would pack a late burst into the past and fill the FIFO at once.
  return rx_restart_ ? std::max(rx_next_, now) : rx_next_;
}

bool Uart16550::receive_from_link(Nanos at, Nanos until) {
  // The characters whose times come by `until`, one character time apart from `at`, as many
  // as the FIFO has room for and the limit allows, in one call to the link.
  std::size_t want = std::min<std::size_t>(rx_capacity() - rx_count_, link_limit_ - link_taken_);
  if (rx_char_time_ > 0) {
    want = std::min<std::size_t>(want, static_cast<std::size_t>((until - at) / rx_char_time_) + 1);
  }
  RxChar got[fifo_size];
  const std::size_t n = want > 0 ? link_.receive_into(got, want) : 0;
  if (n == 0) {
    rx_restart_ = true;
    return false;
  }
  link_taken_ += n;
  // As rx_push for each, with the room known (want never passes it).
  for (std::size_t i = 0; i < n; ++i) rx_store(got[i]);
  events_ += n;
  rx_activity_ = at + static_cast<Nanos>(n - 1) * rx_char_time_;  // the last one's time
  timeout_ = false;
  rx_next_ = rx_activity_ + rx_char_time_;
  // Only the first may have come after a pause; the rest followed it back to back. Fewer
  // than asked: the link was found empty for the next, which then comes after a pause.
  rx_paced_ = n > 1 || !rx_restart_;
  rx_restart_ = n < want;
  return n == want;
}

Nanos Uart16550::next_event(Nanos now) const {
  Nanos t = never;
  if (tsr_busy_) t = std::min(t, tx_done_);
  if (!loopback() && !rx_restart_ && rx_count_ < rx_capacity()) t = std::min(t, rx_next_);
  if (fifo_enabled_ && rx_count_ && !timeout_) t = std::min(t, rx_activity_ + 4 * char_time_);
  return std::max(t, now);
}

Nanos Uart16550::next_advance(Nanos now) const {
  if (!tsr_busy_ && tx_count_) return now;
  Nanos t = std::min(next_event(now), std::max(inputs_due_, now));
  // With room in the receiver the link is asked at the next character's time (after a
  // pause, whenever the machine runs from then on: a character may come at any time).
  if (!loopback() && rx_count_ < rx_capacity()) t = std::min(t, std::max(rx_next_, now));
  return t;
}

Nanos Uart16550::next_due(Nanos now, bool link_waiting, Nanos keep) const {
  Nanos t = never;
  if (tsr_busy_) t = std::min(t, tx_done_);
  if (!loopback() && (!rx_restart_ || link_waiting) && rx_count_ < rx_capacity()) {
    const Nanos first = rx_restart_ ? std::max(rx_next_, now) : rx_next_;
    const std::size_t room_min = std::max<std::size_t>(1, rx_capacity() / 4);
    const auto room_keep = static_cast<std::size_t>((keep + rx_char_time_ - 1) / std::max<Nanos>(rx_char_time_, 1));
    const std::size_t room = std::min(rx_capacity(), std::max(room_min, room_keep));
    const std::size_t fill = rx_capacity() - room;
    const std::size_t more = rx_count_ < fill ? fill - rx_count_ - 1 : 0;
    t = std::min(t, first + static_cast<Nanos>(more) * rx_char_time_);
  }
  if (fifo_enabled_ && rx_count_ && !timeout_) t = std::min(t, rx_activity_ + 4 * char_time_);
  return std::max(t, now);
}

Nanos Uart16550::next_due_dry(Nanos now) const {
  Nanos t = never;
  if (tsr_busy_) t = std::min(t, tx_done_);
  if (fifo_enabled_ && rx_count_ && !timeout_) t = std::min(t, rx_activity_ + 4 * char_time_);
  return std::max(t, now);
}

void Uart16550::update_interrupt() {
  std::uint8_t id = iir::none;
  if ((ier_ & ier::line_status) && (lsr_errors_ & lsr::errors)) {
    id = iir::line_status;
  } else if ((ier_ & ier::received_data) && rx_count_ && (!fifo_enabled_ || rx_count_ >= rx_trigger_)) {
    id = iir::received_data;
  } else if ((ier_ & ier::received_data) && rx_count_ && timeout_) {
    id = iir::char_timeout;
  } else if ((ier_ & ier::thr_empty) && thre_pending_) {
    id = iir::thr_empty;
  } else if ((ier_ & ier::modem_status) && (msr_ & msr::deltas)) {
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
