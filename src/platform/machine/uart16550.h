// A 16550A UART as a PC has it at COM1 (0x3F8, IRQ 4), paced like a wire.
//
// Registers (offset from the base):
//   0 RBR (read) / THR (write); DLL while DLAB (LCR 0x80) is set
//   1 IER (0x01 received data, 0x02 THR empty, 0x04 line status, 0x08 modem status); DLM with DLAB
//   2 IIR (read) / FCR (write)
//   3 LCR   4 MCR (0x01 DTR, 0x02 RTS, 0x04 OUT1, 0x08 OUT2, 0x10 loop-back)
//   5 LSR   6 MSR   7 SCR (scratch)
//
// Timing: one character time is start + data + parity + stop bits at the rate of the divisor
// (RateTable).
// A character is taken from the link at most once per character time, and never while the
// receive FIFO (16 slots, 1 with FIFOs off) is full: it then waits in the link, so nothing
// is dropped. A character written to THR goes to the link as the transmitter starts sending
// it, and keeps the transmitter busy one character time; while the link cannot take it
// (can_send), it waits in THR/the FIFO and THR stays full. Errors travel with their byte
// and reach the LSR when that byte reaches the top of the FIFO.
//
// Interrupts: the IIR and the interrupt output are recomputed by one function after every
// register side effect and every time-driven event; the output towards the PIC is the
// pending state gated by OUT2, as on a PC (OUT2 keeps gating in loop-back mode too, so a
// program can test its interrupt path on the internal loop).
//
// Loop-back (MCR 0x10): the transmitter feeds the receiver internally, DTR->DSR, RTS->CTS,
// OUT1->RI, OUT2->DCD; the link sees DTR and RTS off and no break meanwhile, and its received
// characters wait in it.
//
// The link is told the line parameters when an LCR write with DLAB clear changes their
// decoded value (the first such write always tells), DTR/RTS when either output level
// changes (both start off), and break when LCR 0x40 changes.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/machine/io_bus.h"
#include "platform/machine/serial_link.h"

namespace com1vask::machine {

// Register offsets from the base.
namespace reg {
inline constexpr std::uint16_t rbr = 0, thr = 0, dll = 0;
inline constexpr std::uint16_t ier = 1, dlm = 1;
inline constexpr std::uint16_t iir = 2, fcr = 2;
inline constexpr std::uint16_t lcr = 3, mcr = 4, lsr = 5, msr = 6, scr = 7;
inline constexpr std::uint16_t count = 8;
}  // namespace reg

namespace ier {
inline constexpr std::uint8_t received_data = 0x01;
inline constexpr std::uint8_t thr_empty = 0x02;
inline constexpr std::uint8_t line_status = 0x04;
inline constexpr std::uint8_t modem_status = 0x08;
inline constexpr std::uint8_t all = 0x0F;  // the upper bits read 0
}  // namespace ier

namespace lcr {
inline constexpr std::uint8_t word_length = 0x03;  // 5 + value data bits
inline constexpr std::uint8_t stop_bits = 0x04;    // 1.5 with 5 data bits, else 2
inline constexpr std::uint8_t parity_enable = 0x08;
inline constexpr std::uint8_t even_parity = 0x10;
inline constexpr std::uint8_t stick_parity = 0x20;
inline constexpr std::uint8_t brk = 0x40;
inline constexpr std::uint8_t dlab = 0x80;
}  // namespace lcr

namespace fcr {
inline constexpr std::uint8_t enable = 0x01;
inline constexpr std::uint8_t clear_rx = 0x02;
inline constexpr std::uint8_t clear_tx = 0x04;
inline constexpr unsigned trigger_shift = 6;  // bits 7..6: 1, 4, 8 or 14 bytes
}  // namespace fcr

namespace lsr {
inline constexpr std::uint8_t data_ready = 0x01;
inline constexpr std::uint8_t overrun = 0x02;
inline constexpr std::uint8_t parity = 0x04;
inline constexpr std::uint8_t framing = 0x08;
inline constexpr std::uint8_t brk = 0x10;
inline constexpr std::uint8_t thre = 0x20;
inline constexpr std::uint8_t temt = 0x40;
inline constexpr std::uint8_t fifo_error = 0x80;
inline constexpr std::uint8_t errors = 0x1E;
}  // namespace lsr

namespace mcr {
inline constexpr std::uint8_t dtr = 0x01;
inline constexpr std::uint8_t rts = 0x02;
inline constexpr std::uint8_t out1 = 0x04;
inline constexpr std::uint8_t out2 = 0x08;
inline constexpr std::uint8_t loop = 0x10;
inline constexpr std::uint8_t all = 0x1F;  // the upper bits read 0
}  // namespace mcr

namespace msr {
inline constexpr std::uint8_t dcts = 0x01;
inline constexpr std::uint8_t ddsr = 0x02;
inline constexpr std::uint8_t teri = 0x04;  // RI went from on to off
inline constexpr std::uint8_t ddcd = 0x08;
inline constexpr std::uint8_t deltas = 0x0F;
inline constexpr std::uint8_t cts = 0x10;
inline constexpr std::uint8_t dsr = 0x20;
inline constexpr std::uint8_t ri = 0x40;
inline constexpr std::uint8_t dcd = 0x80;
inline constexpr std::uint8_t levels = 0xF0;
}  // namespace msr

namespace iir {
inline constexpr std::uint8_t modem_status = 0x00;
inline constexpr std::uint8_t none = 0x01;
inline constexpr std::uint8_t thr_empty = 0x02;
inline constexpr std::uint8_t received_data = 0x04;
inline constexpr std::uint8_t line_status = 0x06;
inline constexpr std::uint8_t char_timeout = 0x0C;
inline constexpr std::uint8_t id_mask = 0x0F;
inline constexpr std::uint8_t fifos_on = 0xC0;
}  // namespace iir

// A received character's error flags are merged into the LSR as they are.
static_assert(rx_error::overrun == lsr::overrun && rx_error::parity == lsr::parity &&
              rx_error::framing == lsr::framing && rx_error::brk == lsr::brk);
static_assert((rx_error::overrun | rx_error::parity | rx_error::framing | rx_error::brk) == lsr::errors);

class Uart16550 final : public IoDevice {
 public:
  static constexpr std::size_t fifo_size = 16;

