// The 8259A model: mask, edge latch, in-service blocking, the EOI forms.
#include <gtest/gtest.h>

#include "machine_rig.h"
#include "platform/machine/pic8259.h"

namespace com1vask::testing {
namespace {

using machine::Pic8259;

// A request is a low-to-high transition, so after IR4 is acknowledged the line has to fall and
// rise again before it can ask once more.
TEST(Pic, EdgeLatchesAndTheLineMustStayUpUntilAcknowledged) {
  Pic8259 pic;
  // Opens all eight levels first. Under the boot mask IR4 is held back, and pending() would be
  // false below for the wrong reason.
  pic.write(1, 0x00, 0);
  pic.set_line(4, true);
  EXPECT_EQ(pic.irr(), 0x10);
  EXPECT_EQ(pic.acknowledge(), 0x0C);
  EXPECT_EQ(pic.irr(), 0x00);
  EXPECT_EQ(pic.isr(), 0x10);
  pic.set_line(4, true);  // still high: no new edge
  EXPECT_EQ(pic.irr(), 0x00);
  // Ends IR4's service, so in-service blocking can no longer explain why nothing is pending; only
  // the missing edge can.
  pic.write(0, 0x20, 0);
  EXPECT_FALSE(pic.pending()) << "a level held high is no second request";
  pic.set_line(4, false);
  pic.set_line(4, true);
  EXPECT_TRUE(pic.pending());
  pic.set_line(4, false);
  EXPECT_FALSE(pic.pending()) << "dropped before the acknowledge";
}

TEST(Pic, MaskHoldsTheRequestWithoutLosingIt) {
  Pic8259 pic;
  EXPECT_EQ(pic.imr(), Pic8259::boot_mask);
  EXPECT_EQ(pic.imr() & 0x10, 0x10) << "IRQ 4 starts masked";
  pic.set_line(4, true);
  EXPECT_FALSE(pic.pending());
  EXPECT_EQ(pic.irr(), 0x10);
  // 0xEF clears bit 4 alone. The line has not moved since it rose, so what becomes pending is the
  // request latched under the mask.
  pic.write(1, 0xEF, 0);
  EXPECT_TRUE(pic.pending());
  EXPECT_EQ(pic.read(1, 0), 0xEF);
}

TEST(Pic, FixedPriorityAndEndOfInterruptForms) {
  struct Case {
    const char* what;
    // A specific EOI is 0x60 plus the level: 0x64 clears bit 0x10 of the in-service value 0x18 and
    // leaves 0x08, while 0x65 names level 5, which is not in service, and leaves 0x18.
    std::uint8_t eoi;       // written to port 0x20 with IR3 and IR4 in service
    std::uint8_t isr_after;
  };
  const Case cases[] = {
      {"non-specific clears the highest level in service", 0x20, 0x10},
      {"specific EOI for level 4", 0x64, 0x08},
      {"specific EOI for level 3", 0x63, 0x10},
      {"specific EOI for a level not in service", 0x65, 0x18},
      {"OCW3 is no EOI", 0x0B, 0x18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pic8259 pic;
    pic.write(1, 0x00, 0);
    pic.set_line(4, true);
    pic.set_line(5, true);
    EXPECT_EQ(pic.pending_vector(), 0x0C) << "the highest priority, not yet acknowledged";
    EXPECT_EQ(pic.irr(), 0x30);
    EXPECT_EQ(pic.acknowledge(), 0x0C);
    EXPECT_FALSE(pic.pending()) << "IR5 waits behind IR4 in service";
    EXPECT_EQ(pic.pending_vector(), -1);
    pic.set_line(3, true);
    EXPECT_EQ(pic.pending_vector(), 0x0B);
    EXPECT_EQ(pic.acknowledge(), 0x0B) << "IR3 outranks IR4 in service";
    EXPECT_EQ(pic.isr(), 0x18);
    pic.write(0, c.eoi, 0);
    EXPECT_EQ(pic.isr(), c.isr_after);
    EXPECT_FALSE(pic.pending()) << "IR5 stays behind what is still in service";
    // Two more EOIs are enough for the cases that still have both levels in service; where fewer
    // remain, the surplus EOI must change nothing. IR5 then gets through as 0x08 + 5 = 0x0D.
    pic.write(0, 0x20, 0);
    pic.write(0, 0x20, 0);
    EXPECT_EQ(pic.acknowledge(), 0x0D);
  }
}

TEST(Pic, ReadsIrrOrIsrAndTracesByPortName) {
  MachineRig r;
  r.m.trace().enable(true);
  r.m.pic().set_line(6, true);
  // IR6 is never acknowledged, so IRR reads 40 and ISR reads 00. OCW3 0x0B switches reads of port
  // 0x20 to ISR, and 0x0A switches them back.
  r.run({R(port::pic1, 0xB8), W(port::pic1, 0xA8), R(port::pic0, 0x40), W(port::pic0, 0x0B),
         R(port::pic0, 0x00), W(port::pic0, 0x0A), R(port::pic0, 0x40)});
  EXPECT_EQ(r.m.trace().text(),
            "R PIC1 B8\nW PIC1 A8\nR PIC0 40\nW PIC0 0B\nR PIC0 00\nW PIC0 0A\nR PIC0 40\n");
}

TEST(Pic, InitialisationSetsTheVectorBase) {
  Pic8259 pic;
  // The order matters: after ICW1 the next three writes to port 1 are taken as ICW2 to ICW4, not
  // as masks, which is why the mask reads 0x00 afterwards.
  pic.write(0, 0x11, 0);  // ICW1: edge, cascade, ICW4 needed
  pic.write(1, 0x20, 0);  // ICW2: vectors 20h..27h
  pic.write(1, 0x04, 0);  // ICW3
  pic.write(1, 0x01, 0);  // ICW4
  EXPECT_EQ(pic.imr(), 0x00);
  pic.write(1, 0xFE, 0);  // OCW1 again
  EXPECT_EQ(pic.imr(), 0xFE);
  pic.set_line(0, true);
  EXPECT_EQ(pic.pending_vector(), 0x20);
  EXPECT_EQ(pic.acknowledge(), 0x20);
}

}  // namespace
}  // namespace com1vask::testing
