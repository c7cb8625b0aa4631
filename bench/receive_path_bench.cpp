// The receive path per byte, in the program itself: link -> UART -> IRQ 4 -> handler ->
// ring -> key loop -> view -> console, and the log file (F12), on a scripted PC whose clock
// only moves as the program reads it, so the figure is the work per byte with nothing slept.
// BM_WholeReceivePath is the figure with its goal: the terminal's own console (filter, text
// decoding, C1 guard) on /dev/null, the log in a real file, and every clock read paying for
// a read of the host's clock. BM_ReceivePathToConsoleAndLog is the same path with the
// console and the log in memory and clock reads free; BM_TerminalConsoleWrites the console
// alone, one write per call as the program makes them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/host/process/files.h"
#include "platform/host/terminal/console.h"
#include "platform/pc.h"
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

// The run both benchmarks time: the log on (F12), the HEX view when asked (F2), the text
// received, and the ESC once every byte has had its character time (10 us at 1 Mbit/s), and more.
template <typename ScriptedPc>
void script_run(ScriptedPc& pc, bool hex, const std::string& text) {
  pc.clock.step = 1;
  pc.keyboard.key(1 * ms, data::kF12);
  if (hex) pc.keyboard.key(2 * ms, data::kF2);
  pc.link.arrive(5 * ms, text);
  pc.keyboard.key(5 * ms + static_cast<Nanos>(kBytes) * 12 * us, data::kEsc);
}

void run_program() {
  std::string name = "com1vask";
  char* argv[] = {name.data(), nullptr};
  com1vask::main(1, argv);
}

void BM_ReceivePathToConsoleAndLog(benchmark::State& state) {
  const bool hex = state.range(0) != 0;
  const std::string text = received_text();
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto pc = std::make_unique<TestPc>(TestPcOptions{false, 3'000'000});  // 38400 runs at 1 Mbit/s
    script_run(*pc, hex, text);
    state.ResumeTiming();
    run_program();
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

// The scripted clock, each read also reading the host's monotonic clock as the terminal's
// clock does: what a read costs is the host's, when it happens is the script's.
class CostedClock final : public FakeClock {
 public:
  Nanos now() override {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    benchmark::DoNotOptimize(t);
    return FakeClock::now();
  }
};

// The PC with the terminal's console and files in place of the captured ones.
struct WholePc {
  explicit WholePc(int console_fd)
      : console(console_fd, host::TextDecoder::Mode::mixed, clock),
        pc(platform::Services{clock, loop, console, keyboard, files, shell, link, nullptr},
           platform::PcConfig{3'000'000}),  // 38400 runs at 1 Mbit/s
        binding(pc) {}
  CostedClock clock;
  ScriptedLink link{clock};
  ScriptedKeyboard keyboard{clock};
  FakeShell shell{clock};
  FakeHostLoop loop{clock, keyboard, link};
  host::TerminalConsole console;
  host::HostFiles files{nullptr};
  platform::Pc pc;
  platform::PcBinding binding;
};

constexpr double kGoalNsPerByte = 100;

void BM_WholeReceivePath(benchmark::State& state) {
  const bool hex = state.range(0) != 0;
  const std::string text = received_text();
  const int null = ::open("/dev/null", O_WRONLY);
  // The log goes to the working directory: a directory of its own.
  const std::filesystem::path back = std::filesystem::current_path();
  char dir[] = "/tmp/receive_path_bench.XXXXXX";
  if (::mkdtemp(dir) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  std::filesystem::current_path(dir);
  std::size_t bytes = 0;
  std::uint64_t reads = 0;
  std::chrono::nanoseconds spent{0};
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove("COM1VASK.LOG");
    auto pc = std::make_unique<WholePc>(null);
    script_run(*pc, hex, text);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    run_program();
    spent += std::chrono::steady_clock::now() - t0;
    state.PauseTiming();
    reads += pc->clock.reads;
    pc->pc.close_streams();
    pc.reset();
    std::error_code ec;
    const auto size = std::filesystem::file_size("COM1VASK.LOG", ec);
    if (ec || size < kBytes) {
      state.SkipWithError("the log lacks bytes");
      break;
    }
    bytes += kBytes;
    state.ResumeTiming();
  }
  std::filesystem::current_path(back);
  std::filesystem::remove_all(dir);
  ::close(null);
  if (bytes == 0) return;
  const double per_byte = static_cast<double>(spent.count()) / static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["ns_per_byte"] = per_byte;
  state.counters["clock_reads_per_byte"] = static_cast<double>(reads) / static_cast<double>(bytes);
  char label[160];
  std::snprintf(label, sizeof label, "%s: link, UART, handler, ring, key loop, console and log: %.0f ns a byte, goal %.0f: %s",
                hex ? "HEX view" : "Normal view", per_byte, kGoalNsPerByte, per_byte <= kGoalNsPerByte ? "PASS" : "MISS");
  state.SetLabel(label);
}
BENCHMARK(BM_WholeReceivePath)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
