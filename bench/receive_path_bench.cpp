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
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/process/files.h"
#include "platform/host/system/clock.h"
#include "platform/host/terminal/console.h"
#include "platform/host/terminal/keyboard.h"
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

// The scripted clock, each read also reading the terminal's own clock: what a read costs is
// the host's, when it happens is the script's. One host clock for the whole run, so it
// reads as a terminal's does once it has run its first moments (calibrated, see clock.h).
class CostedClock final : public FakeClock {
 public:
  Nanos now() override {
    benchmark::DoNotOptimize(host_clock().now());
    return FakeClock::now();
  }

 private:
  static host::SystemClock& host_clock() {
    static host::SystemClock clock;
    return clock;
  }
};

// The fake host loop, handing the terminal's own keyboard (its key queue, the pending-ESC
// check at every kbhit) the scripted keys as they fall due, where the terminal's host loop
// reads the keyboard: at each pump and after each sleep. So a kbhit costs what it costs the
// terminal, not the script's.
class KeyReadingLoop final : public platform::HostLoop {
 public:
  KeyReadingLoop(FakeHostLoop& loop, ScriptedKeyboard& script, host::TerminalKeyboard& keys)
      : loop_(loop), script_(script), keys_(keys) {}
  void pump() override {
    loop_.pump();
    read_keys();
  }
  bool input_waiting() override { return loop_.input_waiting(); }
  std::size_t input_held() override { return loop_.input_held(); }
  std::size_t last_read() override { return loop_.last_read(); }
  void idle(Nanos deadline, bool link_wakes) override {
    loop_.idle(deadline, link_wakes);
    if (evict_) evict();
    read_keys();
  }
  // Each sleep runs through 64 MiB of other memory first, past the caches of a server
  // core (here a 32 MiB L3 shared by 15 cores), as other processes do while a terminal
  // sleeps between USB packets at 115200 bit/s (5.7 ms): the next packet finds the path in
  // memory, as the terminal does there (23 us of user time a packet against 6 hot). Only
  // 1 MiB (the L2) made a packet 1 us dearer, not 15. The time it takes is counted apart,
  // to be taken off the run's.
  void set_evict(bool on) { evict_ = on; }
  std::chrono::nanoseconds evicting() const { return evicting_; }
  void pace(Nanos deadline) override {
    loop_.pace(deadline);
    read_keys();
  }

 private:
  void read_keys() {
    while (script_.has_byte()) {
      const char b = static_cast<char>(script_.take_byte());
      keys_.inject(std::string_view(&b, 1));
    }
  }
  void evict() {
    const auto t0 = std::chrono::steady_clock::now();
    if (other_.empty()) other_.assign(kOtherMemory, 1);
    // Written, not only read: the lines the path held are replaced, dirty ones written back.
    for (std::size_t i = 0; i < other_.size(); i += 64) other_[i] = static_cast<char>(other_[i] + 1);
    benchmark::DoNotOptimize(other_.data());
    evicting_ += std::chrono::steady_clock::now() - t0;
  }
  static constexpr std::size_t kOtherMemory = std::size_t{64} << 20;
  FakeHostLoop& loop_;
  ScriptedKeyboard& script_;
  host::TerminalKeyboard& keys_;
  bool evict_ = false;
  std::vector<char> other_;
  std::chrono::nanoseconds evicting_{0};
};

// How the received text comes to the machine.
enum class Feed {
  // All of it at 5 ms, with nothing reported as read ahead (no back-dating): the machine
  // goes through it by idle decisions, each moving time on to the FIFO's next chunk (12
  // characters at 1 Mbit/s), as it did before the host reported its reads.
  one_by_one,
  // As the terminal's host loop has it from a device writing 64-byte packets (a USB serial
  // adapter) at 0.98 of the line rate: each read's characters are held, back-dated from the
  // read, and enter back to back, at the line's pace...
  packets_line,
  // ... or as fast as the machine takes them (a port with no line: a pty, a CDC-ACM board).
  packets_free,
  // 64-byte reads at the line's pace, each met cold: between them the caches are run
  // through other memory, as when packets come 5.7 ms apart (115200 bit/s). Not judged: it
  // shows what the path's footprint costs.
  packets_cold,
};

constexpr std::size_t kPacket = 64;
constexpr Nanos kCharTime = 10 * us;  // 8N1 at 1 Mbit/s
constexpr Nanos kPacketGap = kPacket * kCharTime * 100 / 98;

