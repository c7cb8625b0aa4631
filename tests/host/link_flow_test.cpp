// Bounded link queues: a link holds at most a few KiB either way and leaves the rest to the
// kernel (which then holds up the writer), and loses nothing on the way.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/host/system/fd_io.h"
#include "platform/host/link/host_link.h"
#include "platform/host/link/loop_link.h"
#include "platform/host/link/queued_link.h"
#include "platform/host/ports/port_kinds.h"
#include "support/temp_dir.h"
#include "support/host_clock.h"

namespace com1vask::host {
namespace {

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + (i * 7 + i / 251) % 26);
  return s;
}

class PtyFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    OpenedLink opened = open_link("pty:" + (dir_ / "com1").string(), testing::host_clock(), {});
    ASSERT_TRUE(opened.link) << opened.error;
    link_ = std::move(opened.link);
    peer_ = UniqueFd(::open((dir_ / "com1").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
    ASSERT_GE(peer_.get(), 0);
  }
  // Writes as much of `data` from `at` as the pty takes now.
  std::size_t offer(const std::string& data, std::size_t at) {
    while (at < data.size()) {
      const ssize_t n = ::write(peer_.get(), data.data() + at, data.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    return at;
  }
  std::size_t held() {
    std::size_t n = 0;
    std::string got;
    while (auto c = link_->receive()) {
      got.push_back(static_cast<char>(c->value));
      ++n;
    }
    taken_ += got;
    return n;
  }

  com1vask::testing::TempDir dir_{"com1vask-flow"};  // outlives the link's symlink in it
  std::unique_ptr<HostLink> link_;
  UniqueFd peer_;
  std::string taken_;
};

TEST_F(PtyFlow, AFastWriterIsHeldInTheKernelAndNothingIsLost) {
  const std::string data = pattern(200'000);
  std::size_t offered = 0;
  // The writer keeps writing and the link keeps pumping, but nobody takes from the link.
  for (int i = 0; i < 5; ++i) {
    offered = offer(data, offered);
    ::usleep(10'000);
    link_->pump();
  }
  EXPECT_LT(offered, data.size()) << "the writer is held up: neither the link nor the pty took it all";
  EXPECT_TRUE(link_->receive_waiting());
  EXPECT_EQ(link_->wait_events() & POLLIN, 0) << "a full queue does not wait for more";
  const std::size_t first = held();
  EXPECT_GT(first, 0u);
  EXPECT_LE(first, QueuedLink::receive_capacity);
  // Taking from the queue lets the link read on, and the writer write on, in order.
  for (int round = 0; round < 2000 && taken_.size() < data.size(); ++round) {
    offered = offer(data, offered);
    pollfd p{link_->fd(), POLLIN, 0};
    ::poll(&p, 1, 5);
    link_->pump();
    EXPECT_LE(held(), QueuedLink::receive_capacity);
  }
  EXPECT_EQ(taken_.size(), data.size());
  EXPECT_TRUE(taken_ == data) << "every byte, in order";
}

TEST_F(PtyFlow, APeerThatReadsNothingFillsTheSendQueueThenTheTransmitterWaits) {
  std::size_t queued = 0;
  // The pty's own buffer first, then the link's queue; then can_send() says stop.
  for (int i = 0; i < 1'000'000 && link_->can_send(); ++i) {
    link_->send(static_cast<std::uint8_t>('a' + i % 26));
    ++queued;
    if (i % 512 == 0) link_->pump();
  }
  ASSERT_FALSE(link_->can_send()) << "the queue never filled";
  EXPECT_NE(link_->wait_events() & POLLOUT, 0) << "it waits for room to write";
  // The peer reads: everything queued comes out, and the link takes bytes again.
  std::string got;
  for (int round = 0; round < 2000 && got.size() < queued; ++round) {
    char buffer[65536];
    const ssize_t n = ::read(peer_.get(), buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    link_->pump();
    if (n <= 0) ::usleep(1000);
  }
  EXPECT_EQ(got.size(), queued);
  EXPECT_TRUE(link_->can_send());
  for (std::size_t i = 0; i < got.size(); i += 4099)
    ASSERT_EQ(got[i], static_cast<char>('a' + i % 26)) << i;
}

TEST(LoopFlow, ThePlugTakesNoMoreThanItsQueueHolds) {
  LoopLink loop;
  std::size_t sent = 0;
  while (loop.can_send() && sent < 100'000) {
    loop.send(static_cast<std::uint8_t>(sent));
    ++sent;
  }
  EXPECT_EQ(sent, QueuedLink::receive_capacity);
  ASSERT_TRUE(loop.receive());
  EXPECT_TRUE(loop.can_send()) << "one taken, room for one";
  EXPECT_TRUE(loop.receive_waiting());
}

}  // namespace
}  // namespace com1vask::host