  // `irq_output` is called with the new level whenever the gated interrupt output changes.
  Uart16550(SerialLink& link, RateTable rates, std::function<void(bool)> irq_output);

  std::uint8_t read(std::uint16_t offset, Nanos now) override;
  // read() with the receive path's reads inline: the LSR with no error to report (it
  // changes nothing), the IIR and RBR with no error in the FIFO.
  std::uint8_t read_inline(std::uint16_t offset, Nanos now) {
    if (offset == reg::lsr && lsr_errors_ == 0 && rx_error_slots_ == 0) return plain_lsr();
    // The IIR changes nothing unless it reports THR empty (the handler's look at every pass).
    if (offset == reg::iir && (iir_ & iir::id_mask) != iir::thr_empty) return iir_;
    if (offset == reg::rbr && rx_count_ && rx_error_slots_ == 0 && !(lcr_ & lcr::dlab)) {
      ++events_;
      last_rbr_ = rx_[rx_head_].value;
      rx_head_ = (rx_head_ + 1) % fifo_size;
      --rx_count_;
      rx_activity_ = now;
      timeout_ = false;
      // Still at the trigger level with received data reported: IIR stays as it is.
      if (!(fifo_enabled_ && rx_count_ >= rx_trigger_ && (iir_ & iir::id_mask) == iir::received_data)) {
        update_interrupt();
      }
      return last_rbr_;
    }
    return read(offset, now);
  }
  void write(std::uint16_t offset, std::uint8_t value, Nanos now) override;
  std::string register_name(std::uint16_t offset, bool write) const override;

