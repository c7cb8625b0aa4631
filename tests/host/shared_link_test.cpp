// The shared link without a socket (--vt-keys alone) in front of a tty: a pump just after a
// drained read may be skipped as for the tty itself, but not while typed bytes wait.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/link/shared_link.h"
#include "platform/host/ports/port_kinds.h"
#include "support/link_pump.h"
#include "support/pty_pair.h"
#include "support/test_pc.h"

namespace com1vask::host {
namespace {

TEST(SharedLinkAlone, ADrainedPortIsDrainedUnlessTypedBytesWait) {
  testing::PtyPair pty;
  testing::FakeClock clock;
  clock.step = 0;
  OpenedLink opened = open_link(pty.name(), clock, {});
  ASSERT_TRUE(opened.link) << opened.error;
  SharedLink link(std::move(opened.link), nullptr, clock);
  machine::LineParams line;
  line.divisor = 12;
  line.bits_per_second = 9600;  // a character a millisecond: typing outruns it
  link.set_line(line);

  pty.write_master("abc");
  std::string got;
  ASSERT_TRUE(testing::pump_until(link, [&] {
    while (auto c = link.receive()) got.push_back(static_cast<char>(c->value));
    return got.size() >= 3;
  }));
  EXPECT_EQ(got, "abc");
  link.pump();  // finds the tty empty
  EXPECT_TRUE(link.last_read_drained()) << "as the tty says: the host loop may leave it alone";

  link.send_typed(std::string(64, 'k'));
  link.pump();  // hands over the first few, at the line's pace
  ASSERT_TRUE(link.holds_typed());
  EXPECT_FALSE(link.last_read_drained()) << "typed bytes wait for their turn";
  const std::string handed = pty.read_master(1);
  EXPECT_FALSE(handed.empty());
  EXPECT_LT(handed.size(), 64u) << "no more than the line takes ahead";
  EXPECT_EQ(handed, std::string(handed.size(), 'k'));
}

}  // namespace
}  // namespace com1vask::host
