// The link's ring of received characters against a plain queue: the same characters in the
// same order through any mix of appends (one by one, or a clean run at once) and takes (one
// by one, or several at once), across the wrap, up to its bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <vector>

#include "platform/host/link/rx_ring.h"

namespace com1vask::host {
namespace {

using machine::RxChar;

void expect_same(const RxRing& ring, const std::deque<RxChar>& model, int step) {
  ASSERT_EQ(ring.size(), model.size()) << "step " << step;
  EXPECT_EQ(ring.empty(), model.empty());
  EXPECT_EQ(ring.room(), RxRing::capacity - model.size());
  if (!model.empty()) {
    EXPECT_EQ(ring.front(), model.front()) << "step " << step;
  }
  for (std::size_t i = 0; i < model.size(); i += 97) EXPECT_EQ(ring[i], model[i]) << "step " << step << ", " << i;
  EXPECT_EQ((std::vector<RxChar>(ring.begin(), ring.end())), (std::vector<RxChar>(model.begin(), model.end())))
      << "step " << step;
}

TEST(RxRing, AnyMixOfAppendsAndTakesKeepsTheOrderAcrossTheWrap) {
  RxRing ring;
  std::deque<RxChar> model;
  std::mt19937 random(26);
  std::uint8_t next = 0;
  // Bursts of appends (up to the room, as a read asks) and of takes, so the ring fills,
  // empties and wraps many times over.
  for (int step = 0; step < 400; ++step) {
    const std::size_t appends = random() % (ring.room() + 1);
    if (step % 3 == 2) {
      // A read's clean run, in one call.
      std::vector<std::uint8_t> run(appends);
      for (std::uint8_t& b : run) {
        b = next++;
        model.push_back({b, 0});
      }
      ring.append_clean(run.data(), run.size());
    } else {
      for (std::size_t i = 0; i < appends; ++i) {
        const RxChar c{next++, static_cast<std::uint8_t>(step & 0x0F)};
        ring.push_back(c);
        model.push_back(c);
      }
    }
    expect_same(ring, model, step);
    const std::size_t takes = random() % (model.size() + 1);
    if (step % 2 == 1) {
      // The UART's take: up to a FIFO's worth at a time, in one call each.
      for (std::size_t left = takes; left > 0;) {
        RxChar out[16];
        const std::size_t want = std::min<std::size_t>(left, 1 + random() % 16);
        ASSERT_EQ(ring.take_into(out, want), want);
        for (std::size_t i = 0; i < want; ++i) {
          ASSERT_EQ(out[i], model.front()) << "step " << step;
          model.pop_front();
        }
        left -= want;
      }
    } else {
      for (std::size_t i = 0; i < takes; ++i) {
        ASSERT_EQ(ring.front(), model.front());
        ring.pop_front();
        model.pop_front();
      }
    }
    expect_same(ring, model, step);
  }
}

TEST(RxRing, HoldsExactlyItsCapacity) {
  RxRing ring;
  for (std::size_t i = 0; i < RxRing::capacity; ++i) ring.push_back({static_cast<std::uint8_t>(i), 0});
  EXPECT_TRUE(ring.full());
  EXPECT_EQ(ring.room(), 0u);
  // One out, one in: the newest lands where the oldest was, and the order holds.
  ring.pop_front();
  ring.push_back({0xAB, 1});
  EXPECT_EQ(ring.front().value, 1);
  EXPECT_EQ(ring[RxRing::capacity - 1], (RxChar{0xAB, 1}));
  // A take asks for more than there is: what there is.
  RxChar out[8];
  ring.pop_front();
  while (ring.size() > 3) ring.pop_front();
  EXPECT_EQ(ring.take_into(out, 8), 3u);
  EXPECT_EQ(out[2], (RxChar{0xAB, 1}));
  EXPECT_TRUE(ring.empty());
  EXPECT_EQ(ring.take_into(out, 8), 0u);
  ring.push_back({1, 0});
  ring.clear();
  EXPECT_TRUE(ring.empty());
  EXPECT_EQ(ring.begin(), ring.end());
}

}  // namespace
}  // namespace com1vask::host
