/*
 * Derives the timer-tick count from the time of day, answers data-area reads with it and the port
 * bases, and does the register work of INT 14h. Bios holds neither clock nor bus; the caller
 * passes both. To send, the caller runs serial_prepare_send() once and then repeats
 * serial_try_send() until it returns true or the time allowed is over.
 */
#include "platform/machine/bios.h"

#include "platform/machine/uart16550.h"

namespace com1vask::machine {

namespace {
constexpr Nanos ns_per_s = 1'000'000'000;
constexpr unsigned __int128 tick_num = 1193182;
// One second gives 1193182 / 65536 = 18.2, so a count of 18.
constexpr unsigned __int128 tick_den = 65536ULL * ns_per_s;

// floor(time_of_day x 1193182 / 65536 / 1e9), in 128 bits: a day of nanoseconds times the
// timer rate does not fit 64.
std::uint64_t ticks_since_midnight(Nanos time_of_day) {
  // A negative time would become a huge number in the unsigned cast below.
  if (time_of_day < 0) time_of_day = 0;
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(time_of_day) * tick_num / tick_den);
}
}  // namespace

std::uint32_t ticks_at(Nanos time_of_day) {
  return static_cast<std::uint32_t>(ticks_since_midnight(time_of_day) % ticks_per_day);
}

Nanos next_tick_at(Nanos time_of_day) {
  const std::uint64_t t = ticks_since_midnight(time_of_day);
  // The first nanosecond at which floor(x * num / den) reaches t + 1.
  const unsigned __int128 need = (static_cast<unsigned __int128>(t + 1) * tick_den + tick_num - 1) / tick_num;
  // The added tick_num - 1 rounds the division up. From time 0 the exact quotient is 54925401.15,
  // so the count is still 0 at 54925401 ns and becomes 1 at 54925402 ns.
  return static_cast<Nanos>(need);
}

std::uint16_t Bios::data_word(std::uint16_t offset, Nanos time_of_day) const {
  switch (offset) {
    case 0x00: return com1_base;
    case 0x08: return lpt1_;
    case 0x6C: return static_cast<std::uint16_t>(ticks_at(time_of_day));
    case 0x6E: return static_cast<std::uint16_t>(ticks_at(time_of_day) >> 16);
    default: return 0;
  }
}

std::uint32_t Bios::data_dword(std::uint16_t offset, Nanos time_of_day) const {
  if (offset == 0x6C) return ticks_at(time_of_day);
  return data_word(offset, time_of_day) |
         (static_cast<std::uint32_t>(data_word(static_cast<std::uint16_t>(offset + 2), time_of_day)) << 16);
}

std::uint16_t Bios::serial_status(IoBus& bus, Nanos now) const {
  IoBus::Quiet quiet(bus);
  const std::uint8_t line = bus.in(com1_base + reg::lsr, now);
  const std::uint8_t modem = bus.in(com1_base + reg::msr, now);
  // LSR 0x60 with MSR 0x30 gives 0x6030.
  return static_cast<std::uint16_t>(line << 8 | modem);
}

void Bios::serial_prepare_send(IoBus& bus, Nanos now) const {
  IoBus::Quiet quiet(bus);
  bus.out(com1_base + reg::mcr, mcr::dtr | mcr::rts, now);
}

bool Bios::serial_try_send(IoBus& bus, std::uint8_t byte, Nanos now, std::uint8_t& lsr_seen) const {
  IoBus::Quiet quiet(bus);
  // Stored even when nothing is sent, because the caller puts it into its timeout result.
  lsr_seen = bus.in(com1_base + reg::lsr, now);
  if (!(lsr_seen & lsr::thre)) return false;
  bus.out(com1_base + reg::thr, byte, now);
  return true;
}

}  // namespace com1vask::machine
