// The real line rate behind the PC's divisors. The program knows only the PC's table,
// 115200 / divisor (38400 bit/s at most); devices today run at 115200 bit/s and beyond.
// As setserial did for DOS-era programs, two options change what a divisor means:
//
//   --baud-base N      scales the whole table: the real rate is N / divisor (default
//                      115200, the PC's own clock); e.g. 345600 makes 38400 a real 115200,
//                      19200 a real 57600, and so on down the F5 cycle.
//   --38400-is RATE    remaps only the program's 38400 (divisor 3) to RATE, as setserial's
//                      spd_hi and spd_vhi did: every other speed of the F5 cycle keeps its
//                      own rate (19200, 9600, ... 300), so the fast rate and the common slow
//                      ones are all one key away.
//
// The two combine: with both, divisor 3 is RATE and the others N / divisor. The UART paces
// its characters at the real rate, the link sets the device to it and the window title
// shows it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/machine/serial_link.h"

namespace com1vask::host {

inline constexpr std::uint32_t kPcBaudBase = 115200;
inline constexpr std::uint32_t kMinBaudBase = 1200;      // 3 bit/s at divisor 384
// 12 Mbit/s at divisor 3: the fastest USB serial adapters (FT232H and the like); the
// device's driver takes or refuses a rate (termios2 BOTHER beyond the Bxxx codes).
inline constexpr std::uint32_t kMaxBaudBase = 36000000;
inline constexpr std::uint32_t kMin38400Is = kMinBaudBase / 3;
inline constexpr std::uint32_t kMax38400Is = kMaxBaudBase / 3;

// The value of --baud-base: sets `rates.baud_base`, or returns the one-line reason it
// cannot (naming the option and the value) and leaves `rates` unchanged.
std::string parse_baud_base(std::string_view value, machine::RateTable& rates);
// The value of --38400-is (or of `option`, another name for it): sets `rates.rate_at_3`, or
// returns the reason.
std::string parse_38400_is(std::string_view value, machine::RateTable& rates,
                           std::string_view option = "--38400-is");

// What --help shows for -b / --baud and both options after the host's own: five lines within
// 79 columns, the range of RATE from the limits above.
std::string rate_options_help();

}  // namespace com1vask::host
