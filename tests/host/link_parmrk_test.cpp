#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "platform/host/link/tty/parmrk_decoder.h"

namespace com1vask::host {
namespace {

using machine::RxChar;
namespace rx_error = machine::rx_error;
using Chars = std::vector<RxChar>;

std::string show(const Chars& chars) {
  std::string s;
  for (const RxChar& c : chars) s += std::to_string(c.value) + "/" + std::to_string(c.errors) + " ";
  return s;
}

Chars decode(ParmrkDecoder& d, const std::vector<std::string>& reads) {
  RxRing out;
  for (const std::string& r : reads) d.feed(r, out);
  return {out.begin(), out.end()};
}

struct MarkCase {
  const char* name;
  std::string bytes;
  bool parity_on;
  Chars expected;
};

// Strings holding a NUL are built with an explicit length, because a bare literal would end at the
// first NUL and cut the mark short.
const MarkCase kMarks[] = {
    {"plain bytes", std::string("ab\x00\x7F", 4), false, {{'a', 0}, {'b', 0}, {0, 0}, {0x7F, 0}}},
    {"doubled FF is one FF", "\xFF\xFF", false, {{0xFF, 0}}},
    {"two real FFs", "\xFF\xFF\xFF\xFF", false, {{0xFF, 0}, {0xFF, 0}}},
    {"FF 00 00 is a break", std::string("x\xFF\x00\x00y", 5), false,
     {{'x', 0}, {0, rx_error::brk}, {'y', 0}}},
    {"FF 00 X with parity on", std::string("\xFF\x00\x41", 3), true, {{0x41, rx_error::parity}}},
    {"FF 00 X with parity off", std::string("\xFF\x00\x41", 3), false, {{0x41, rx_error::framing}}},
    {"bad FF", std::string("\xFF\x00\xFF", 3), true, {{0xFF, rx_error::parity}}},
    {"mark, real FF, break", std::string("\xFF\x00\x10\xFF\xFF\xFF\x00\x00", 8), true,
     {{0x10, rx_error::parity}, {0xFF, 0}, {0, rx_error::brk}}},
    {"FF before a plain byte is kept", "\xFF\x41", false, {{0xFF, 0}, {0x41, 0}}},
};

TEST(ParmrkDecoder, EveryMarkFormAtEverySplitPosition) {
  for (const MarkCase& c : kMarks) {
    // The cuts at 0 and at the full size make one of the two reads empty, so an empty read must
    // leave the state alone. For the five-byte break case, cut 3 falls between the two NULs.
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      ParmrkDecoder d;
      d.set_parity_enabled(c.parity_on);
      const Chars got = decode(d, {c.bytes.substr(0, cut), c.bytes.substr(cut)});
      EXPECT_EQ(got, c.expected) << c.name << ", cut at " << cut << ": " << show(got);
    }
    // And one byte per read: every state is carried across reads.
    ParmrkDecoder d;
    d.set_parity_enabled(c.parity_on);
    std::vector<std::string> single;
    for (char ch : c.bytes) single.emplace_back(1, ch);
    const Chars got = decode(d, single);
    EXPECT_EQ(got, c.expected) << c.name << ", byte by byte: " << show(got);
  }
}

TEST(ParmrkDecoder, AnUnfinishedMarkWaitsForTheNextRead) {
  ParmrkDecoder d;
  d.set_parity_enabled(true);
  EXPECT_TRUE(decode(d, {"\xFF"}).empty());
  // Built by count, since the literal "\0" would convert to an empty string and feed nothing.
  EXPECT_TRUE(decode(d, {std::string(1, '\0')}).empty());
  EXPECT_EQ(decode(d, {"Z"}), (Chars{{'Z', rx_error::parity}}));
}

// The counters' increases decide what each mark was.
struct CountCase {
  const char* name;
  ErrorCounts increase;
  std::string bytes;
  Chars expected;
};

// These cases run with parity on, so a framing flag here shows that the counters outrank the
// parity setting. In the break and parity case the 0x41 mark comes first yet must take the parity
// error, leaving the break for the NUL.
const CountCase kCounted[] = {
    {"break counted", {.brk = 1}, std::string("\xFF\x00\x00", 3), {{0, rx_error::brk}}},
    {"bad NUL by framing", {.frame = 1}, std::string("\xFF\x00\x00", 3), {{0, rx_error::framing}}},
    {"bad NUL by parity", {.parity = 1}, std::string("\xFF\x00\x00", 3), {{0, rx_error::parity}}},
    {"framing although parity is on", {.frame = 1}, std::string("\xFF\x00\x41", 3),
     {{0x41, rx_error::framing}}},
    {"break then a parity error", {.brk = 1, .parity = 1},
     std::string("\xFF\x00\x41\xFF\x00\x00", 6),
     {{0x41, rx_error::parity}, {0, rx_error::brk}}},
    {"overrun flags the next character only", {.overrun = 2}, "ab", {{'a', rx_error::overrun}, {'b', 0}}},
    {"overrun on a marked character", {.frame = 1, .overrun = 1}, std::string("\xFF\x00\x42", 3),
     {{0x42, rx_error::framing | rx_error::overrun}}},
};

TEST(ParmrkDecoder, CountersTellTheErrorsApart) {
  for (const CountCase& c : kCounted) {
    ParmrkDecoder d;
    d.set_parity_enabled(true);
    // The parity base is the largest 32-bit value: on a 32-bit counter one more error wraps it to
    // 0, and the difference must still come out as 1.
    const ErrorCounts base{.brk = 7, .frame = 100, .parity = 0xFFFFFFFF, .overrun = 3};
    d.counts(base);  // baseline only: earlier errors mark nothing
    d.counts({base.brk + c.increase.brk, base.frame + c.increase.frame,
              base.parity + c.increase.parity, base.overrun + c.increase.overrun});
    const Chars got = decode(d, {c.bytes});
    EXPECT_EQ(got, c.expected) << c.name << ": " << show(got);
  }
}

TEST(ParmrkDecoder, BaselineAloneFlagsNothing) {
  ParmrkDecoder d;
  d.counts({.brk = 5, .frame = 5, .parity = 5, .overrun = 5});
  EXPECT_EQ(decode(d, {"a"}), (Chars{{'a', 0}}));
}

TEST(ParmrkDecoder, ACountAheadOfItsMarkWaitsForIt) {
  // The driver counts at interrupt time; the marked bytes may come in a later read.
  ParmrkDecoder d;
  d.set_parity_enabled(true);
  // The zero reading serves as the baseline. Without it the next call would be the baseline
  // itself, and its framing error would flag nothing.
  d.counts({});
  d.counts({.frame = 1});
  EXPECT_EQ(decode(d, {"ok"}), (Chars{{'o', 0}, {'k', 0}}));
  // With parity on and no count this mark would read as a parity error, so the framing flag proves
  // that the earlier count was kept while "ok" went by.
  EXPECT_EQ(decode(d, {std::string("\xFF\x00\x43", 3)}), (Chars{{0x43, rx_error::framing}}));
}


// The marks' rules one byte at a time, without counters: the model the decoder's runs of
// plain bytes must agree with. An overrun told before a feed flags the next character.
class MarkModel {
 public:
  explicit MarkModel(bool parity_on) : parity_on_(parity_on) {}
  void overrun() { overrun_ = true; }
  void feed(const std::string& bytes, std::deque<RxChar>& out) {
    for (char ch : bytes) {
      const auto b = static_cast<std::uint8_t>(ch);
      if (state_ == 0) {
        if (b == 0xFF) state_ = 1;
        else emit(b, 0, out);
      } else if (state_ == 1) {
        state_ = b == 0x00 ? 2 : 0;
        if (b != 0x00) emit(0xFF, 0, out);
        if (b != 0x00 && b != 0xFF) emit(b, 0, out);
      } else {
        state_ = 0;
        emit(b, b == 0 ? rx_error::brk : parity_on_ ? rx_error::parity : rx_error::framing, out);
      }
    }
  }

