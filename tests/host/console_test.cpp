#include "platform/host/terminal/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/system/clock.h"
#include "platform/printf_format.h"
#include "support/test_pc.h"
#include "platform/host/system/run_end.h"
#include "platform/host/system/signals.h"

namespace com1vask::host {
namespace {

// A console writing into a pipe, and what came out of the pipe so far.
class PipeConsole : public ::testing::Test {
 protected:
  // Both ends start non-blocking, and the read end has to stay so: out() reads until nothing is
  // left and would otherwise hang on the empty pipe.
  void SetUp() override {
    ASSERT_EQ(pipe2(fds_, O_NONBLOCK), 0);
    fcntl(fds_[1], F_SETFL, 0);  // the console's end blocks as a terminal does
  }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  // Returns everything written since the test began, not just the new part, so a later expectation
  // repeats the earlier bytes.
  std::string out() {
    char buffer[65536];
    ssize_t n;
    while ((n = read(fds_[0], buffer, sizeof buffer)) > 0) taken_.append(buffer, std::size_t(n));
    return taken_;
  }
  int fds_[2] = {-1, -1};
  std::string taken_;
  testing::FakeClock clock_;
};

TEST_F(PipeConsole, OutputWaitsForAFlushAndComesOutFilteredAndDecoded) {
  TerminalConsole console(fds_[1], TextDecoder::Mode::mixed, clock_);
  console.write("\x1B[2J");
  console.write("COM1\r\n");
  console.write("\x82");  // a character written a byte at a time, as received bytes are
  console.write("\xA0");
  // This clipboard sequence is dropped, while the two bytes 82 A0 before it join into one
  // character, E3 81 82 in UTF-8, although they came in separate writes.
  console.write("\x1B]52;c;eA==\x07");
  EXPECT_EQ(out(), "");
  console.flush();
  EXPECT_EQ(out(), "\x1B[2J\x1B[HCOM1\r\n\xE3\x81\x82");
}

// Raw mode skips the decoding but not the filter: the double-byte character stays as it is, and
// ESC [ s still becomes ESC 7.
TEST_F(PipeConsole, RawModePassesTheProgramsBytes) {
  TerminalConsole console(fds_[1], TextDecoder::Mode::raw, clock_, {}, C1Guard::Charset::shift_jis);
  console.write("\x83\x60\x1B[s");
  console.flush();
  EXPECT_EQ(out(), "\x83\x60\x1B" "7");
}

TEST_F(PipeConsole, RawModeOnAnEightBitTerminalLetsNoC1ControlThrough) {
  // 9B 63 is a double-byte character to code page 932 and "CSI c" (send your attributes)
  // to an 8-bit terminal.
  TerminalConsole console(fds_[1], TextDecoder::Mode::raw, clock_, {}, C1Guard::Charset::eight_bit);
  console.write("\x9B" "c|\x90q");
  console.flush();
  EXPECT_EQ(out(), "?c|?q");
}

TEST_F(PipeConsole, ALargeBurstGoesOutWithoutWaitingForAFlush) {
  TerminalConsole console(fds_[1], TextDecoder::Mode::mixed, clock_);
  // The burst has to fit in the pipe, which holds 65536 bytes by default on Linux: nobody reads
  // until write() returns, so a larger one would block for ever.
  std::string burst(20000, 'x');
  console.write(burst);
  EXPECT_EQ(out(), burst);
}

TEST_F(PipeConsole, OutputThatHasWaitedLongEnoughGoesOutWithoutAFlush) {
  TerminalConsole console(fds_[1], TextDecoder::Mode::mixed, clock_);
  console.write("x");
  platform::Nanos now = clock_.peek();
  console.flush_if_older(now, 1'000'000'000);
  EXPECT_EQ(out(), "");
  // The limit is one second in nanoseconds, and output that is exactly that old already goes.
  console.flush_if_older(now + 1'000'000'000, 1'000'000'000);
  EXPECT_EQ(out(), "x");
}

TEST_F(PipeConsole, FinishSettlesAHalfCharacterAndLineWrap) {
  TerminalConsole console(fds_[1], TextDecoder::Mode::mixed, clock_);
  // 88 is a lead byte whose trail never comes. finish() turns it into the replacement character,
  // EF BF BD, and only then turns the wrap back on.
  console.write("\x1B[?7lA\x88");
  console.finish();
  EXPECT_EQ(out(), "\x1B[?7lA\xEF\xBF\xBD\x1B[?7h");
}

// The filter would drop a bare ESC 7 and ESC 8. Direct bytes also go out at once, with no flush.
TEST_F(PipeConsole, DirectBytesSkipTheFilter) {
  TerminalConsole console(fds_[1], TextDecoder::Mode::mixed, clock_);
  console.write_direct("\x1B" "7\x1B[22;1Hnotice\x1B" "8");
  EXPECT_EQ(out(), "\x1B" "7\x1B[22;1Hnotice\x1B" "8");
}

TEST_F(PipeConsole, WithoutATerminalTheSizeIs25By80) {
  TerminalConsole console(fds_[1], TextDecoder::Mode::mixed, clock_);
  EXPECT_EQ(console.rows(), 25);
  EXPECT_EQ(console.columns(), 80);
}

TEST(TerminalConsoleSize, FollowsTheTerminalAfterEachResize) {
  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_row = 30;
  ws.ws_col = 100;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  SignalWatch watch;
  // Clears a SIGWINCH noted earlier in the process, which would make the console read its size
  // again too soon.
  reset_signal_flags();
  SystemClock clock;
  TerminalConsole console(slave, TextDecoder::Mode::mixed, clock);
  EXPECT_EQ(console.rows(), 30);
  EXPECT_EQ(console.columns(), 100);
  ws.ws_row = 50;
  ws.ws_col = 132;
  ASSERT_EQ(ioctl(master, TIOCSWINSZ, &ws), 0);
  EXPECT_EQ(console.rows(), 30);  // no SIGWINCH yet: the size known stays
  // The resize signals the foreground group of that pseudo-terminal, to which this process does
  // not belong, so the test raises the signal itself. The next rows() then reads the size anew.
  raise(SIGWINCH);
  EXPECT_EQ(console.rows(), 50);
  EXPECT_EQ(console.columns(), 132);
  close(master);
  close(slave);
}

// ---- Writing to a terminal that takes output slowly or not at all ---------------------

// Where the console writes: a pty's slave in raw mode (the console writes through a
// description of its own) or a pipe (the user's descriptor, waited on before each write).
// `out` is read by the test; the console writes to `in`.
struct Screen {
  explicit Screen(bool terminal) {
    if (terminal) {
      termios raw{};
      cfmakeraw(&raw);
      if (openpty(&out, &in, nullptr, &raw, nullptr) != 0) out = in = -1;
    } else {
      int fds[2];
      if (pipe(fds) == 0) {
        out = fds[0];
        in = fds[1];
      }
    }
  }
  ~Screen() {
    if (in >= 0) close(in);
    if (out >= 0) close(out);
  }
  // Everything until `size` bytes came or nothing came for 2 s.
  std::string read_all(std::size_t size) const {
    std::string got;
    char buffer[65536];
    while (got.size() < size) {
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      const ssize_t n = read(out, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // What has been written so far.
  std::string read_now() const {
    std::string got;
    char buffer[65536];
    pollfd p{out, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
      const ssize_t n = read(out, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  int in = -1, out = -1;
};

// A repeatable random source: the next value below n.
class Lcg {
 public:
  explicit Lcg(unsigned seed) : seed_(seed) {}
  std::size_t operator()(std::size_t n) {
    seed_ = seed_ * 1103515245u + 12345u;
    return (seed_ >> 16) % n;
  }

 private:
  unsigned seed_;
};

// A decoder, a C1 guard and colour on or off: a console's mode.
struct ConsoleMode {
  TextDecoder::Mode decoder;
  C1Guard::Charset guard;
  bool colour;
};
// The pairs the terminal makes, with and without colour: where a short way must give what
// write_at alone gives.
constexpr ConsoleMode kConsoleModes[] = {{TextDecoder::Mode::mixed, C1Guard::Charset::utf8, true},
                                         {TextDecoder::Mode::cp932, C1Guard::Charset::utf8, false},
                                         {TextDecoder::Mode::raw, C1Guard::Charset::shift_jis, true},
                                         {TextDecoder::Mode::raw, C1Guard::Charset::eight_bit, true}};

// Two consoles of one mode, each writing to a pipe of its own: `a` is given the bytes the
// way under test, `b` the same bytes through write_at alone.
struct ConsolePair {
  explicit ConsolePair(const ConsoleMode& m)
      : a(tested.in, m.decoder, clock, {m.colour}, m.guard), b(filtered.in, m.decoder, clock, {m.colour}, m.guard) {}
  bool open() const { return tested.in >= 0 && filtered.in >= 0; }
  testing::FakeClock clock;
  Screen tested{false};
  Screen filtered{false};
  TerminalConsole a;
  TerminalConsole b;
};

// Numbered records: a byte lost, doubled or put out of order shows as a wrong record.
std::string numbered(std::size_t records) {
  std::string text;
  char record[32];
  for (std::size_t i = 0; i < records; ++i) {
    std::snprintf(record, sizeof record, "%07zu|", i);
    text += record;
  }
  return text;
}

// Plain bytes (the HEX view's) skip the filtering only where it would have passed them as
// they are: mixed with bytes that leave a sequence, a character or a C1 guard's lead open,
// the output is what the same writes give through write_at alone, in every mode.
TEST(PlainWrites, ComeOutAsTheFilteredWayPutsThemWhateverCameBefore) {
  // Pieces that end inside an escape sequence, a string, a UTF-8 or code page 932
  // character, or on a lead byte the guard holds back; and whole ones.
  const std::string others[] = {"\x1B", "\x1B[", "\x1B[25;", "\x1B]0;title", "\x07", "\x1B[31m", "\x1B[2J",
                                "\x82", "\xA0", "\xE3\x81", "\xC2", "\x85", "\x9B", "\x1B[?7l", "\x05",
                                "\x0E", "x", "\r\n", "\x1B" "P", "\x1B\\", "\xEF\xBF"};
  const std::string plain[] = {"\x1B[25;4H", "41 ", "\x1B[25;56H", "A ", "\r\n ", "\x1B[1;1H", "~ ", "FF "};
  Lcg next(12345);
  for (const ConsoleMode& m : kConsoleModes) {
    for (int mix = 0; mix < 200; ++mix) {
      ConsolePair pair(m);
      ASSERT_TRUE(pair.open());
      TerminalConsole& a = pair.a;
      TerminalConsole& b = pair.b;
      std::string log;
      for (int k = 0; k < 40; ++k) {
        if (next(3) == 0) {
          const std::string& o = others[next(std::size(others))];
          a.write_at(o, 0);
          b.write_at(o, 0);
          log += "|other " + std::to_string(&o - others);
        } else {
          const std::string& p = plain[next(std::size(plain))];
          a.write_plain_at(p, 0);
          b.write_at(p, 0);
          log += "|plain " + std::to_string(&p - plain);
        }
        if (next(8) == 0) {
          a.flush();
          b.flush();
          log += "|flush";
        }
      }
      a.finish();
      b.finish();
      const std::string want = pair.filtered.read_now();
      ASSERT_FALSE(want.empty());
      ASSERT_EQ(pair.tested.read_now(), want) << log;
    }
  }
}

// As the platform's printf puts a plain write: into the console's plain room where it is
// open, else through write_plain_at. True when the writer is told to flush.
bool put_plain(platform::Console& console, std::string_view bytes, platform::Nanos now) {
  if (char* room = console.plain_room(platform::kShortText)) {
    std::copy(bytes.begin(), bytes.end(), room);
    return console.plain_put(bytes.size(), now);
  }
  console.write_plain_at(bytes, now);
  return false;
}

// Bytes put in the plain room come out in their place among everything else the console is
// given (filtered writes, direct ones, flushes by size and age), as write_at alone puts
// them.
TEST(PlainRoom, ItsBytesComeOutInTheirPlaceAmongEveryOtherWrite) {
  const std::string others[] = {"\x1B", "\x1B[", "\x1B[25;", "\x1B]0;title", "\x07", "\x1B[31m", "\x82",
                                "\xA0", "\xE3\x81", "\xC2", "\x85", "\x05", "x", "\r\n", "\xEF\xBF"};
  const std::string plain[] = {"\x1B[25;4H", "41 ", "\x1B[25;56H", "A ", "\r\n ", "~ "};
  Lcg next(777);
  for (int mix = 0; mix < 300; ++mix) {
    ConsolePair pair({TextDecoder::Mode::mixed, C1Guard::Charset::utf8, false});
    ASSERT_TRUE(pair.open());
    TerminalConsole& a = pair.a;
    TerminalConsole& b = pair.b;
    std::string log;
    platform::Nanos now = 0;
    for (int k = 0; k < 60; ++k) {
      now += static_cast<platform::Nanos>(next(300'000));
      switch (next(12)) {
        case 0:
        case 1: {
          const std::string& o = others[next(std::size(others))];
          a.write_at(o, now);
          b.write_at(o, now);
          log += "|other";
          break;
        }
        case 2:
          a.flush_if_older(now, 500'000);
          b.flush_if_older(now, 500'000);
          log += "|older";
          break;
        case 3:
          a.write_direct("\x1B" "7!\x1B" "8");
          b.write_direct("\x1B" "7!\x1B" "8");
          log += "|direct";
          break;
        case 4:
          a.flush();
          b.flush();
          log += "|flush";
          break;
        default: {
          const std::string& p = plain[next(std::size(plain))];
          if (put_plain(a, p, now)) a.flush();
          b.write_at(p, now);
          log += "|plain";
          break;
        }
      }
      // What has come out so far is the same: the room's bytes were not held back past a
      // flush the filtered way made.
      if (next(4) == 0) {
        ASSERT_EQ(pair.tested.read_now(), pair.filtered.read_now()) << log;
      }
    }
    a.finish();
    b.finish();
    ASSERT_EQ(pair.tested.read_now(), pair.filtered.read_now()) << log;
  }
}

// The room is bounded by the console's flush size, and the oldest byte in it asks for a
// flush once it has waited the console's hold.
TEST(PlainRoom, AFullRoomGoesOutAndAnOldOneAsksForAFlush) {
  testing::FakeClock clock;
  Screen screen(false);
  ASSERT_GE(screen.in, 0);
  TerminalConsole console(screen.in, TextDecoder::Mode::mixed, clock);
  std::string sent;
  for (int i = 0; i < 6000; ++i) {
    ASSERT_FALSE(put_plain(console, "41 ", 0));
    sent += "41 ";
  }
  const std::string out = screen.read_now();
  EXPECT_GE(out.size(), 16u * 1024) << "18 KB were put";
  EXPECT_LT(out.size(), 16u * 1024 + 3) << "the room let the output grow past the flush size";
  EXPECT_EQ(out, sent.substr(0, out.size()));
  console.flush();
  EXPECT_EQ(out + screen.read_now(), sent);

  ASSERT_FALSE(put_plain(console, "A ", 1'000'000));
  EXPECT_FALSE(put_plain(console, "B ", 1'999'999));
  EXPECT_TRUE(put_plain(console, "C ", 2'000'000)) << "the first byte has waited 1 ms";
  EXPECT_EQ(screen.read_now(), "");
  console.flush();
  EXPECT_EQ(screen.read_now(), "A B C ");
}

// The HEX view's text for `bytes` received bytes, as its writes put it (about 21 bytes each).
std::vector<std::string> hex_text(std::size_t bytes) {
  std::vector<std::string> writes;
  for (std::size_t k = 0; k < bytes; ++k) {
    const int cell = static_cast<int>(k % 17);
    const char c = static_cast<char>('!' + k % 90);
    char move[16];
    std::snprintf(move, sizeof move, "\x1B[25;%dH", cell < 8 ? 3 * cell + 1 : 3 * cell + 2);
    writes.emplace_back(move);
    std::snprintf(move, sizeof move, "%02X ", static_cast<unsigned char>(c));
    writes.emplace_back(move);
    std::snprintf(move, sizeof move, "\x1B[25;%dH", cell + 55);
    writes.emplace_back(move);
    writes.push_back(std::string(1, c) + " ");
  }
  return writes;
}

// A terminal is handed the plain room's bytes as they collect, 4 KiB at a time, before the
// flush size: its reader reads them while the rest is made. Where the whole of it had waited
// for the 16 KiB flush, the one write met a full pty (which takes about 9.5 KiB at a write)
// and waited for the reader: a wake-up more for every 1024 bytes received.
TEST(PlainRoom, ATerminalIsHandedTheBytesAsTheyCollect) {
  testing::FakeClock clock;
  Screen screen(true);
  ASSERT_GE(screen.in, 0);
  TerminalConsole console(screen.in, TextDecoder::Mode::mixed, clock);
  std::string sent;
  for (const std::string& w : hex_text(420)) {  // about 9 KB
    ASSERT_FALSE(put_plain(console, w, 0));
    sent += w;
  }
  const std::string out = screen.read_now();
  EXPECT_GE(out.size(), 8192u) << "of " << sent.size() << " bytes put, without a flush";
  EXPECT_EQ(out, sent.substr(0, out.size()));
  console.flush();
  EXPECT_EQ(out + screen.read_now(), sent);
}

// A terminal that takes no more is not waited for until the flush size has collected: the
// bytes it did not take wait for the next hand-over or flush, in order, none lost. The
// reader starts 500 ms later, so a console that waited finishes its writes only after it.
TEST(PlainRoom, ATerminalThatIsFullIsWaitedForOnlyAtTheFlushSize) {
  testing::FakeClock clock;
  Screen screen(true);
  ASSERT_GE(screen.in, 0);
  TerminalConsole console(screen.in, TextDecoder::Mode::mixed, clock);
  // The pty filled through the test's own description (the console writes through its own).
  ASSERT_EQ(fcntl(screen.in, F_SETFL, fcntl(screen.in, F_GETFL) | O_NONBLOCK), 0);
  std::string sent;
  const std::string fill(256, 'f');
  for (ssize_t n; (n = write(screen.in, fill.data(), fill.size())) > 0;) sent.append(fill, 0, std::size_t(n));
  ASSERT_FALSE(sent.empty());
  const std::vector<std::string> writes = hex_text(700);  // about 15 KB, below the flush size
  std::string want = sent;
  for (const std::string& w : writes) want += w;
  want += "end";
  std::atomic<bool> reading{false};
  std::string got;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    reading = true;
    got = screen.read_all(want.size());
  });
  for (const std::string& w : writes) put_plain(console, w, 0);
  EXPECT_FALSE(reading) << "a write waited for the full terminal below the flush size";
  console.flush();  // waits for the reader
  console.write_direct("end");
  sent = want;
  reader.join();
  EXPECT_TRUE(got == sent) << got.size() << " of " << sent.size() << " bytes, first difference at "
                           << std::mismatch(got.begin(), got.end(), sent.begin()).first - got.begin();
}

// A byte printed alone, as the slow way gives it: CR LF for "\n".
std::string one_byte(char c) { return c == '\n' ? std::string("\r\n") : std::string(1, c); }

// Bytes printed one at a time ("%c", put_char: plain ones straight into the plain room)
// come out as write_at alone puts them, mixed with sequences, strings, C1 bytes, Shift-JIS
// and UTF-8 characters cut anywhere, the HEX view's plain writes, flushes by age and by
// hand: at every point, not only at the end, in every mode.
TEST(OneByteWrites, ComeOutAsTheFilteredWayPutsThemWhateverIsMixedIn) {
  // Bytes that are not plain alone, plain controls, and pieces of characters and sequences
  // written a byte at a time.
  const std::string singles = std::string("\x1B\x05\x0E\x0F\x18\x1A\x07\x08\t\r\n\x7F", 12) + std::string(1, '\0') +
                              "\x80\x85\x9B\x9F\xA0\xA5\xC2\xE3\xEF\xFF\x82\xA0\x88\x9F[;?]P\\0123mH";
  const std::string strings[] = {"\x1B[31m", "\x1B[0;40;32;1m", "\x1B[2J", "\x1B]0;title", "\x07", "\x1B[25;",
                                 "\x82\xA0", "\xE3\x81\x82", "\xC2\x85", "\x1B[?7l", "\x1B" "P", "\x1B\\", "\r\n"};
  const std::string plain[] = {"\x1B[25;4H", "41 ", "A ", "\r\n ", " "};
  Lcg next(4242);
  for (const ConsoleMode& m : kConsoleModes) {
    for (int mix = 0; mix < 150; ++mix) {
      ConsolePair pair(m);
      ASSERT_TRUE(pair.open());
      TerminalConsole& a = pair.a;
      TerminalConsole& b = pair.b;
      std::string log;
      platform::Nanos now = 0;
      for (int k = 0; k < 300; ++k) {
        now += static_cast<platform::Nanos>(next(40'000));
        const std::size_t what = next(40);
        if (what < 24) {  // printable text, most of what is printed
          const char c = static_cast<char>(' ' + next(95));
          a.put_char(c, now);
          b.write_at(one_byte(c), now);
          log += c;
        } else if (what < 32) {
          const char c = singles[next(singles.size())];
          a.put_char(c, now);
          b.write_at(one_byte(c), now);
          log += "|byte " + std::to_string(static_cast<unsigned char>(c)) + "|";
        } else if (what < 35) {
          const std::string& o = strings[next(std::size(strings))];
          a.write_at(o, now);
          b.write_at(o, now);
          log += "|string " + std::to_string(&o - strings) + "|";
        } else if (what < 37) {
          const std::string& p = plain[next(std::size(plain))];
          if (put_plain(a, p, now)) a.flush();
          b.write_at(p, now);
          log += "|plain " + std::to_string(&p - plain) + "|";
        } else if (what == 37) {
          a.flush_if_older(now, 300'000);
          b.flush_if_older(now, 300'000);
          log += "|older|";
        } else if (what == 38) {
          a.write_direct("\x1B" "7!\x1B" "8");
          b.write_direct("\x1B" "7!\x1B" "8");
          log += "|direct|";
        } else {
          a.flush();
          b.flush();
          log += "|flush|";
        }
        if (next(8) == 0) {
          ASSERT_EQ(pair.tested.read_now(), pair.filtered.read_now()) << log;
        }
      }
      a.finish();
      b.finish();
      const std::string want = pair.filtered.read_now();
      ASSERT_EQ(pair.tested.read_now(), want) << log;
    }
  }
}

// On a terminal, handed 4 KiB at a time: bytes printed one at a time among the program's
// colours and line ends are handed over where write_at alone hands them, and a byte that
// has waited 1 ms is written then, not at the next flush.
TEST(OneByteWrites, AreHandedToATerminalWhereTheFilteredWayHandsThem) {
  unsigned seed = 99;
  auto next = [&seed](std::size_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  testing::FakeClock clock;
  Screen bytewise(true), filtered(true);
  ASSERT_GE(bytewise.in, 0);
  ASSERT_GE(filtered.in, 0);
  TerminalConsole a(bytewise.in, TextDecoder::Mode::mixed, clock, {}, C1Guard::Charset::utf8);
  TerminalConsole b(filtered.in, TextDecoder::Mode::mixed, clock, {}, C1Guard::Charset::utf8);
  ASSERT_TRUE(a.writes_first());
  std::string sent;
  std::string shown;
  std::size_t handed = 0;  // hand-overs and age flushes seen before a flush
  platform::Nanos now = 0;
  for (int k = 0; k < 60000; ++k) {
    now += static_cast<platform::Nanos>(next(100));
    if (next(400) == 0) now += static_cast<platform::Nanos>(next(1'500'000));  // the 1 ms hold, now and then
    if (next(70) == 0) {
      a.write_at("\x1B[0;40;32;1m", now);
      b.write_at("\x1B[0;40;32;1m", now);
      sent += "\x1B[0;40;32;1m";
    } else {
      const char c = next(66) == 0 ? '\n' : static_cast<char>('!' + next(90));
      a.put_char(c, now);
      b.write_at(one_byte(c), now);
      sent += one_byte(c);
    }
    if (next(16) == 0) {
      const std::string got = bytewise.read_now();
      const std::string want = filtered.read_now();
      ASSERT_TRUE(got == want) << "at write " << k << ": " << got.size() << " bytes out, not " << want.size();
      handed += !got.empty();
      shown += got;
    }
  }
  a.flush();
  b.flush();
  const std::string rest = bytewise.read_now();
  EXPECT_TRUE(rest == filtered.read_now());
  EXPECT_TRUE(shown + rest == sent) << "bytes lost, doubled or out of order";
  EXPECT_GT(handed, 10u) << "the run never crossed a hand-over or the hold";
  EXPECT_GT(sent.size(), 16u * 4096) << "the run never reached the flush size's worth";
}

class SlowScreen : public ::testing::TestWithParam<bool> {};

// The terminal takes nothing for a while, then reads: every write is partial or waits, and
// every byte comes out once, in order. The user's descriptor stays blocking.
TEST_P(SlowScreen, EveryByteComesOutInOrderAcrossPartialWrites) {
  Screen screen(GetParam());
  ASSERT_GE(screen.in, 0);
  SystemClock clock;
  TerminalConsole console(screen.in, TextDecoder::Mode::mixed, clock);
  EXPECT_EQ(console.writes_first(), GetParam());
  const std::string text = numbered(40000);  // 320 KB: far more than a pty or a pipe holds
  std::string got;
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    got = screen.read_all(text.size());
  });
  console.write_direct(text);
  reader.join();
  EXPECT_TRUE(got == text) << got.size() << " of " << text.size() << " bytes, first difference at "
                           << std::mismatch(got.begin(), got.end(), text.begin()).first - got.begin();
  EXPECT_EQ(fcntl(screen.in, F_GETFL) & O_NONBLOCK, 0) << "the user's descriptor was made non-blocking";
}

// A terminal that takes nothing holds a write until an end is asked (here an ESC typed and
// not taken: no signal breaks a blocking write) and the write has been held for the grace;
// then it is dropped, and output after it at once. The reader starts after 3 s only so that
// a console stuck in its write fails the test instead of hanging it.
TEST_P(SlowScreen, AWriteHeldUpIsDroppedTheGraceAfterAnEndIsAsked) {
  Screen screen(GetParam());
  ASSERT_GE(screen.in, 0);
  SystemClock clock;
  TerminalConsole console(screen.in, TextDecoder::Mode::mixed, clock);
  RunEnd end;
  end.check(clock.now(), RunEnd::Keys{.queued = true, .escape_waiting = true});
  console.set_run_end(&end);
  std::atomic<bool> done{false};
  std::thread unstick([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!done) screen.read_all(std::string::npos);
  });
  const auto start = std::chrono::steady_clock::now();
  console.write_direct(numbered(40000));
  const auto held = std::chrono::steady_clock::now() - start;
  console.write_direct("after");
  const auto after = std::chrono::steady_clock::now() - start - held;
  done = true;
  unstick.join();
  EXPECT_GE(held, std::chrono::nanoseconds(RunEnd::kGrace)) << "given up before the grace";
  EXPECT_LT(held, std::chrono::nanoseconds(RunEnd::kGrace) + std::chrono::seconds(1)) << "held past the grace";
  EXPECT_LT(after, std::chrono::milliseconds(100)) << "output after a dropped write waited";
}

INSTANTIATE_TEST_SUITE_P(TerminalOrPipe, SlowScreen, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "terminal" : "pipe"; });

// Only a terminal is opened again; a pty's master is not (its name makes a new pair), nor
// a file. Output goes where it went either way.
TEST(ConsoleDescription, OnlyATerminalsOwnDeviceIsOpenedAgain) {
  int master = -1, slave = -1;
  termios raw{};
  cfmakeraw(&raw);
  ASSERT_EQ(openpty(&master, &slave, nullptr, &raw, nullptr), 0);
  testing::FakeClock clock;
  // What `console` writes, as read at `reader`.
  auto shown = [](TerminalConsole& console, int reader, std::string_view text) {
    console.write_direct(text);
    char buffer[64];
    pollfd p{reader, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return std::string("(nothing)");
    return std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(0, read(reader, buffer, sizeof buffer))));
  };
  {
    TerminalConsole on_slave(slave, TextDecoder::Mode::mixed, clock);
    EXPECT_TRUE(on_slave.writes_first());
    EXPECT_EQ(shown(on_slave, master, "to the slave"), "to the slave");
  }
  TerminalConsole on_master(master, TextDecoder::Mode::mixed, clock);
  EXPECT_FALSE(on_master.writes_first());
  EXPECT_EQ(shown(on_master, slave, "to the master"), "to the master");
  close(master);
  close(slave);
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  TerminalConsole on_file(fileno(file), TextDecoder::Mode::mixed, clock);
  EXPECT_FALSE(on_file.writes_first());
  on_file.write_direct("to a file");
  std::rewind(file);
  char text[16] = {};
  EXPECT_EQ(std::string(text, std::fread(text, 1, sizeof text, file)), "to a file");
  std::fclose(file);
}

}  // namespace
}  // namespace com1vask::host
