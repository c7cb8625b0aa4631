// A port with no line: received characters enter as fast as the program takes them out of
// its ring, never faster, so nothing is lost however the program reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/receive_gate.h"
#include "support/test_pc.h"

namespace com1vask::testing {
namespace {

// A receive ring as a DOS program keeps one: the handler stores, the main flow takes under
// CLI. Overflow drops the new character.
constexpr std::size_t ring_size = 16384;
std::string ring;
std::uint64_t dropped = 0;
void ring_handler() {
  if ((inportb(0x3FA) & 0x0F) == 0x04) {
    while (inportb(0x3FD) & 0x01) {
      const char c = static_cast<char>(inportb(0x3F8));
      if (ring.size() < ring_size - 1) ring += c;
      else ++dropped;
    }
  }
  outportb(0x20, 0x20);
}
bool take(std::string& out) {
  disable();
  const bool any = !ring.empty();
  if (any) {
    out += ring.front();
    ring.erase(0, 1);
  }
  enable();
  return any;
}

struct Flood {
  explicit Flood(platform::Pace pace) : t(TestPcOptions{.pace = pace}) {
    ring.clear();
    dropped = 0;
    t.clock.step = 20;
    open_com1_receive(12, &ring_handler);  // 9600 bit/s: 1.04 ms a character on a line
    for (int i = 0; i < 40000; ++i) sent += static_cast<char>('a' + i % 26);
    t.link.arrive(t.clock.peek(), sent);
  }
  TestPc t;
  std::string sent;
};

TEST(FreePace, ALinelessPortIsTakenAsFastAsTheProgramReadsAndNothingIsLost) {
  Flood f(platform::Pace::free);
  const Nanos start = f.t.clock.peek();
  std::string got;
  while (got.size() < f.sent.size() && f.t.clock.peek() < start + 10 * sec) {
    if (!take(got)) kbhit();
  }
  EXPECT_EQ(got, f.sent);
  EXPECT_EQ(dropped, 0u);
  // 40000 characters at 9600 bit/s are 41.7 s of line; here the program's own pace counts.
  EXPECT_LT(f.t.clock.peek() - start, 1 * sec);
}

TEST(FreePace, AProgramThatDoesNotReadHoldsTheRestInTheHost) {
  // A prompt waiting for a key: the loop polls the keyboard and takes nothing from its ring.
  Flood f(platform::Pace::free);
  spin(f.t, 200 * ms);
  EXPECT_EQ(dropped, 0u);
  EXPECT_EQ(ring.size(), platform::ReceiveGate::window);
  EXPECT_EQ(f.t.link.waiting(), f.sent.size() - platform::ReceiveGate::window);
  // Reading again, it gets every character in order.
  std::string got;
  const Nanos start = f.t.clock.peek();
  while (got.size() < f.sent.size() && f.t.clock.peek() < start + 10 * sec) {
    if (!take(got)) kbhit();
  }
  EXPECT_EQ(got, f.sent);
}

TEST(FreePace, OnALineTheRingsRuleStillApplies) {
  // The same flood at the line's pace while the program does not read: 200 ms at 9600 bit/s
  // bring 192 characters, and a program that never reads loses what passes its ring.
  Flood f(platform::Pace::line);
  spin(f.t, 200 * ms);
  EXPECT_NEAR(static_cast<double>(ring.size()), 192.0, 2.0);
  spin(f.t, 18 * sec);
  EXPECT_EQ(ring.size(), ring_size - 1);
  EXPECT_GT(dropped, 0u);
}

}  // namespace
}  // namespace com1vask::testing
