// Received bytes through the HEX view and, for comparison, the Normal view, into a console
// that only collects what it is given: the cost of the view's four writes a byte (two cursor
// moves, the digits, the character) and of the platform entry behind each.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <string>

#include "platform/host/terminal/console.h"
#include "platform/pc.h"
#include "platform/platform.h"
#include "platform/printf_format.h"

#include "support/test_pc.h"
#include "terminal/terminal.h"
#include "terminal/views.h"

namespace {

using com1vask::testing::TestPc;

// What the console collected, dropped now and then so the run measures the view, not the
// growth of the capture (its write times included).
void clear(com1vask::testing::CapturedConsole& console) {
  console.out.clear();
  console.written_at.clear();
}

// A mix like a terminal sees it: text with line ends and some binary.
unsigned char sample(std::size_t n) {
  static const char text[] = "The quick brown fox\r\njumps over 0123456789\r\n\x1b\x00\x7f\xa5";
  return static_cast<unsigned char>(text[n % (sizeof text - 1)]);
}

void BM_HexView(benchmark::State& state) {
  TestPc pc;
  com1vask::NL_code = 0;
  com1vask::NL_hex = static_cast<unsigned short>(state.range(0));
  unsigned short i = 0;
  unsigned short y = com1vask::hex_bottom_row();
  std::size_t n = 0;
  for (auto _ : state) {
    com1vask::disp_hex(sample(n++), &i, &y);
    if ((n & 4095) == 0) clear(pc.console);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(n));
  state.SetLabel(state.range(0) ? "row break at CR" : "full rows only");
}
BENCHMARK(BM_HexView)->Arg(0)->Arg(1);

void BM_NormalView(benchmark::State& state) {
  TestPc pc;
  com1vask::NL_code = 0;
  std::size_t n = 0;
  for (auto _ : state) {
    com1vask::disp_normal(sample(n++));
    if ((n & 4095) == 0) clear(pc.console);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(n));
}
BENCHMARK(BM_NormalView);

// The HEX view into the terminal's own console (filter, decoding, C1 guard, its plain room)
// on /dev/null: printable text, or a binary stream (every byte value in turn), whose bytes
// with no character to show are written as a lone space.
struct ConsolePc {
  explicit ConsolePc(int null_fd)
      : console(null_fd, com1vask::host::TextDecoder::Mode::mixed, clock),
        pc(com1vask::platform::Services{clock, loop, console, keys, files, shell, link, nullptr}),
        binding(pc) {}
  com1vask::testing::FakeClock clock;
  com1vask::testing::ScriptedLink link{clock};
  com1vask::testing::ScriptedKeyboard keys{clock};
  com1vask::testing::FakeShell shell{clock};
  com1vask::testing::FakeHostLoop loop{clock, keys, link};
  com1vask::testing::MemoryFiles files;
  com1vask::host::TerminalConsole console;
  com1vask::platform::Pc pc;
  com1vask::platform::PcBinding binding;
};

void BM_HexViewToTerminalConsole(benchmark::State& state) {
  const bool binary = state.range(0) != 0;
  const int null = ::open("/dev/null", O_WRONLY);
  {
    ConsolePc pc(null);
    com1vask::NL_code = 0;
    com1vask::NL_hex = 0;
    unsigned short i = 0;
    unsigned short y = com1vask::hex_bottom_row();
    std::size_t n = 0;
    for (auto _ : state) {
      const unsigned char c = binary ? static_cast<unsigned char>(n * 167 + 13) : static_cast<unsigned char>('!' + n % 90);
      ++n;
      com1vask::disp_hex(c, &i, &y);
    }
    pc.console.flush();
    state.SetBytesProcessed(static_cast<std::int64_t>(n));
  }
  ::close(null);
  state.SetLabel(binary ? "binary: every byte value" : "printable text");
}
BENCHMARK(BM_HexViewToTerminalConsole)->Arg(0)->Arg(1);

// The Normal view's one write a byte into the same console: printable text with the line
// ends and colours the program writes after each line with the log on, or a binary stream
// (every byte value in turn: code page 932 and UTF-8 pieces, C1 bytes, controls).
void BM_NormalViewToTerminalConsole(benchmark::State& state) {
  const bool binary = state.range(0) != 0;
  const int null = ::open("/dev/null", O_WRONLY);
  {
    ConsolePc pc(null);
    com1vask::NL_code = 1;
    std::size_t n = 0;
    for (auto _ : state) {
      const unsigned char c = binary ? static_cast<unsigned char>(n * 167 + 13)
                              : n % 66 == 64 ? '\r' : n % 66 == 65 ? '\n' : static_cast<unsigned char>('!' + n % 90);
      ++n;
      com1vask::disp_normal(c);
      if (c == '\r') com1vask::printf("\x1b[0;40;32;1m");
      if ((n & 63) == 0) pc.console.flush();  // as the host loop does before each sleep
    }
    pc.console.flush();
    state.SetBytesProcessed(static_cast<std::int64_t>(n));
  }
  ::close(null);
  state.SetLabel(binary ? "binary: every byte value" : "text, 66-byte lines");
}
BENCHMARK(BM_NormalViewToTerminalConsole)->Arg(0)->Arg(1);

}  // namespace

namespace {

// The platform's formatting alone, for each of the HEX view's writes: what a call costs
// before the console sees it.
int format(std::string& out, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = com1vask::platform::format_into(out, true, fmt, ap);
  va_end(ap);
  return n;
}

void BM_HexViewFormats(benchmark::State& state) {
  std::string out;
  int k = 0;
  for (auto _ : state) {
    const int c = k++ & 0xFF;
    out.clear();
    format(out, "\x1b[%d;%dH", 25, 3 * (c & 15) + 1);
    out.clear();
    format(out, "%02X ", c);
    out.clear();
    format(out, "\x1b[%d;%dH", 25, (c & 15) + 55);
    out.clear();
    format(out, "%c ", c);
    out.clear();
    format(out, " ");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel("five calls a byte");
}
BENCHMARK(BM_HexViewFormats);

}  // namespace
