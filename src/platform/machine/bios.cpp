#include "platform/machine/bios.h"

#include "platform/machine/uart16550.h"

namespace com1vask::machine {

namespace {
constexpr Nanos ns_per_s = 1'000'000'000;
// ticks = floor(time_of_day x 1193182 / (65536 x 1e9)) = floor(time_of_day x num / (2^15 x 1e9))
// with the factor 2 taken out of both.
constexpr std::uint64_t num = 1193182 / 2;  // 596591
constexpr unsigned den_shift = 15;          // 65536 / 2
static_assert(1193182 % 2 == 0 && num % 2 == 1);
// A day of nanoseconds (and more, up to this) stays exact in 64 bits below; past it the
// 128-bit form, which a time of day never needs.
constexpr Nanos exact_64 = Nanos{1} << 47;

// floor(x / 2^15) for x = t x num, split at the shift: (t >> 15) x num + ((t & 0x7FFF) x num >> 15)
// is exact (the low part's fraction is the whole product's), and both fit 64 bits for t < 2^47.
std::uint64_t ticks_since_midnight(Nanos time_of_day) {
  if (time_of_day < 0) time_of_day = 0;
  const auto t = static_cast<std::uint64_t>(time_of_day);
  if (time_of_day >= exact_64) [[unlikely]] {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(t) * num / (std::uint64_t{ns_per_s} << den_shift));
  }
  const std::uint64_t scaled = (t >> den_shift) * num + (((t & ((1u << den_shift) - 1)) * num) >> den_shift);
  return scaled / ns_per_s;  // a constant divisor: a multiply, no library call
}
}  // namespace

std::uint32_t ticks_at(Nanos time_of_day) {
  return static_cast<std::uint32_t>(ticks_since_midnight(time_of_day) % ticks_per_day);
}

Nanos next_tick_at(Nanos time_of_day) {
  const std::uint64_t t = ticks_since_midnight(time_of_day);
  // The first nanosecond at which the count reaches t + 1: ceil((t + 1) x 2^15 x 1e9 / num).
  if (time_of_day >= exact_64) [[unlikely]] {
    const unsigned __int128 scaled = static_cast<unsigned __int128>(t + 1) * (std::uint64_t{ns_per_s} << den_shift);
    return static_cast<Nanos>((scaled + num - 1) / num);
  }
  // With m = (t + 1) x 1e9 = q x num + r, that is q x 2^15 + ceil(r x 2^15 / num); below
  // exact_64, t stays under 2^22 and m under 2^52.
  const std::uint64_t m = (t + 1) * static_cast<std::uint64_t>(ns_per_s);
  const std::uint64_t q = m / num;
  const std::uint64_t r = m % num;
  return static_cast<Nanos>((q << den_shift) + ((r << den_shift) + num - 1) / num);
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