  // Time-driven events up to `now`: transmitter done, characters taken from the link,
  // character timeout, input lines sampled. True when anything changed.
  bool advance(Nanos now);
  // The earliest time after `now` at which advance() may change something (never: none).
  Nanos next_event(Nanos now) const;
  // The earliest time advance() can have anything to do: `now` while a character waits for
  // the link to take it; the next character's time (or `now` after it) while the receiver
  // has room to ask the link; else the next event or input sample. Only reading RBR and
  // writing a register make it earlier. Callers may skip advance() before it.
  Nanos next_advance(Nanos now) const;
  // What a read of RBR brings next_advance forward to at most: the receiver asks the link
  // again at the next character's time.
  Nanos next_receive_due(Nanos now) const { return loopback() ? never : std::max(rx_next_, now); }
  // The latest time the CPU must look at the UART again for nothing to be late: the
  // transmitter's end, the character timeout, and while characters are coming from the
  // link, the moment the receive FIFO would have only `keep` of room left (at least a
  // quarter of it, and at least one character): that room absorbs the host's wake-up
  // latency, and the characters still enter one character time apart.
  // `link_waiting`: the link holds characters already (the next is taken when its pace
  // allows, even if the link was found empty last time).
  Nanos next_due(Nanos now, bool link_waiting, Nanos keep = 0) const;
  // The same while the link holds nothing: the transmitter's end and the character timeout
  // only. A character still to come is looked for once the host has read it.
  Nanos next_due_dry(Nanos now) const;
  // Characters are coming back to back: the last one entered one character time after the
  // one before it, and the next is due. An isolated character does not count.
  bool receiving() const { return !loopback() && !rx_restart_ && rx_paced_; }
  // Characters handed to the link so far (the host writes them out promptly).
  std::uint64_t sent() const { return sent_; }
  // Every character the program wrote has left for the link: the THR (or TX FIFO) and the
  // shift register are empty, as LSR's transmitter-empty bit says. Once the program has
  // ended, the run waits for this before it closes the link.
  bool sending_finished() const { return !tsr_busy_ && tx_count_ == 0; }

  // ---- State for assertions; none of these has a side effect. ----
  std::uint8_t ier() const { return ier_; }
  std::uint8_t lcr() const { return lcr_; }
  std::uint8_t mcr() const { return mcr_; }
  std::uint8_t scr() const { return scr_; }
  std::uint32_t divisor() const { return divisor_; }  // as programmed (0 acts as 65536)
  bool fifo_enabled() const { return fifo_enabled_; }
  unsigned rx_trigger() const { return rx_trigger_; }  // 1, 4, 8 or 14
  std::size_t rx_count() const { return rx_count_; }
  std::size_t tx_count() const { return tx_count_; }   // waiting in THR / the TX FIFO
  bool transmitting() const { return tsr_busy_; }
  std::uint8_t peek_iir() const { return iir_; }
  std::uint8_t peek_lsr() const;
  bool irq() const { return irq_; }                    // after OUT2 gating
  bool loopback() const { return (mcr_ & mcr::loop) != 0; }
  LineParams line() const;                             // decoded from LCR and divisor now
  Nanos char_time() const { return char_time_; }
  // Received characters follow each other by `char_time` instead of the line's character
  // time (0: the line's again): a port with no line of its own (a pty, a raw TCP port)
  // carries them as fast as the machine takes them.
  void set_receive_pace(Nanos char_time);
  Nanos receive_char_time() const { return rx_char_time_; }
  // Characters taken from the link so far, and how many the receiver may take in all: once
  // it has taken `limit`, it does not ask the link again, as if the link were empty, until
  // the limit is raised (a port with no line: the receive gate's window; unlimited
  // otherwise).
  std::uint64_t link_taken() const { return link_taken_; }
  void limit_link_taken(std::uint64_t limit) { link_limit_ = limit; }
  std::uint64_t link_limit() const { return link_limit_; }
  std::uint64_t events() const { return events_; }     // count of state changes, for idling

 private:
  struct Slot {
    std::uint8_t value;
    std::uint8_t errors;  // lsr error bits; cleared once an LSR read has reported them
  };

