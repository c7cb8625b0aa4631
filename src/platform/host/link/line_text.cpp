/*
 * Joins rate, data bits, parity letter and stop bits into one string.
 */
#include "platform/host/link/line_text.h"

namespace com1vask::host {

using machine::LineParams;
using machine::StopBits;

std::string line_text(const LineParams& p) {
  // Indexed by the enum's numeric value, so the letters must keep Parity's order.
  static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
  std::string text = std::to_string(p.bits_per_second) + ' ' + std::to_string(p.data_bits);
  text += kParity[static_cast<int>(p.parity)];
  text += p.stop_bits == StopBits::one ? "1" : p.stop_bits == StopBits::two ? "2" : "1.5";
  return text;
}

}  // namespace com1vask::host
