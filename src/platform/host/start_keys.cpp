/*
 * Turns start-up options into key presses of two bytes each, a 0 and a scan code, and words the
 * notice for a scaled rate table. Both functions return an empty string when there is nothing to
 * send or say.
 */
#include "platform/host/start_keys.h"

namespace com1vask::host {
namespace {

// Scan codes of the program's keys (after a 0 byte).
constexpr char kF2 = 0x3C, kF3 = 0x3D, kF5 = 0x3F, kF9 = 0x43, kF12 = static_cast<char>(0x86);

void press(std::string& keys, char scan) {
  keys.push_back('\0');
  keys.push_back(scan);
}

}  // namespace

std::string start_key_bytes(const HostOptions& o) {
  std::string keys;
  for (int step = 0; step < o.start_speed; ++step) press(keys, kF5);
  if (o.newline_crlf) press(keys, kF3);
  if (o.echo) press(keys, kF9);
  if (o.hex) press(keys, kF2);
  if (o.log) press(keys, kF12);
  return keys;
}

std::string start_rate_notice(const machine::RateTable& rates) {
  // Divisor 3 is the PC's 38400; a base of 345600 makes it 115200, with 57600 and 900 at divisors
  // 6 and 384.
  const std::uint32_t top = rates.rate(3);
  if (top == 38400) return {};
  return "speed:38400bps is " + std::to_string(top) + " bit/s on the wire (F5: " + std::to_string(rates.rate(6)) +
         " ... " + std::to_string(rates.rate(384)) + ")";
}

}  // namespace com1vask::host
