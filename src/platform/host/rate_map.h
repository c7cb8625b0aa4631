// The real line rate behind the PC's divisors. The program knows only the PC's table,
// 115200 / divisor (38400 bit/s at most); devices today run at 115200 bit/s and beyond.
// As setserial's baud_base did for DOS-era programs, the host scales the whole table:
//
//   --baud-base N      the real rate is N / divisor (default 115200, the PC's own clock)
//   --38400-is RATE    the program's 38400 (divisor 3) means RATE: the same as
//                      --baud-base 3*RATE, so every other speed scales by the same factor
//
// e.g. --38400-is 115200: F5 then gives 57600, 28800, 14400, ... down to 900 bit/s.
// 57600, 115200, 230400, 460800, 921600 and 3000000 are all reached this way. Both options
// set the same value; the last one given wins. The UART paces its characters at the real
// rate and the link sets the device to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace com1vask::host {

inline constexpr std::uint32_t kPcBaudBase = 115200;
inline constexpr std::uint32_t kMinBaudBase = 1200;      // 3 bit/s at divisor 384
inline constexpr std::uint32_t kMaxBaudBase = 12000000;  // 4000000 bit/s at divisor 3

// baud_base / divisor, with divisor 0 acting as 65536 (as the UART's latch does).
std::uint32_t real_rate(std::uint32_t baud_base, std::uint32_t divisor);

// The value of --baud-base: sets `baud_base`, or returns the one-line reason it cannot
// (naming the option and the value) and leaves it unchanged.
std::string parse_baud_base(std::string_view value, std::uint32_t& baud_base);
// The value of --38400-is: sets `baud_base` to 3 * RATE, or returns the reason.
std::string parse_38400_is(std::string_view value, std::uint32_t& baud_base);

// What --help shows for both options after the host's own: a heading and four lines,
// within 79 columns.
std::string rate_options_help();

}  // namespace com1vask::host
