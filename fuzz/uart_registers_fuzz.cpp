// The UART's register space under any sequence of reads, writes, time steps and received
// characters. Invariants: every IIR value is one a 16550A can give (and agrees with the
// conditions it reports), the LSR agrees with the FIFOs, the FIFOs stay within their size,
// the interrupt output is the pending state gated by OUT2 and every change of it was
// announced, and the next event lies in the future.
#include <cstdint>
#include <deque>
#include <optional>

#include "fuzz_check.h"
#include "platform/machine/uart16550.h"

using namespace com1vask::machine;

namespace {

class FuzzLink final : public SerialLink {
 public:
  void set_line(const LineParams&) override {}
  void set_outputs(bool, bool) override {}
  void set_break(bool) override {}
  void send(std::uint8_t) override { ++sent; }
  std::optional<RxChar> receive() override {
    if (queue.empty()) return std::nullopt;
    RxChar c = queue.front();
    queue.pop_front();
    return c;
  }
  ModemInputs inputs() override { return levels; }

  std::deque<RxChar> queue;
  ModemInputs levels;
  std::uint64_t sent = 0;
};

void check_iir(std::uint8_t v, const Uart16550& u) {
  FUZZ_CHECK((v & 0x30) == 0, "IIR bits 4 and 5 read 0");
  FUZZ_CHECK((v & 0xC0) == (u.fifo_enabled() ? 0xC0 : 0x00), "IIR bits 6 and 7 tell the FIFOs");
  const std::uint8_t id = v & 0x0F;
  FUZZ_CHECK(id == iir::none || id == iir::modem_status || id == iir::thr_empty ||
                 id == iir::received_data || id == iir::line_status || id == iir::char_timeout,
             "a legal interrupt identification");
  if (id == iir::char_timeout) FUZZ_CHECK(u.fifo_enabled(), "a character timeout only with FIFOs");
  if (id == iir::received_data || id == iir::char_timeout)
    FUZZ_CHECK((u.ier() & 0x01) && u.rx_count() > 0, "received data only when enabled and there");
  if (id == iir::line_status) FUZZ_CHECK(u.ier() & 0x04, "line status only when enabled");
  if (id == iir::thr_empty) FUZZ_CHECK(u.ier() & 0x02, "THR empty only when enabled");
  if (id == iir::modem_status) FUZZ_CHECK(u.ier() & 0x08, "modem status only when enabled");
  if (u.ier() == 0) FUZZ_CHECK(id == iir::none, "nothing pending with every source off");
}

void check_state(const Uart16550& u, bool announced_irq, Nanos now) {
  const std::uint8_t lsr = u.peek_lsr();
  FUZZ_CHECK(((lsr & lsr::data_ready) != 0) == (u.rx_count() > 0), "DR tells a waiting byte");
  FUZZ_CHECK(((lsr & lsr::thre) != 0) == (u.tx_count() == 0), "THRE tells an empty THR/FIFO");
  FUZZ_CHECK(((lsr & lsr::temt) != 0) == (u.tx_count() == 0 && !u.transmitting()),
             "TEMT tells an idle transmitter");
  if (!u.fifo_enabled()) FUZZ_CHECK((lsr & lsr::fifo_error) == 0, "no FIFO error without FIFOs");
  const std::size_t capacity = u.fifo_enabled() ? Uart16550::fifo_size : 1;
  FUZZ_CHECK(u.rx_count() <= capacity, "the receive FIFO within its size");
  FUZZ_CHECK(u.tx_count() <= capacity, "the transmit FIFO within its size");
  check_iir(u.peek_iir(), u);
  const bool pending = (u.peek_iir() & 0x01) == 0;
  FUZZ_CHECK(u.irq() == (pending && (u.mcr() & mcr::out2) != 0), "the output is pending gated by OUT2");
  FUZZ_CHECK(u.irq() == announced_irq, "every change of the output was announced");
  FUZZ_CHECK(u.next_event(now) > now, "the next event lies ahead");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzLink link;
  bool announced = false;
  Uart16550 uart(link, 115200, [&announced](bool level) { announced = level; });
  Nanos now = 0;
  for (std::size_t i = 0; i + 3 <= size; i += 3) {
    const std::uint8_t op = data[i];
    const std::uint8_t value = data[i + 1];
    const std::uint8_t arg = data[i + 2];
    const auto offset = static_cast<std::uint16_t>(op & 0x07);
    switch ((op >> 3) & 0x07) {
      case 0:
      case 1: {
        const std::uint8_t v = uart.read(offset, now);
        if (offset == 2) check_iir(v, uart);
        break;
      }
      case 2:
      case 3:
        uart.write(offset, value, now);
        break;
      case 4:
        if (link.queue.size() < 4096)
          link.queue.push_back({value, static_cast<std::uint8_t>(arg & 0x1E)});
        break;
      case 5:
        link.levels = {(value & 1) != 0, (value & 2) != 0, (value & 4) != 0, (value & 8) != 0};
        break;
      default:
        break;
    }
    // Time moves by 0 to about 2 s in uneven steps, so events fall due in any order.
    now += static_cast<Nanos>(arg) * static_cast<Nanos>(1 + (op >> 6) * 1000) * 2'000;
    uart.advance(now);
    check_state(uart, announced, now);
  }
  return 0;
}
