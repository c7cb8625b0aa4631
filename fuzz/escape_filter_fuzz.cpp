// The console's path for received bytes: escape filter, code page 932 decoding, C1 guard.
// Invariants: the same output whatever the writes were split into; nothing passes that
// could make the terminal answer or lose state (only the listed forms of ESC sequences, no
// ENQ, SO or SI, no J but 0, 1 and 2, no colours when they are off); no C1 control in the
// bytes that reach the terminal, in any charset mode.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/host/terminal/ansi_filter.h"
#include "platform/host/terminal/c1_guard.h"
#include "platform/host/terminal/text_decoder.h"

using namespace com1vask::host;

namespace {

// Reads one parameter: no digits gives 0, the value a terminal assumes for an omitted one. Bytes
// other than digits are skipped, so "2;2" would read as 22; callers split at ';' or rule it out
// first.
int number(std::string_view digits) {
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') continue;
    n = n * 10 + (c - '0');
    // Stopping just above 100000 keeps n * 10 + 9 far inside an int however many digits arrive.
    if (n > 100000) return 100000;
  }
  return n;
}

bool is_colour_parameter(int n) {
  // 39 and 49, which restore the default colours, count as colour too.
  return (n >= 30 && n <= 49) || (n >= 90 && n <= 97) || (n >= 100 && n <= 107);
}

void check_filtered(std::string_view out, bool colour) {
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    FUZZ_CHECK(c != 0x05 && c != 0x0E && c != 0x0F, "no ENQ, SO or SI");
    if (c != 0x1B) continue;
    // FUZZ_CHECK aborts on failure, so the read of out[i + 1] below stays in range.
    FUZZ_CHECK(i + 1 < out.size(), "no ESC at the end");
    const char next = out[i + 1];
    if (next == '7' || next == '8') {
      ++i;
      continue;
    }
    FUZZ_CHECK(next == '[', "only CSI and ESC 7/8 pass");
    std::size_t j = i + 2;
    const bool private_marker = j < out.size() && out[j] == '?';
    if (private_marker) ++j;
    const std::size_t params_at = j;
    while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) ++j;
    FUZZ_CHECK(j < out.size(), "a CSI has its final byte");
    std::string_view params = out.substr(params_at, j - params_at);
    const char final_byte = out[j];
    if (private_marker) {
      // The parameter text is compared as it stands, so "07" or "7;7" breaks the invariant as
      // well.
      FUZZ_CHECK((final_byte == 'h' || final_byte == 'l') && params == "7", "only ?7h and ?7l");
    } else {
      FUZZ_CHECK(std::string_view("ABCDHJKm").find(final_byte) != std::string_view::npos,
                 "only moves, position, erase and SGR");
    }
    if (final_byte == 'J') {
      // The ';' test comes first because number() would join the parts. A bare ESC [ J passes as
      // 0.
      FUZZ_CHECK(params.find(';') == std::string_view::npos && number(params) <= 2,
                 "only 0J, 1J and 2J");
    }
    // Each parameter is tested alone: "1;31" gives 1, which passes, then 31, which aborts. An
    // empty one reads as 0, a reset, and passes.
    if (final_byte == 'm' && !colour) {
      std::size_t from = 0;
      for (;;) {
        const std::size_t semi = params.find(';', from);
        std::string_view p = params.substr(from, semi == std::string_view::npos ? semi : semi - from);
        FUZZ_CHECK(!is_colour_parameter(number(p)) && number(p) != 38 && number(p) != 48,
                   "no colour when colours are off");
        if (semi == std::string_view::npos) break;
        from = semi + 1;
      }
    }
    // The loop's own ++i then steps past the final byte.
    i = j;
  }
}

// In UTF-8 a C1 control is C2 followed by 80..9F; in an 8-bit set it is the single byte. For
// shift_jis nothing is checked, as 81..9F are lead bytes there.
void check_terminal_bytes(std::string_view s, C1Guard::Charset charset) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    if (charset == C1Guard::Charset::utf8) {
      if (b == 0xC2 && i + 1 < s.size()) {
        const auto n = static_cast<std::uint8_t>(s[i + 1]);
        FUZZ_CHECK(n < 0x80 || n > 0x9F, "no UTF-8 C1 control");
      }
    } else if (charset == C1Guard::Charset::eight_bit) {
      FUZZ_CHECK(b < 0x80 || b > 0x9F, "no 8-bit C1 control");
    }
  }
}

// The console's pipeline over `input` written in pieces of `step` bytes.
std::string run(std::string_view input, std::size_t step, bool colour, bool utf8,
                C1Guard::Charset charset) {
  // The three stages live across all pieces, since a sequence or character may be cut between two
  // writes.
  AnsiFilter filter(AnsiFilter::Options{colour});
  TextDecoder decoder(utf8 ? TextDecoder::Mode::mixed : TextDecoder::Mode::raw);
  C1Guard guard(charset);
  std::string filtered_all;
  std::string out;
  for (std::size_t at = 0; at < input.size(); at += step) {
    std::string filtered;
    filter.filter(input.substr(at, step), filtered);
    filtered_all += filtered;
    // The guard is given only the bytes this piece added.
    const std::size_t from = out.size();
    decoder.decode(filtered, out);
    guard.apply(out, from);
  }
  // The decoder finishes first, because what it still appends must pass the guard before the guard
  // itself finishes.
  const std::size_t from = out.size();
  decoder.finish(out);
  guard.apply(out, from);
  guard.finish(out);
  // The exit bytes must meet the same rules, but they are not part of the returned output.
  filtered_all += filter.at_exit();
  check_filtered(filtered_all, colour);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool colour = (data[0] & 1) != 0;
  const bool utf8 = (data[0] & 2) != 0;
  const C1Guard::Charset charset =
      utf8 ? C1Guard::Charset::utf8
           : (data[0] & 4) != 0 ? C1Guard::Charset::shift_jis : C1Guard::Charset::eight_bit;
  // Pieces of 1 to 9 bytes. A first byte of 0x5C means colours off, shift_jis and, from 11 % 9 =
  // 2, a step of 3.
  const std::size_t step = 1 + (data[0] >> 3) % 9;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  // A step of size + 1 feeds everything in one piece and is never 0.
  const std::string whole = run(input, input.size() + 1, colour, utf8, charset);
  const std::string split = run(input, step, colour, utf8, charset);
  FUZZ_CHECK(whole == split, "the same output whatever the split");
  // Checking one output is enough, as the two were just found equal.
  check_terminal_bytes(whole, charset);
  return 0;
}
