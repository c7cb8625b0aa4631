// The platform's side of flow: no host I/O inside an interrupt handler, and idle waits that
// end exactly when the program could next see something.
#include <gtest/gtest.h>

#include <string>

#include "platform/machine/bios.h"
#include "platform/platform.h"
#include "support/test_pc.h"

namespace com1vask::testing {
namespace {

struct InsideHandler {
  TestPc* pc = nullptr;
  int pumps_at_entry = -1;
  int pumps_at_exit = -1;
  Nanos time_at_entry = 0;
  Nanos time_at_exit = 0;
  std::string bytes;
};
InsideHandler inside;

// Drains the FIFO while it has data, as the program's handler does, and spends machine
// time doing it.
void draining_handler() {
  inside.pumps_at_entry = inside.pc->loop.pumps;
  inside.time_at_entry = inside.pc->clock.peek();
  for (int i = 0; i < 4000; ++i) {
    if (inportb(0x3FD) & 0x01) inside.bytes += static_cast<char>(inportb(0x3F8));
  }
  inside.pumps_at_exit = inside.pc->loop.pumps;
  inside.time_at_exit = inside.pc->clock.peek();
  outportb(0x20, 0x20);
}

void open_com1() { open_com1_receive(1, &draining_handler); }  // 115200 bit/s

TEST(Flow, AHandlerRunsWithMachineTimeMovingButTheHostNeverPumped) {
  TestPc t;
  inside = InsideHandler{};
  inside.pc = &t;
  // The clock is read once every few entries, 40 us apart (less than the gap that counts as
  // a stall): the handler's 8000 entries take several milliseconds.
  t.clock.step = 40 * us;
  open_com1();
  t.link.arrive(t.clock.peek(), std::string(40, 'x'));
  spin(t, 2 * ms);
  ASSERT_GE(inside.pumps_at_entry, 0) << "the handler ran";
  EXPECT_EQ(inside.pumps_at_exit, inside.pumps_at_entry) << "no pump inside the handler";
  EXPECT_GT(inside.time_at_exit - inside.time_at_entry, 1 * ms) << "machine time moved on inside";
  // Characters kept entering at their pace while it ran (87 us each at 115200).
  EXPECT_GT(inside.bytes.size(), 10u);
  spin(t, 10 * ms);
  EXPECT_EQ(inside.bytes, std::string(40, 'x'));
  EXPECT_GT(t.loop.pumps, inside.pumps_at_exit) << "pumped again once it returned";
}

struct Backlog {
  TestPc* pc = nullptr;
  std::string bytes;
  int runs = 0;
  bool led = false;  // machine time ahead of the clock at a run
};
Backlog backlog;

void backlog_handler() {
  ++backlog.runs;
  backlog.led = backlog.led || backlog.pc->pc().machine_time() > backlog.pc->clock.peek();
  while (inportb(0x3FD) & 0x01) backlog.bytes += static_cast<char>(inportb(0x3F8));
  outportb(0x20, 0x20);
}

// A read of 64 characters, back-dated: the machine is behind the clock by their line time
// and they are due at once. A program that looks twice without finding anything gets the
// next FIFO's worth then, not after a whole quiet spell, and never ahead of the clock.
TEST(Flow, ABacklogIsServedAtTheProgramsSecondLook) {
  TestPc t;
  backlog = Backlog{};
  backlog.pc = &t;
  t.clock.step = 20;
  t.loop.reports_reads = true;
  open_com1_receive(1, &backlog_handler);  // 115200 bit/s: 64 characters are 5.6 ms
  spin(t, 1 * ms);
  const std::string packet(64, 'p');
  // Read 6 ms from now, while the host sleeps: its characters were on the wire before.
  t.link.arrive(t.clock.peek() + 6 * ms, packet);
  while (backlog.runs == 0) kbhit();
  int looks = 0;
  int most_between = 0;
  int between = 0;
  int runs = backlog.runs;
  while (backlog.bytes.size() < packet.size() && looks < 10'000) {
    kbhit();
    ++looks;
    ++between;
    if (backlog.runs != runs) {
      runs = backlog.runs;
      most_between = std::max(most_between, between);
      between = 0;
    }
  }
  EXPECT_EQ(backlog.bytes, packet);
  EXPECT_FALSE(backlog.led) << "machine time never leads the clock";
  EXPECT_GE(backlog.runs, 4) << "a FIFO's worth at a time";
  EXPECT_LE(most_between, 2) << "looks between two FIFOs' worth";
}

TEST(Flow, TheIdleDeadlineIsTheNextThingTheProgramCouldSee) {
  TestPc t;
  inside = InsideHandler{};
  inside.pc = &t;
  open_com1();
  // The key loop observes no time: no deadline at all.
  spin(t, 20 * ms);
  EXPECT_EQ(t.loop.last_deadline, machine::never);
  EXPECT_FALSE(t.loop.last_flowing);

  // A program waiting on the tick count: the next tick.
  const std::uint32_t start = *far_dword_ptr{0x40, 0x6C};
  while (*far_dword_ptr{0x40, 0x6C} == start) {
  }
  const Nanos idle_at = t.loop.last_idle_at;
  const Nanos tod = t.clock.time_of_day(idle_at);
  EXPECT_NEAR(static_cast<double>(t.loop.last_deadline - idle_at),
              static_cast<double>(machine::next_tick_at(tod) - tod), 1 * us);

  // Characters back to back: flowing, and the wait ends before the FIFO can fill.
  const Nanos char_time = 86'805;  // 10 bits at 115200
  t.link.arrive(t.clock.peek(), std::string(100, 'y'));
  spin(t, 3 * char_time);
  ASSERT_TRUE(t.loop.last_flowing);
  EXPECT_GT(t.loop.last_deadline, t.loop.last_idle_at);
  EXPECT_LE(t.loop.last_deadline - t.loop.last_idle_at, 12 * char_time);
  spin(t, 100 * char_time);
  EXPECT_EQ(inside.bytes.size(), 100u) << "none lost, none late enough to stop the line";

  // An isolated character is not a flow: it is shown in the wake-up that brought it.
  spin(t, 10 * ms);
  t.link.arrive(t.clock.peek(), "z");
  spin(t, 20 * us);
  EXPECT_EQ(inside.bytes.back(), 'z');
  spin(t, 1 * ms);
  EXPECT_FALSE(t.loop.last_flowing);
}

TEST(Flow, AFullLinkHoldsTheTransmitterAndTheProgramSeesThrFull) {
  TestPc t;
  open_com1();
  t.link.accepting = false;
  outportb(0x3F8, 'a');
  spin(t, 1 * ms);
  EXPECT_EQ(inportb(0x3FD) & 0x60, 0x00) << "THR and shift register both busy";
  EXPECT_EQ(t.link.sent, "");
  t.link.accepting = true;
  spin(t, 1 * ms);
  EXPECT_EQ(t.link.sent, "a");
  EXPECT_EQ(inportb(0x3FD) & 0x60, 0x60);
}

}  // namespace
}  // namespace com1vask::testing
