// Costs of the emulated PC on the program's hot paths: a port read, the check for a
// pending interrupt when there is none, and one byte from the link to the handler.
#include <benchmark/benchmark.h>

#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "support/test_pc.h"

namespace com1vask::testing {
namespace {

// A port read through the platform: one whole entry (clock, catch-up, delivery check).
void BM_PortReadThroughPlatform(benchmark::State& state) {
  TestPc t;
  t.clock.limit = INT64_MAX;
  for (auto _ : state) benchmark::DoNotOptimize(inportb(0x3FD));
}
BENCHMARK(BM_PortReadThroughPlatform);

// The same read on the bare machine model.
void BM_PortReadOnMachine(benchmark::State& state) {
  FakeClock clock;
  ScriptedLink link{clock};
  machine::Machine m{link};
  Nanos now = 0;
  for (auto _ : state) benchmark::DoNotOptimize(m.in(0x3FD, now += 100));
}
BENCHMARK(BM_PortReadOnMachine);

// Nothing pending: the flag and the PIC's deliverable bits.
void BM_EmptyDeliveryCheck(benchmark::State& state) {
  FakeClock clock;
  ScriptedLink link{clock};
  machine::Machine m{link};
  machine::Machine* escaped = &m;
  benchmark::DoNotOptimize(escaped);  // so the loads cannot be hoisted out of the loop
  for (auto _ : state) {
    benchmark::DoNotOptimize(escaped->interrupt_pending());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EmptyDeliveryCheck);

// A platform entry with nothing to do (the key loop's kbhit), idling included: the fake
// host's idle only moves the clock, so this is the platform's own cost.
void BM_EmptyEntry(benchmark::State& state) {
  TestPc t;
  t.clock.limit = INT64_MAX;
  for (auto _ : state) benchmark::DoNotOptimize(kbhit());
}
BENCHMARK(BM_EmptyEntry);

int handled = 0;
void handler() {
  if ((inportb(0x3FA) & 0x0F) == 0x04) {
    while (inportb(0x3FD) & 0x01) benchmark::DoNotOptimize(inportb(0x3F8));
  }
  ++handled;
  outportb(0x20, 0x20);
}

// One byte: ScriptedLink -> UART FIFO -> IR4 edge -> PIC -> handler -> EOI, in one entry
// that reads the clock (a look at the BIOS tick count: most entries do not read it).
void BM_ByteFromLinkToHandler(benchmark::State& state) {
  TestPc t{TestPcOptions{false, 3'000'000}};
  t.clock.limit = INT64_MAX;
  open_com1_receive(1, &handler);  // 3 Mbit/s
  handled = 0;
  int expected = 0;
  for (auto _ : state) {
    // Past one character time (3.33 us), and short of a gap in which the machine would
    // count as not having run (it would then catch up at its next idle decision).
    t.clock.advance(4 * us);
    t.link.arrive(t.clock.peek(), "x");
    benchmark::DoNotOptimize(peek(0x40, 0x6C));
    if (handled != ++expected) {
      state.SkipWithError("the byte did not reach the handler in one entry");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ByteFromLinkToHandler);

}  // namespace
}  // namespace com1vask::testing
