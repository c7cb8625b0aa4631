// A stream costs no allocation per read: the link's received characters live in its ring,
// so a tty link pumped with packet after packet, and the UART taking them, allocate nothing;
// nor does the screen's filter for the colours the program sets after every line.
//
// Counted by replacing the global operator new in this test binary (a pass-through to
// malloc). Not in the sanitizer builds, whose own operator new checks every delete.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/host/link/host_link.h"
#include "platform/host/ports/port_kinds.h"
#include "platform/host/terminal/ansi_filter.h"
#include "support/host_clock.h"
#include "support/pty_pair.h"

#if defined(__SANITIZE_ADDRESS__)
#define COM1VASK_COUNT_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COM1VASK_COUNT_NEW 0
#endif
#endif
#ifndef COM1VASK_COUNT_NEW
#define COM1VASK_COUNT_NEW 1
#endif

namespace {
std::atomic<long> allocations{0};
}  // namespace

#if COM1VASK_COUNT_NEW
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace com1vask::host {
namespace {

using com1vask::testing::PtyPair;

TEST(LinkAllocation, PacketAfterPacketThroughATtyLinkAllocatesNothing) {
  if (!COM1VASK_COUNT_NEW) GTEST_SKIP() << "operator new is the sanitizer's here";
  PtyPair pty;
  OpenedLink opened = open_link(pty.name(), testing::host_clock(), {});
  ASSERT_TRUE(opened.link) << opened.error;
  HostLink& link = *opened.link;
  const std::string packet = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n";
  std::size_t taken = 0;
  // Written by the far end, waited for and read as the host loop does, taken as the UART
  // does; true when the packet came whole and in order within a second.
  auto one_packet = [&] {
    if (::write(pty.master(), packet.data(), packet.size()) != static_cast<ssize_t>(packet.size())) return false;
    std::size_t got = 0;
    for (int tries = 0; tries < 200 && got < packet.size(); ++tries) {
      pollfd p{link.fd(), link.wait_events(), 0};
      ::poll(&p, 1, 5);
      link.pump();
      while (auto c = link.receive()) {
        if (got >= packet.size() || c->value != static_cast<std::uint8_t>(packet[got])) return false;
        ++got;
      }
    }
    return got == packet.size();
  };
  // The first packets may settle what is made once (the decoder's first counts).
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(one_packet());
  const long before = allocations.load();
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(one_packet()) << "packet " << i;
    taken += packet.size();
  }
  EXPECT_EQ(allocations.load() - before, 0) << "allocations while " << taken << " characters came in 64-byte reads";
}

TEST(LinkAllocation, TheColoursSetAfterEveryLineCostTheFilterNoAllocation) {
  if (!COM1VASK_COUNT_NEW) GTEST_SKIP() << "operator new is the sanitizer's here";
  AnsiFilter filter;
  std::string out;
  out.reserve(64 * 1024);
  const std::string line = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUV\x1b[0;40;32;1m\r\n";
  filter.filter(line, out);  // the first line may settle what is kept
  const long before = allocations.load();
  for (int i = 0; i < 200; ++i) filter.filter(line, out);
  EXPECT_EQ(allocations.load() - before, 0) << "allocations for 200 lines";
  EXPECT_EQ(filter.current_sgr(), "\x1b[0;1;32;40m") << "the colours are still tracked";
}

}  // namespace
}  // namespace com1vask::host