 private:
  void emit(std::uint8_t value, std::uint8_t errors, std::deque<RxChar>& out) {
    if (overrun_) errors |= rx_error::overrun;
    overrun_ = false;
    out.push_back({value, errors});
  }
  bool parity_on_;
  bool overrun_ = false;
  int state_ = 0;
};

// A stream of long clean runs with every mark form among them, fed in pieces of any size
// into a ring that is taken from meanwhile (so its appends cross the wrap), overruns told
// between pieces: the same characters as the model, in order.
TEST(ParmrkDecoder, CleanRunsAndMarksInAnyPiecesAcrossTheRingsWrap) {
  std::mt19937 random(2026);
  const std::string marks[] = {"\xFF\xFF", std::string("\xFF\x00\x00", 3), std::string("\xFF\x00\x41", 3),
                               std::string("\xFF\x00\xFF", 3), "\xFF\x7E", "\xFF"};
  for (int round = 0; round < 40; ++round) {
    const bool parity_on = round % 2 == 1;
    std::string stream;
    while (stream.size() < 20'000) {
      const std::size_t run = random() % (round < 20 ? 9 : 300);  // short runs test the tail
      for (std::size_t i = 0; i < run; ++i) stream += static_cast<char>(random() % 0xFF);  // any byte but FF
      stream += marks[random() % std::size(marks)];
    }
    ParmrkDecoder decoder;
    decoder.set_parity_enabled(parity_on);
    decoder.counts({});
    MarkModel model(parity_on);
    RxRing ring;
    std::deque<RxChar> expected;
    std::uint32_t overruns = 0;
    std::size_t at = 0;
    while (at < stream.size()) {
      if (random() % 5 == 0) {
        decoder.counts({.overrun = ++overruns});
        model.overrun();
      }
      const std::size_t piece = std::min<std::size_t>(1 + random() % 700, stream.size() - at);
      decoder.feed(std::string_view(stream).substr(at, piece), ring);
      model.feed(stream.substr(at, piece), expected);
      at += piece;
      ASSERT_EQ(ring.size(), expected.size()) << "round " << round << ", at " << at;
      // Take most of it, as the UART does: what stays moves the ring's start on.
      const std::size_t take = ring.size() - random() % (ring.size() / 4 + 1);
      for (std::size_t i = 0; i < take; ++i) {
        ASSERT_EQ(ring.front(), expected.front()) << "round " << round << ", at " << at << ", char " << i;
        ring.pop_front();
        expected.pop_front();
      }
    }
  }
}

}  // namespace
}  // namespace com1vask::host
