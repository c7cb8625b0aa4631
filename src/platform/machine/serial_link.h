// The seam between the emulated UART and whatever is behind it: a host tty, a pty, the
// loop-back plug, or a scripted link in tests.
//
// UART to link: line parameters when their decoded value changes, the output levels, break
// as a level, and each character as the transmitter starts sending it (the transmitter
// stays busy one character time; the host device adds its own).
// Link to UART: received characters with their error flags, and the input levels.
// A link that lacks something (a pty has no modem lines) holds documented fixed levels
// instead of failing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace com1vask::machine {

// Monotonic time in nanoseconds; every model takes the time it is asked at. `never`: no
// deadline (the machine has nothing due; the host's idle wait then has no end but input).
using Nanos = std::int64_t;
inline constexpr Nanos never = INT64_MAX;

enum class Parity : std::uint8_t { none, odd, even, mark, space };
enum class StopBits : std::uint8_t { one, one_and_half, two };

// The real rate behind each divisor: baud_base / divisor (the PC's table when baud_base is
// 115200), except that divisor 3, the PC's 38400, may be remapped to a rate of its own
// while every other divisor keeps the table's rate.
struct RateTable {
  std::uint32_t baud_base = 115200;
  std::uint32_t rate_at_3 = 0;  // the rate of divisor 3; 0: baud_base / 3
  constexpr RateTable(std::uint32_t base = 115200, std::uint32_t at_3 = 0)  // NOLINT: from a base
      : baud_base(base), rate_at_3(at_3) {}
  // Divisor 0 acts as 65536, as the UART's latch does.
  constexpr std::uint32_t rate(std::uint32_t divisor) const {
    if (divisor == 3 && rate_at_3 != 0) return rate_at_3;
    return baud_base / (divisor == 0 ? 65536u : divisor);
  }
  friend bool operator==(const RateTable&, const RateTable&) = default;
};

struct LineParams {
  std::uint32_t divisor = 12;           // as programmed; 0 acts as 65536
  std::uint32_t bits_per_second = 9600;  // the real rate: RateTable::rate(divisor)
  std::uint8_t data_bits = 8;           // 5 to 8
  Parity parity = Parity::none;
  StopBits stop_bits = StopBits::one;
  friend bool operator==(const LineParams&, const LineParams&) = default;
};

// The line a UART has after reset, at its real rate: divisor 12 (9600 bit/s on the PC's
// table), 8 data bits, no parity, one stop bit. A link starts at it until the UART sets another.
constexpr LineParams reset_line(const RateTable& rates) {
  LineParams line;
  line.bits_per_second = rates.rate(line.divisor);
  return line;
}

// The bits of one character of `p` on the wire (start, data, parity, stop), counted in half
// bits so that 1.5 stop bits stay exact.
inline std::int64_t frame_half_bits(const LineParams& p) {
  std::int64_t half_bits = 2 * (1 + p.data_bits + (p.parity == Parity::none ? 0 : 1));
  return half_bits + (p.stop_bits == StopBits::one ? 2 : p.stop_bits == StopBits::one_and_half ? 3 : 4);
}

// Error flags carried with a received character, in the line status register's bit
// positions so the UART can merge them as they are.
namespace rx_error {
inline constexpr std::uint8_t overrun = 0x02;
inline constexpr std::uint8_t parity = 0x04;
inline constexpr std::uint8_t framing = 0x08;
inline constexpr std::uint8_t brk = 0x10;  // a break: the character is 0x00
}  // namespace rx_error

struct RxChar {
  std::uint8_t value = 0;
  std::uint8_t errors = 0;  // rx_error bits
  friend bool operator==(const RxChar&, const RxChar&) = default;
};

struct ModemInputs {
  bool cts = false;
  bool dsr = false;
  bool dcd = false;
  bool ri = false;
  friend bool operator==(const ModemInputs&, const ModemInputs&) = default;
};

class SerialLink {
 public:
  virtual ~SerialLink() = default;

  virtual void set_line(const LineParams& params) = 0;
  virtual void set_outputs(bool dtr, bool rts) = 0;
  virtual void set_break(bool on) = 0;
  // The transmitter starts sending one character. Called only while can_send() holds.
  virtual void send(std::uint8_t value) = 0;
  // False while the link cannot take another character (its send queue is full): the
  // character waits in the transmitter, as behind a flow-controlled line.
  virtual bool can_send() { return true; }

  // The next received character, if one waits. The UART takes one at most once per
  // character time, and not while its receive FIFO is full; the rest wait in the link.
  virtual std::optional<RxChar> receive() = 0;
  // Up to `max` received characters into out[0..), oldest first; how many. The same as
  // receive() called up to `max` times, stopping at the first that has none: the UART takes
  // the characters whose times have come in one call (a FIFO's worth at most).
  virtual std::size_t receive_into(RxChar* out, std::size_t max) {
    std::size_t n = 0;
    while (n < max) {
      const std::optional<RxChar> c = receive();
      if (!c) break;
      out[n++] = *c;
    }
    return n;
  }
  // The current input levels.
  virtual ModemInputs inputs() = 0;
  // The program read the modem status register itself (not through the BIOS's status
  // service): nothing changes on the line, but a link whose levels are fixed may say so.
  virtual void inputs_read() {}
};

}  // namespace com1vask::machine