// The PC with the terminal's console, keyboard and files in place of the captured ones.
struct WholePc {
  WholePc(int null_fd, Feed feed)
      : console(null_fd, host::TextDecoder::Mode::mixed, clock),
        keys(null_fd, clock),
        pc(platform::Services{clock, loop, console, keys, files, shell, link, nullptr},
           platform::PcConfig{3'000'000, feed == Feed::packets_free ? platform::Pace::free : platform::Pace::line}),
        binding(pc) {
    fake_loop.reports_reads = feed != Feed::one_by_one;
    fake_loop.read_size = kPacket;
    loop.set_evict(feed == Feed::packets_cold);
  }
  CostedClock clock;
  ScriptedLink link{clock};
  ScriptedKeyboard script{clock};
  FakeShell shell{clock};
  FakeHostLoop fake_loop{clock, script, link};
  host::TerminalConsole console;
  host::TerminalKeyboard keys;
  KeyReadingLoop loop{fake_loop, script, keys};
  host::HostFiles files{nullptr};
  platform::Pc pc;
  platform::PcBinding binding;
};

// The log on, the view, the text fed as `feed` says, and the ESC once every byte has had
// its time on the line, and more.
void script_whole_run(WholePc& pc, bool hex, Feed feed, const std::string& text) {
  pc.clock.step = 1;
  pc.script.key(1 * ms, data::kF12);
  if (hex) pc.script.key(2 * ms, data::kF2);
  constexpr Nanos start = 5 * ms;
  Nanos end = start + static_cast<Nanos>(text.size()) * kCharTime;
  if (feed == Feed::one_by_one) {
    pc.link.arrive(start, text);
  } else {
    // Each packet is read when its last character has come.
    Nanos at = start;
    for (std::size_t i = 0; i < text.size(); i += kPacket) {
      at += kPacketGap;
      pc.link.arrive(at, std::string_view(text).substr(i, kPacket));
    }
    end = at;
  }
  pc.script.key(end + static_cast<Nanos>(text.size()) * 2 * us, data::kEsc);
}

constexpr double kGoalNsPerByte = 100;

// The run's cost per byte in the program's own time: the script and the PC are set up and
// taken down outside it.
void BM_WholeReceivePath(benchmark::State& state) {
  const bool hex = state.range(0) != 0;
  const auto feed = static_cast<Feed>(state.range(1));
  const std::string text = received_text();
  const int null = ::open("/dev/null", O_RDWR);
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
  std::uint64_t entries = 0;
  std::uint64_t sleeps = 0;
  std::chrono::nanoseconds spent{0};
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove("COM1VASK.LOG");
    auto pc = std::make_unique<WholePc>(null, feed);
    script_whole_run(*pc, hex, feed, text);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    run_program();
    spent += std::chrono::steady_clock::now() - t0 - pc->loop.evicting();
    state.PauseTiming();
    reads += pc->clock.reads;
    entries += pc->pc.entries();
    sleeps += static_cast<std::uint64_t>(pc->fake_loop.idles);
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
  state.counters["entries_per_byte"] = static_cast<double>(entries) / static_cast<double>(bytes);
  state.counters["sleeps_per_64_bytes"] = static_cast<double>(sleeps) * 64 / static_cast<double>(bytes);
  // The goal is judged where the characters come as the terminal's host loop brings them.
  static constexpr const char* feeds[] = {"one by one (not judged)", "64-byte reads, line pace",
                                          "64-byte reads, free pace", "64-byte reads met cold (not judged)"};
  const bool judged = feed == Feed::packets_line || feed == Feed::packets_free;
  char label[200];
  std::snprintf(label, sizeof label,
                "%s, %s: link, UART, handler, ring, key loop, console and log: %.0f ns a byte%s%s",
                hex ? "HEX view" : "Normal view", feeds[static_cast<int>(feed)], per_byte,
                judged ? ", goal 100: " : "", !judged ? "" : per_byte <= kGoalNsPerByte ? "PASS" : "MISS");
  state.SetLabel(label);
}
BENCHMARK(BM_WholeReceivePath)
    ->ArgsProduct({{0, 1}, {static_cast<int>(Feed::packets_line), static_cast<int>(Feed::packets_free),
                            static_cast<int>(Feed::one_by_one), static_cast<int>(Feed::packets_cold)}})
    ->ArgNames({"hex", "feed"})
    ->Unit(benchmark::kMillisecond);

// A plain write as the platform's printf puts it: into the console's plain room where it is
// open, else through write_plain_at.
void put_plain(platform::Console& console, std::string_view bytes, Nanos now) {
  if (char* room = console.plain_room(32)) {
    for (std::size_t i = 0; i < bytes.size(); ++i) room[i] = bytes[i];
    if (console.plain_put(bytes.size(), now)) console.flush();
  } else {
    console.write_plain_at(bytes, now);
  }
}

// The terminal's console on /dev/null, given the writes of the Normal view (one byte) or
// the HEX view (a cursor move, two digits, a move, the character) as the platform's printf
// gives them.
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
        put_plain(console, "\x1b[25;7H", now);
        put_plain(console, "4A ", now);
        put_plain(console, "\x1b[25;58H", now);
        put_plain(console, std::string_view(&c, 1), now);
      } else {
        console.put_char(c, now);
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
