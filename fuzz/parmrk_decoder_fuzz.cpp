// The PARMRK decoder: the same characters whatever the reads were split into; a break only
// on a 0x00; error flags only from marks (or from the driver's counters); and, where every
// FF starts a mark or a doubled FF, the characters written back in the marked form give the
// bytes again.
#include <cstdint>
#include <string>
#include <vector>
#include <string_view>

#include "fuzz_check.h"
#include "platform/host/link/tty/parmrk_decoder.h"

using com1vask::host::ErrorCounts;
using com1vask::host::ParmrkDecoder;
using com1vask::host::RxRing;
using com1vask::machine::RxChar;
namespace rx_error = com1vask::machine::rx_error;

namespace {

constexpr std::uint8_t kAllErrors = rx_error::overrun | rx_error::parity | rx_error::framing | rx_error::brk;

using Chars = std::vector<RxChar>;

// Feeds `bytes` as a link does, into its ring, and moves what it completed on to `out`.
void feed(ParmrkDecoder& d, std::string_view bytes, Chars& out) {
  static RxRing ring;  // one, emptied each time: a ring is 8 KiB to set up
  ring.clear();
  d.feed(bytes, ring);
  out.insert(out.end(), ring.begin(), ring.end());
}

void check_chars(const Chars& out, bool counted) {
  for (const RxChar& c : out) {
    FUZZ_CHECK((c.errors & ~kAllErrors) == 0, "only the known error flags");
    if ((c.errors & rx_error::brk) != 0) FUZZ_CHECK(c.value == 0, "a break is a 0x00");
    if (!counted) {
      FUZZ_CHECK((c.errors & rx_error::overrun) == 0, "no overrun without counters");
      const std::uint8_t kind = c.errors & (rx_error::parity | rx_error::framing | rx_error::brk);
      FUZZ_CHECK(kind == 0 || kind == rx_error::parity || kind == rx_error::framing || kind == rx_error::brk,
                 "one kind of error per mark");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A link feeds at most its ring's room less two (a mark split across reads) at a time.
  if (size < 1 || size - 1 > RxRing::capacity - 2) return 0;
  const bool parity = (data[0] & 1) != 0;
  const bool counted = (data[0] & 2) != 0;
  const std::size_t step = 1 + (data[0] >> 2) % 5;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  ParmrkDecoder whole;
  whole.set_parity_enabled(parity);
  Chars a;
  feed(whole, input, a);
  check_chars(a, false);
  FUZZ_CHECK(a.size() <= input.size(), "no more characters than bytes");

  ParmrkDecoder split;
  split.set_parity_enabled(parity);
  Chars b;
  for (std::size_t at = 0; at < input.size(); at += step) feed(split, input.substr(at, step), b);
  FUZZ_CHECK(a == b, "the same characters whatever the split");

  // Written back in the marked form, the characters give the bytes (less a mark cut off at
  // the end), when the input holds only well-formed marks.
  bool well_formed = true;
  for (std::size_t i = 0; i + 1 < input.size(); ++i) {
    if (static_cast<std::uint8_t>(input[i]) != 0xFF) continue;
    const auto next = static_cast<std::uint8_t>(input[i + 1]);
    if (next == 0xFF) {
      ++i;
    } else if (next == 0x00) {
      i += 2;
    } else {
      well_formed = false;
      break;
    }
  }
  if (well_formed) {
    std::string back;
    for (const RxChar& c : a) {
      if (c.errors != 0) {
        back += std::string("\xFF\x00", 2);
        back.push_back(static_cast<char>(c.value));
      } else if (c.value == 0xFF) {
        back += "\xFF\xFF";
      } else {
        back.push_back(static_cast<char>(c.value));
      }
    }
    FUZZ_CHECK(input.substr(0, back.size()) == back, "the marked form gives the bytes back");
    FUZZ_CHECK(input.size() - back.size() <= 2, "at most a cut-off mark is left");
  }

  if (counted) {
    // The driver's counters between reads, as the data says: any mix must decode safely.
    ParmrkDecoder c;
    c.set_parity_enabled(parity);
    ErrorCounts totals;
    Chars out;
    c.counts(totals);
    for (std::size_t at = 0; at < input.size(); at += step) {
      const auto k = static_cast<std::uint8_t>(input[at]);
      totals.brk += k & 1;
      totals.frame += (k >> 1) & 1;
      totals.parity += (k >> 2) & 1;
      totals.overrun += (k >> 3) & 1;
      feed(c, input.substr(at, step), out);
      c.counts(totals);
    }
    check_chars(out, true);
    FUZZ_CHECK(out.size() == a.size(), "counters change flags, never the characters");
    for (std::size_t i = 0; i < out.size(); ++i) FUZZ_CHECK(out[i].value == a[i].value, "same values");
  }
  return 0;
}
