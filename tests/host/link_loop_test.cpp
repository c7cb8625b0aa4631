/*
 * Checks the loopback link, where whatever is sent comes back on the same object, so no peer or
 * descriptor is involved. Bytes and breaks share one receive queue, and the tests send first and
 * then read it until it is empty. Line settings, modem outputs and break state persist between
 * calls, so the order of calls decides what arrives.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/host/link/host_link.h"
#include "platform/host/link/loop_link.h"
#include "platform/host/ports/port_kinds.h"
#include "support/host_clock.h"

namespace com1vask::host {
namespace {

using machine::RxChar;
namespace rx_error = machine::rx_error;

// Empties the queue, failing on a character with error flags; a test that expects a break has to
// read for itself.
std::string drain(HostLink& link) {
  std::string out;
  while (auto c = link.receive()) {
    EXPECT_EQ(c->errors, 0) << "byte " << int(c->value);
    out.push_back(static_cast<char>(c->value));
  }
  return out;
}

TEST(LoopLink, SentBytesComeBackInOrderAndAllByteValuesPass) {
  OpenedLink opened = open_link("loop", testing::host_clock(), {});
  ASSERT_TRUE(opened.link) << opened.error;
  HostLink& link = *opened.link;
  EXPECT_EQ(link.fd(), -1);
  EXPECT_EQ(link.describe(), "loop");
  EXPECT_FALSE(link.receive());
  std::string all;
  // An int counter, since a std::uint8_t would wrap from 255 to 0 and never end the loop.
  for (int v = 0; v < 256; ++v) {
    link.send(static_cast<std::uint8_t>(v));
    all.push_back(static_cast<char>(v));
  }
  link.pump();
  EXPECT_EQ(drain(link), all);
  EXPECT_FALSE(link.receive());
}

// All three bytes are read after the last change to 8 bits, so the cut must happen on sending:
// 0xC1 & 0x7F = 0x41, 0xFF & 0x1F = 0x1F.
TEST(LoopLink, DataBitsCutTheHighBitsOff) {
  LoopLink link;
  link.set_line({.divisor = 3, .bits_per_second = 38400, .data_bits = 7});
  link.send(0xC1);
  link.set_line({.divisor = 3, .bits_per_second = 38400, .data_bits = 5});
  link.send(0xFF);
  link.set_line({.divisor = 3, .bits_per_second = 38400, .data_bits = 8});
  link.send(0xFF);
  EXPECT_EQ(drain(link), "\x41\x1F\xFF");
}

TEST(LoopLink, OutputsWireToInputs) {
  struct Case {
    bool dtr, rts;
    machine::ModemInputs in;
  };
  // RTS drives CTS, DTR drives both DSR and DCD, and RI stays off.
  const Case cases[] = {
      {false, false, {.cts = false, .dsr = false, .dcd = false, .ri = false}},
      {true, false, {.cts = false, .dsr = true, .dcd = true, .ri = false}},
      {false, true, {.cts = true, .dsr = false, .dcd = false, .ri = false}},
      {true, true, {.cts = true, .dsr = true, .dcd = true, .ri = false}},
  };
  LoopLink link;
  for (const Case& c : cases) {
    link.set_outputs(c.dtr, c.rts);
    EXPECT_EQ(link.inputs(), c.in) << "dtr " << c.dtr << " rts " << c.rts;
  }
}

TEST(LoopLink, BreakArrivesOncePerBreakOnAndSwallowsWhatIsSentMeanwhile) {
  LoopLink link;
  link.send('a');
  link.set_break(true);
  link.set_break(true);  // still on: no second break
  link.send('x');        // the line is held at space
  link.set_break(false);
  link.set_break(false);
  link.send('b');
  link.set_break(true);
  link.set_break(false);
  // A break is queued as value 0 with the brk flag, in its place among the data; the 'x' leaves no
  // entry.
  const RxChar expected[] = {{'a', 0}, {0, rx_error::brk}, {'b', 0}, {0, rx_error::brk}};
  for (const RxChar& e : expected) {
    auto got = link.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, e) << "value " << int(e.value);
  }
  EXPECT_FALSE(link.receive());
}

}  // namespace
}  // namespace com1vask::host
