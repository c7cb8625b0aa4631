// The network protocol layer: the Telnet codec and the COM port control client over it, fed
// a server's bytes in reads of any size, with the link's own calls (settings, DTR and RTS,
// break, data) between them. Whatever a server sends: the same characters and the same
// answers whatever the split, the answers bounded (each option answered once per change,
// a server that negotiates without end no longer answered), only the known error flags, a
// break only as 0x00, line settings within their ranges; and any data encoded for the
// server decodes back to itself.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/host/link/net/com_port_protocol.h"
#include "platform/host/link/net/net_link.h"
#include "platform/host/link/net/telnet_codec.h"

using com1vask::host::ComPortProtocol;
using com1vask::host::NetLink;
using com1vask::host::RxRing;
using com1vask::machine::LineParams;
using com1vask::machine::Parity;
using com1vask::machine::RxChar;
using com1vask::machine::StopBits;
namespace rx_error = com1vask::machine::rx_error;
namespace telnet = com1vask::host::telnet;

namespace {

constexpr std::uint8_t kAllErrors = rx_error::overrun | rx_error::parity | rx_error::framing | rx_error::brk;

struct Run {
  std::vector<RxChar> chars;
  std::string answers;  // everything sent to the server after the start
  LineParams in_force;
};

// The input's first byte picks the split; every 0xF0 byte after it is an escape to a link
// call taken from the byte that follows it, so the calls land between reads the same way
// in both runs.
Run run(std::string_view input, std::size_t step) {
  ComPortProtocol p("fuzz", LineParams{});
  std::string out;
  p.connected(out);
  Run r;
  std::size_t at = 0;
  while (at < input.size()) {
    const auto b = static_cast<std::uint8_t>(input[at]);
    if (b == 0xF0 && at + 1 < input.size()) {
      const auto call = static_cast<std::uint8_t>(input[at + 1]);
      switch (call & 3) {
        case 0: {
          static constexpr Parity kParity[] = {Parity::none, Parity::odd, Parity::even, Parity::mark, Parity::space};
          p.set_line({1u + (call >> 2), 115200u / (1u + (call >> 2)), static_cast<std::uint8_t>(5 + (call >> 2) % 4),
                      kParity[(call >> 4) % 5], (call & 0x80) ? StopBits::two : StopBits::one},
                     r.answers);
          break;
        }
        case 1: p.set_outputs((call & 4) != 0, (call & 8) != 0, r.answers); break;
        case 2: p.set_break((call & 4) != 0, r.answers); break;
        default: p.send(call, r.answers); break;
      }
      at += 2;
      continue;
    }
    std::size_t end = at + 1;  // a last 0xF0 is data
    while (end < input.size() && end - at < step && static_cast<std::uint8_t>(input[end]) != 0xF0) ++end;
    // Into a ring, as the link reads, then on to the run's characters.
    static RxRing ring;  // one, emptied each time: a ring is 8 KiB to set up
    ring.clear();
    p.received(input.substr(at, end - at), ring, r.answers);
    r.chars.insert(r.chars.end(), ring.begin(), ring.end());
    at = end;
  }
  r.in_force = p.line_in_force();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A link reads at most its ring's room at a time.
  if (size < 1 || size - 1 > RxRing::capacity) return 0;
  const std::size_t step = 1 + data[0] % 7;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  const Run whole = run(input, input.size() + 1);
  const Run split = run(input, step);
  FUZZ_CHECK(whole.chars == split.chars, "the same characters whatever the split");
  FUZZ_CHECK(whole.answers == split.answers, "the same answers whatever the split");
  FUZZ_CHECK(whole.chars.size() <= input.size(), "no more characters than bytes");
  for (const RxChar& c : whole.chars) {
    FUZZ_CHECK((c.errors & ~kAllErrors) == 0, "only the known error flags");
    if ((c.errors & rx_error::brk) != 0) FUZZ_CHECK(c.value == 0, "a break is a 0x00");
  }
  // What the link's own calls add is small and bounded by their number; the rest is the
  // answers to the server, bounded whatever it sends.
  std::size_t calls = 0;
  for (std::size_t i = 0; i + 1 < input.size(); ++i)
    if (static_cast<std::uint8_t>(input[i]) == 0xF0) ++calls, ++i;
  FUZZ_CHECK(whole.answers.size() <= NetLink::kSendLimit / 2 + 32 * calls, "answers bounded");
  FUZZ_CHECK(whole.in_force.data_bits >= 5 && whole.in_force.data_bits <= 8, "data bits in range");
  FUZZ_CHECK(whole.in_force.bits_per_second != 0, "a rate");

  // Data for the server decodes back to itself, with or without binary mode.
  for (bool binary : {false, true}) {
    telnet::Codec client({telnet::kBinary}, {});
    telnet::Codec server({}, {telnet::kBinary});
    struct Collect final : telnet::Events {
      void data(std::uint8_t v) override { got.push_back(static_cast<char>(v)); }
      void subnegotiation(std::uint8_t, std::string_view) override {}
      void option(std::uint8_t, telnet::Side, bool, bool) override {}
      std::string got;
    } events;
    std::string wire, ignored;
    if (binary) {
      client.start();
      server.start();
      std::string agree{static_cast<char>(telnet::kIac), static_cast<char>(telnet::kDo),
                        static_cast<char>(telnet::kBinary)};
      client.feed(agree, events, ignored);
      server.feed(std::string{static_cast<char>(telnet::kIac), static_cast<char>(telnet::kWill),
                              static_cast<char>(telnet::kBinary)},
                  events, ignored);
    }
    for (char c : input) client.encode(static_cast<std::uint8_t>(c), wire);
    server.feed(wire, events, ignored);
    FUZZ_CHECK(events.got == input, "encoded data decodes back to itself");
  }
  return 0;
}