  std::size_t rx_capacity() const { return fifo_enabled_ ? fifo_size : 1; }
  // The LSR without its error bits.
  std::uint8_t plain_lsr() const {
    std::uint8_t v = rx_count_ ? lsr::data_ready : 0;
    if (tx_count_ == 0) v |= tsr_busy_ ? lsr::thre : lsr::thre | lsr::temt;
    return v;
  }
  std::size_t tx_capacity() const { return fifo_enabled_ ? fifo_size : 1; }
  void rx_push(RxChar c, Nanos at);
  // Stores `c` behind what the FIFO holds (it must have room); the top's errors go to the LSR.
  void rx_store(RxChar c);
  std::uint8_t rx_pop(Nanos now);
  void rx_clear();
  // Starts the next character from THR/the FIFO if the transmitter is free and the link
  // (or the internal loop) can take it.
  void tx_next(Nanos at);
  void tx_start(Nanos at);
  void tx_finish(Nanos at);
  void sample_inputs(Nanos now);
  void set_msr_inputs(std::uint8_t levels);
  // Replays the wire up to `now` (see advance): each end of a transmitted character and each
  // character the receiver can take, the earliest first.
  void replay_wire(Nanos now);
  // When the receiver may next take a character from the link (never while its FIFO is full).
  Nanos next_receive(Nanos now);
  // Takes the link's characters due from `at` (the next) to `until`, one character time
  // apart; false when the link had fewer than that (it is dry).
  bool receive_from_link(Nanos at, Nanos until);
  // The register writes, each with what it sets off.
  void write_divisor(std::uint32_t kept, std::uint32_t part);
  void write_thr(std::uint8_t value, Nanos now);
  void write_ier(std::uint8_t value);
  void write_fcr(std::uint8_t value);
  void write_lcr(std::uint8_t value);
  void write_mcr(std::uint8_t value, Nanos now);
  void outputs_changed();
  void line_written();
  void recompute_char_time();
  std::uint8_t read_lsr();
  // The one place that derives IIR and the interrupt output from the state.
  void update_interrupt();

  SerialLink& link_;
  RateTable rates_;
  std::function<void(bool)> irq_output_;

  // Registers as the datasheet names them.
  std::uint8_t ier_ = 0;
  std::uint8_t iir_ = iir::none;
  std::uint8_t lcr_ = 0x03;  // left at 8N1, 9600 bit/s before the program programs it
  std::uint8_t mcr_ = 0;
  std::uint8_t msr_ = 0;
  std::uint8_t scr_ = 0;
  std::uint32_t divisor_ = 12;
  bool fifo_enabled_ = false;
  unsigned rx_trigger_ = 1;

  // Receive FIFO (a ring of slots) and the error bits latched in the LSR.
  std::array<Slot, fifo_size> rx_{};
  std::size_t rx_head_ = 0;
  std::size_t rx_count_ = 0;
  std::uint8_t lsr_errors_ = 0;
  std::size_t rx_error_slots_ = 0;  // slots in the FIFO whose errors are not reported yet
  std::uint8_t last_rbr_ = 0;  // what RBR reads when empty: the last byte again
  // The next character may be taken no sooner than this (one character time after the last).
  Nanos rx_next_ = 0;
  // The link had nothing (or the FIFO was full) when last asked: a character found later is
  // taken when it is found, not back-dated to rx_next_.
  bool rx_restart_ = true;
  bool rx_paced_ = false;  // the last character entered at its paced time, not on a restart
  std::uint64_t link_taken_ = 0;
  std::uint64_t link_limit_ = ~std::uint64_t{0};
  // Last time a character entered the FIFO or RBR was read: the character timeout counts
  // four character times of neither.
  Nanos rx_activity_ = 0;
  bool timeout_ = false;

  // Transmit FIFO (THR alone with FIFOs off) and the shift register.
  std::array<std::uint8_t, fifo_size> tx_{};
  std::size_t tx_head_ = 0;
  std::size_t tx_count_ = 0;
  bool tsr_busy_ = false;
  bool tsr_looped_ = false;  // the character in the shift register goes to the internal loop
  std::uint8_t tsr_ = 0;
  std::uint64_t sent_ = 0;
  Nanos tx_done_ = 0;
  // THR-empty interrupt condition: set when THR/TX FIFO empties or ETBEI is enabled while
  // it is empty; cleared by a THR write or an IIR read that reports it.
  bool thre_pending_ = false;

  // Input levels last seen (MSR high nibble), sampled no more often than input_poll.
  Nanos inputs_due_ = 0;
  static constexpr Nanos input_poll = 50'000;

  // What the link was last told.
  std::optional<LineParams> told_line_;
  bool told_dtr_ = false;
  bool told_rts_ = false;
  bool told_break_ = false;

  Nanos char_time_ = 0;
  Nanos rx_pace_ = 0;       // set_receive_pace's; 0: the line's
  Nanos rx_char_time_ = 0;  // what received characters follow each other by
  bool irq_ = false;
  std::uint64_t events_ = 0;
};

// One character time of `params` at the rate of the divisor, in nanoseconds.
Nanos character_time(std::uint8_t lcr, std::uint32_t divisor, const RateTable& rates);
LineParams decode_line(std::uint8_t lcr, std::uint32_t divisor, const RateTable& rates);

}  // namespace com1vask::machine
