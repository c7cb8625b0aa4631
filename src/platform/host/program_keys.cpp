#include "platform/host/program_keys.h"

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
  const std::uint32_t top = rates.rate(3);
  if (top == 38400) return {};
  return "speed:38400bps is " + std::to_string(top) + " bit/s on the wire (F5: " + std::to_string(rates.rate(6)) +
         " ... " + std::to_string(rates.rate(384)) + ")";
}

bool ProgramKeys::has_byte() {
  if (next_ < first_.size()) return true;
  asked_ = true;
  looked_ = true;
  // The start-up keys taken and no device keys to order: a look is the terminal's alone,
  // and its quiet flag answers for it from now on.
  if (!line_.send) quiet_ = keys_.quiet_look();
  if (device_keys_first() && !keys_.escape_waiting()) return false;
  return keys_.has_byte();
}

std::uint8_t ProgramKeys::take_byte() {
  if (next_ < first_.size()) return static_cast<std::uint8_t>(first_[next_++]);
  ++taken_;
  return keys_.take_byte();
}

void ProgramKeys::device_key(std::string_view bytes, std::uint64_t keys_before) {
  if (device_.size() >= kDeviceKeysLimit) {
    dropped_ = true;
    return;
  }
  device_.emplace_back(std::string(bytes), keys_before);
}

bool ProgramKeys::look_due() {
  // Once per look of the program's: one that does not look again is not kept awake.
  if (!looked_ || !line_.send || device_.empty() || device_.front().second > taken_ || line_.holding() ||
      !line_.uart_idle())
    return false;
  looked_ = false;
  return true;
}

bool ProgramKeys::device_keys_first() {
  if (!line_.send) return false;
  while (!device_.empty() && device_.front().second <= taken_) {
    if (line_.holding() || !line_.uart_idle()) return true;
    line_.send(device_.front().first);
    device_.pop_front();
  }
  return line_.holding();
}

std::string ProgramKeys::take_notice() {
  if (!std::exchange(dropped_, false)) return {};
  return "keys dropped: more than " + std::to_string(kDeviceKeysLimit) + " cursor keys wait for the program";
}

}  // namespace com1vask::host
