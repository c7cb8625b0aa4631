/*
 * Turns the text of the two rate options into one baud base and derives real rates from it. Both
 * parsers go through the same strict digit parser and error text, and store a value only once it
 * has passed the range check, so a refused option leaves the earlier base standing.
 */
#include "platform/host/rate_map.h"

#include <charconv>

namespace com1vask::host {
namespace {

// Digits only: no sign, no spaces, no suffix; false for an empty or too large value.
bool parse_number(std::string_view text, std::uint64_t& value) {
  // Twelve digits at most, leading zeros included, keeps the value far below 64 bits, so the
  // tripling in parse_38400_is cannot wrap past its range check.
  if (text.empty() || text.size() > 12) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

std::string range_error(std::string_view option, std::string_view value, std::uint64_t low,
                        std::uint64_t high) {
  return std::string(option) + " " + std::string(value) + ": not a rate in bit/s from " +
         std::to_string(low) + " to " + std::to_string(high);
}

}  // namespace

std::uint32_t real_rate(std::uint32_t baud_base, std::uint32_t divisor) {
  // Integer division drops the fraction: 115200 with divisor 0 gives 115200 / 65536 = 1.
  return baud_base / (divisor == 0 ? 65536u : divisor);
}

std::string parse_baud_base(std::string_view value, std::uint32_t& baud_base) {
  std::uint64_t n = 0;
  if (!parse_number(value, n) || n < kMinBaudBase || n > kMaxBaudBase)
    return range_error("--baud-base", value, kMinBaudBase, kMaxBaudBase);
  baud_base = static_cast<std::uint32_t>(n);
  return {};
}

std::string parse_38400_is(std::string_view value, std::uint32_t& baud_base) {
  std::uint64_t n = 0;
  // The limits apply to the tripled value: RATE 400 gives 1200 and just passes, 399 gives 1197 and
  // is refused.
  if (!parse_number(value, n) || n * 3 < kMinBaudBase || n * 3 > kMaxBaudBase)
    return range_error("--38400-is", value, kMinBaudBase / 3, kMaxBaudBase / 3);
  baud_base = static_cast<std::uint32_t>(n * 3);
  return {};
}

std::string rate_options_help() {
  // In the --help layout: option at column 3, text at column 23, within 79 columns.
  return "Real line rates (the program's speeds stay PC speeds):\n"
         "  --baud-base N       real rate = N / divisor (default 115200); e.g. 345600\n"
         "                      makes the program's 38400 a real 115200, 19200 a 57600\n"
         "  --38400-is RATE     the same by the top speed: 38400 means RATE, each F5\n"
         "                      halves it (115200; 921600 or 3000000 for fast adapters)\n";
}

}  // namespace com1vask::host
