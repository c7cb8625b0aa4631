#include "platform/host/link/rate_map.h"

#include <charconv>

namespace com1vask::host {
namespace {

// Digits only: no sign, no spaces, no suffix; false for an empty or too large value.
bool parse_number(std::string_view text, std::uint64_t& value) {
  // Twelve digits stay far below the 64-bit limit, so from_chars cannot overflow on what passes
  // here; leading zeros count towards the twelve.
  if (text.empty() || text.size() > 12) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first non-digit, so 9600x parses as 9600 but fails here because ptr is
  // short of end.
  return ec == std::errc() && ptr == end;
}

std::string range_error(std::string_view option, std::string_view value, std::uint64_t low,
                        std::uint64_t high) {
  return std::string(option) + " " + std::string(value) + ": not a rate in bit/s from " +
         std::to_string(low) + " to " + std::to_string(high);
}

}  // namespace

std::string parse_baud_base(std::string_view value, machine::RateTable& rates) {
  std::uint64_t n = 0;
  if (!parse_number(value, n) || n < kMinBaudBase || n > kMaxBaudBase)
    return range_error("--baud-base", value, kMinBaudBase, kMaxBaudBase);
  // The cast loses nothing, since n is at most 12000000 here.
  rates.baud_base = static_cast<std::uint32_t>(n);
  return {};
}

std::string parse_38400_is(std::string_view value, machine::RateTable& rates, std::string_view option) {
  std::uint64_t n = 0;
  if (!parse_number(value, n) || n < kMin38400Is || n > kMax38400Is)
    return range_error(option, value, kMin38400Is, kMax38400Is);
  rates.rate_at_3 = static_cast<std::uint32_t>(n);
  return {};
}

std::string rate_options_help() {
  // In the --help layout: option at column 3, text at column 23, within 79 columns; each
  // option's text ends before the next option's line.
  return "  -b, --baud RATE     start at RATE: 300 ... 38400 as F5 sets them; another\n"
         "                      rate (" + std::to_string(kMin38400Is) + " ... " + std::to_string(kMax38400Is) +
         ") is what the program's 38400 sends\n"
         "  --38400-is RATE, --baud-base N   38400 is RATE; or rate = N / divisor, 115200\n"
         "  --pace line|free    bytes received at the line's rate, or as fast as taken\n"
         "                      (free is the default for pty, tcp:// and USB CDC-ACM)\n";
}

}  // namespace com1vask::host
