// A received byte travels link -> UART -> PIC -> CPU -> a handler installed with setvect,
// only while every gate is open, and not again before the end of the interrupt.
#include <gtest/gtest.h>

#include <string>

#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "support/test_pc.h"

namespace com1vask::testing {
namespace {

// What the handler saw. The handler is a plain function, as the program's is, so it
// reaches its test through this.
struct HandlerLog {
  TestPc* pc = nullptr;
  int calls = 0;
  std::string bytes;
  bool send_eoi = true;
  bool flag_inside = true;
  int depth_inside = 0;
};
HandlerLog log;

void com1_handler() {
  ++log.calls;
  log.flag_inside = log.pc->machine().cpu().interrupts_enabled();
  log.depth_inside = log.pc->machine().cpu().depth();
  log.bytes += static_cast<char>(inportb(0x3F8));
  if (log.send_eoi) outportb(0x20, 0x20);
}

// Keeps the program busy (a key loop's kbhit) for `d` of emulated time.
void run_for(TestPc& t, Nanos d) {
  const Nanos end = t.clock.peek() + d;
  while (t.clock.peek() < end) kbhit();
}

enum class Gate { flag, mask, out2 };

class InterruptPath : public ::testing::Test {
 protected:
  void SetUp() override {
    log = HandlerLog{};
    log.pc = &t;
    setvect(0x0C, &com1_handler);
    program_com1_line(12);
    outportb(0x3F9, 0x01);  // received-data interrupt
  }
  // Opens or closes one gate the way a program does.
  void set_gate(Gate g, bool open) {
    switch (g) {
      case Gate::flag:
        open ? enable() : disable();
        break;
      case Gate::mask: {
        const unsigned char imr = inportb(0x21);
        outportb(0x21, open ? (imr & ~0x10) : (imr | 0x10));
        break;
      }
      case Gate::out2:
        outportb(0x3FC, open ? 0x0B : 0x03);
        break;
    }
  }
  void open_all() {
    set_gate(Gate::out2, true);
    set_gate(Gate::mask, true);
    set_gate(Gate::flag, true);
  }
  TestPc t;
};

TEST_F(InterruptPath, ByteReachesTheHandlerWithTheFlagClearedInside) {
  open_all();
  t.link.arrive(t.clock.peek() + 1 * ms, "A");
  run_for(t, 5 * ms);
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.bytes, "A");
  EXPECT_FALSE(log.flag_inside);
  EXPECT_EQ(log.depth_inside, 1);
  EXPECT_TRUE(t.machine().cpu().interrupts_enabled());  // restored as IRET does
  EXPECT_EQ(t.machine().pic().isr(), 0);                // the handler's EOI
}

TEST_F(InterruptPath, EachClosedGateHoldsTheByteUntilItOpens) {
  for (Gate g : {Gate::flag, Gate::mask, Gate::out2}) {
    SCOPED_TRACE(static_cast<int>(g));
    open_all();
    set_gate(g, false);
    log.calls = 0;
    log.bytes.clear();
    t.link.arrive(t.clock.peek() + 1 * ms, "Z");
    run_for(t, 5 * ms);
    EXPECT_EQ(log.calls, 0);
    set_gate(g, true);  // delivered before this call returns
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.bytes, "Z");
  }
}

TEST_F(InterruptPath, NotDeliveredAgainBeforeTheEndOfInterrupt) {
  log.send_eoi = false;
  open_all();
  t.link.arrive(t.clock.peek() + 1 * ms, "AB");
  run_for(t, 10 * ms);
  // B raised the line again after A was read, but level 4 is still in service.
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(t.machine().pic().isr(), 0x10);
  EXPECT_EQ(t.machine().pic().irr(), 0x10);
  outportb(0x20, 0x64);  // specific EOI for level 4: B is delivered at once
  EXPECT_EQ(log.calls, 2);
  EXPECT_EQ(log.bytes, "AB");
}

}  // namespace
}  // namespace com1vask::testing
