// The whole receive path per byte, in the program itself: link -> UART -> IRQ 4 -> handler ->
// ring -> key loop -> view -> console, and the log file (F12), on the scripted PC whose
// clock only moves as the program reads it. The machine is always behind that clock, so the
// figure is the work per byte with nothing slept. The terminal's own console (filter, text
// decoding, C1 guard) is measured beside it, one write per call as the program makes them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/host/terminal/console.h"
#include "support/program_data.h"
#include "support/test_pc.h"
#include "terminal/terminal.h"

namespace com1vask::testing {
namespace {

constexpr std::size_t kBytes = 64 * 1024;

// Printable text with a CR LF every 64 bytes, as a device's log output.
std::string received_text() {
  std::string s;
  for (std::size_t i = 0; s.size() < kBytes; ++i) s += (i % 66 >= 64) ? (i % 66 == 64 ? '\r' : '\n') : char('!' + i % 90);
  return s;
}

void BM_ReceivePathToConsoleAndLog(benchmark::State& state) {
  const bool hex = state.range(0) != 0;
  const std::string text = received_text();
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto pc = std::make_unique<TestPc>(TestPcOptions{false, 3'000'000});  // 38400 runs at 1 Mbit/s
    pc->clock.step = 1;
    pc->keyboard.key(1 * ms, data::kF12);
    if (hex) pc->keyboard.key(2 * ms, data::kF2);
    pc->link.arrive(5 * ms, text);
    // The ESC once every byte has had its character time (10 us at 1 Mbit/s), and more.
    pc->keyboard.key(5 * ms + static_cast<Nanos>(kBytes) * 12 * us, data::kEsc);
    std::string name = "com1vask";
    char* argv[] = {name.data(), nullptr};
    state.ResumeTiming();
    com1vask::main(1, argv);
    state.PauseTiming();
    if (pc->files.files["COM1VASK.LOG"].size() < kBytes) state.SkipWithError("the log lacks bytes");
    bytes += kBytes;
    pc.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["ns_per_byte"] = benchmark::Counter(static_cast<double>(bytes) * 1e-9,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(hex ? "HEX view" : "Normal view");
}
BENCHMARK(BM_ReceivePathToConsoleAndLog)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The terminal's console on /dev/null, given the writes of the Normal view (one byte) or
// the HEX view (a cursor move, two digits, a move, the character).
void BM_TerminalConsoleWrites(benchmark::State& state) {
  const int fd = ::open("/dev/null", O_WRONLY);
  struct NoClock : platform::Clock {
    Nanos now() override { return 0; }
    Nanos time_of_day(Nanos) override { return 0; }
  } no_clock;
  {
    host::TerminalConsole console(fd, host::TextDecoder::Mode::mixed, no_clock);
    const bool hex = state.range(0) != 0;
    Nanos now = 0;
    std::size_t n = 0;
    for (auto _ : state) {
      const char c = static_cast<char>('!' + n++ % 90);
      if (hex) {
        console.write_at("\x1b[25;7H", now);
        console.write_at("4A ", now);
        console.write_at("\x1b[25;58H", now);
        console.write_at(std::string_view(&c, 1), now);
      } else {
        console.write_at(std::string_view(&c, 1), now);
      }
      if ((n & 1023) == 0) console.flush();
      now += 1000;
    }
    state.SetLabel(hex ? "HEX view's four writes" : "one byte");
  }
  ::close(fd);
}
BENCHMARK(BM_TerminalConsoleWrites)->Arg(0)->Arg(1);

}  // namespace
}  // namespace com1vask::testing
