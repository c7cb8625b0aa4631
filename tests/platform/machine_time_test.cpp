// Machine time against the clock: it never leads, lags by at most the bound, catches up by
// jumping while characters flow, and the waits the program can time stay true.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/delays.h"
#include "platform/dos_stream.h"
#include "platform/machine/bios.h"
#include "platform/machine_time.h"
#include "platform/platform.h"
#include "support/test_pc.h"

namespace com1vask::testing {
namespace {

constexpr Nanos lag_bound = 4 * ms;
constexpr Nanos batch_3m = 500 * us;  // the host's sleep while characters flow at 3 Mbit/s
constexpr Nanos char_time_3m = 3'333;  // 10 bits at 3 Mbit/s, rounded down

std::uint64_t received = 0;
// Drains the FIFO, as the program's receive handler does.
void counting_handler() {
  if ((inportb(0x3FA) & 0x0F) == 0x04) {
    while (inportb(0x3FD) & 0x01) {
      inportb(0x3F8);
      ++received;
    }
  }
  outportb(0x20, 0x20);
}

// A 3 Mbit/s line (divisor 1 of a 3,000,000 base) whose far end sends `count` characters
// back to back from `from`, each wake-up of the host `late` after its deadline. With
// `packet` > 1 they come in reads of that many, each when its last character has gone at
// 0.98 of the line rate (USB packets).
struct Stream {
  explicit Stream(Nanos late, std::size_t count = 300'000, std::size_t packet = 1) : t(TestPcOptions{false, 3'000'000}) {
    received = 0;
    t.clock.step = 20;  // each clock read, one per platform entry, costs 20 ns
    t.loop.idle_lateness = late;
    open_com1_receive(1, &counting_handler);
    from = t.clock.peek() + 1 * ms;
    if (packet > 1) {
      t.loop.reports_reads = true;
      t.loop.read_size = packet;
      for (std::size_t i = 0; i < count / packet; ++i)
        t.link.arrive(from + static_cast<Nanos>(static_cast<double>(i * packet) * 10'000 / 3 / 0.98), std::string(packet, 'x'));
      return;
    }
    // 10 characters every 33,334 ns: the wire's exact pace of 3,333.3 ns each.
    for (std::size_t i = 0; i < count; ++i)
      t.link.arrive(from + static_cast<Nanos>(i) * 10'000 / 3, std::string(1, 'x'));
  }
  Nanos lag() { return t.clock.peek() - t.pc().machine_time(); }
  TestPc t;
  Nanos from = 0;
};

TEST(MachineTime, ThreeMegabitStreamWithLateWakeUpsHoldsTheLineRateWithoutASpin) {
  Stream s(200 * us);
  const std::uint64_t reads_before = s.t.clock.reads;
  const int idles_before = s.t.loop.idles;
  Nanos worst_lag = 0;
  bool led = false;
  const Nanos end = s.from + 1 * sec;
  while (s.t.clock.peek() < end + 2 * ms) {
    kbhit();
    worst_lag = std::max(worst_lag, s.lag());
    led = led || s.lag() < 0;
  }
  // A second of the line, 300,000 characters, all in by its end (plus a wake-up).
  EXPECT_EQ(received, 300'000u);
  EXPECT_FALSE(led) << "machine time never leads the clock";
  EXPECT_LE(worst_lag, lag_bound);
  EXPECT_GT(worst_lag, batch_3m) << "the sleeps were late: the machine caught up by jumping";
  // No spin: the host slept about once per batch, and the program made a handful of
  // entries per character (a spin would make char_time / 20 ns = 166 of them).
  const int sleeps = s.t.loop.idles - idles_before;
  EXPECT_GT(sleeps, 500);
  EXPECT_LT(sleeps, 5000);
  const double reads_per_char = static_cast<double>(s.t.clock.reads - reads_before) / 300'000.0;
  EXPECT_LT(reads_per_char, 20.0);
}

TEST(MachineTime, APulseOfThreeHundredMsLastsItOnTheWireWhateverTheLagAtItsStart) {
  struct Case {
    const char* name;
    Nanos late;     // how late each of the host's wake-ups comes
    Nanos min_lag;  // the lag the pulse starts with, at least
    std::size_t packet = 1;
  };
  for (const Case c : {Case{"caught up, no stream", -1, 0}, Case{"stream, wake-ups 200 us late", 200 * us, batch_3m},
                       Case{"stream, wake-ups 2.5 ms late", 2500 * us, 3 * ms},
                       Case{"64-byte packets gathered in batches", 0, 200 * us, 64}}) {
    SCOPED_TRACE(c.name);
    Stream s(c.late < 0 ? 0 : c.late, c.late < 0 ? 0 : 300'000, c.packet);
    // Run into the stream; the pulse starts right after a sleep (while characters flow, a
    // batch's), where the lag is largest.
    while (s.t.clock.peek() < s.from + 50 * ms) kbhit();
    for (int idles = s.t.loop.idles;; idles = s.t.loop.idles) {
      while (s.t.loop.idles == idles) kbhit();
      if (c.late < 0 || s.t.loop.last_flowing) break;
    }
    const std::size_t changes = s.t.link.dtr.size();
    outportb(0x3FC, 0x0A);  // DTR off, RTS and OUT2 on
    const Nanos lag_at_start = s.lag();
    wait_mS(300);
    outportb(0x3FC, 0x0B);
    ASSERT_EQ(s.t.link.dtr.size(), changes + 2);
    const Nanos pulse = s.t.link.dtr[changes + 1].at - s.t.link.dtr[changes].at;
    EXPECT_GE(lag_at_start, c.min_lag);
    EXPECT_GE(pulse, 296 * ms);
    EXPECT_LE(pulse, 301 * ms);
  }
}

TEST(MachineTime, TheTickCountNeverLeadsTheClockAndLagsItByAtMostTheBound) {
  Stream s(2500 * us);
  int reads = 0, behind = 0;
  std::uint32_t first = 0, last = 0;
  while (s.t.clock.peek() < s.from + 300 * ms) {
    const std::uint32_t count = *Count55mS;
    const Nanos wall = s.t.clock.peek();
    const std::uint32_t at_wall = machine::ticks_at(s.t.clock.time_of_day(wall));
    const std::uint32_t at_bound = machine::ticks_at(s.t.clock.time_of_day(wall - lag_bound - 1 * us));
    ASSERT_LE(count, at_wall) << "at " << wall;
    ASSERT_GE(count, at_bound) << "at " << wall;
    if (count < at_wall) ++behind;
    if (reads++ == 0) first = count;
    last = count;
  }
  EXPECT_GE(last - first, 5u) << "the count moved on through the run";
  EXPECT_GT(behind, 0) << "the lag was seen: the count was behind the clock's at times";
}

TEST(MachineTime, AUsbPacketEntersInTheWakeUpThatReadItAndTheHostWakesOncePerPacket) {
  // 64-character packets at 115200 bit/s, one every 6 ms (a packet is 5.56 ms of line
  // time), read by the host as they come, the first 6 ms into the stream.
  TestPc t;
  received = 0;
  t.clock.step = 20;
  t.loop.reports_reads = true;
  t.loop.read_size = 64;
  open_com1_receive(1, &counting_handler);
  const Nanos from = t.clock.peek() + 6 * ms;
  constexpr int packets = 50;
  for (int p = 0; p < packets; ++p) t.link.arrive(from + p * 6 * ms, std::string(64, 'x'));
  const int idles_before = t.loop.idles;
  Nanos worst = 0;
  bool led = false;
  for (int p = 0; p < packets; ++p) {
    const Nanos read_at = from + p * 6 * ms;
    while (received < static_cast<std::uint64_t>(64 * (p + 1))) {
      kbhit();
      led = led || t.clock.peek() < t.pc().machine_time();
      ASSERT_LT(t.clock.peek(), read_at + 6 * ms) << "packet " << p << " not in before the next";
    }
    worst = std::max(worst, t.clock.peek() - read_at);
  }
  EXPECT_FALSE(led) << "machine time never leads the clock";
  EXPECT_LT(worst, 100 * us) << "each packet's last character is in right after its read";
  // One sleep per packet, give or take the first: no timer while the stream flows.
  EXPECT_LE(t.loop.idles - idles_before, packets + 2);
}

TEST(MachineTime, PacketsThatComeMoreOftenThanABatchAreGatheredAndOthersWakeTheHostEach) {
  // 64-character packets at 0.98 of the line rate, read by the host as they come: at
  // 3 Mbit/s and 12 Mbit/s one comes every 0.22 ms / 54 us, and a wake-up serves several;
  // at 921600 bit/s one every 0.71 ms, and each wakes the host at once. Every packet's last
  // character is in within a batch of its read, the machine never ahead of the clock.
  struct Case {
    const char* name;
    std::uint32_t rate;
    double sleeps_per_packet;  // at most
    Nanos latency;             // from a packet's read to its last character taken, at most
  };
  const Case cases[] = {
      {"3 Mbit/s: a batch serves two packets or more", 3'000'000, 0.6, platform::MachineTime::often_batch + 100 * us},
      {"12 Mbit/s: a batch serves many", 12'000'000, 0.2, platform::MachineTime::often_batch + 100 * us},
      {"921600 bit/s: one wake-up per packet, at once", 921'600, 1.05, 100 * us},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPc t(TestPcOptions{false, c.rate});
    received = 0;
    t.clock.step = 20;
    t.loop.reports_reads = true;
    t.loop.read_size = 64;
    open_com1_receive(1, &counting_handler);
    const Nanos every = static_cast<Nanos>(64.0 * 10e9 / c.rate / 0.98);
    const Nanos from = t.clock.peek() + 1 * ms;
    constexpr int packets = 2000;
    for (int p = 0; p < packets; ++p) t.link.arrive(from + p * every, std::string(64, 'x'));
    // The first packets set the stream going; the rest are judged.
    while (received < 64u * 10) kbhit();
    const int idles_before = t.loop.idles;
    Nanos worst = 0;
    bool led = false;
    for (int p = 10; p < packets; ++p) {
      const Nanos read_at = from + p * every;
      while (received < static_cast<std::uint64_t>(64 * (p + 1))) {
        kbhit();
        led = led || t.clock.peek() < t.pc().machine_time();
      }
      worst = std::max(worst, t.clock.peek() - read_at);
    }
    EXPECT_FALSE(led) << "machine time never leads the clock";
    EXPECT_LE(worst, c.latency);
    EXPECT_LE(t.loop.idles - idles_before, static_cast<int>(c.sleeps_per_packet * (packets - 10)));
  }
}

TEST(MachineTime, AStreamThatStartedLateCatchesUpWithItsPackets) {
  // The first 64-character packet comes 1 ms into the stream (a device that wrote it at
  // once), the rest at 0.98 of 115200 bit/s: the machine starts a packet late and must not
  // stay so. Each packet's characters that the host holds are looked for by their line
  // time, not only when a FIFO's worth would have come.
  TestPc t;
  received = 0;
  t.clock.step = 20;
  t.loop.reports_reads = true;
  open_com1_receive(1, &counting_handler);
  const Nanos from = t.clock.peek() + 1 * ms;
  constexpr Nanos every = 5'669'000;  // 64 x 86,806 ns / 0.98
  constexpr int packets = 200;
  for (int p = 0; p < packets; ++p) t.link.arrive(from + p * every, std::string(64, 'x'));
  Nanos late_at_end = 0;
  for (int p = 0; p < packets; ++p) {
    while (received < static_cast<std::uint64_t>(64 * (p + 1))) kbhit();
    if (p >= packets - 20) late_at_end = std::max(late_at_end, t.clock.peek() - (from + p * every));
  }
  EXPECT_LT(late_at_end, 100 * us) << "the last packets' last characters are in right after their reads";
}

TEST(MachineTime, ADeviceFasterThanTheLineIsTakenAtTheLinesPace) {
  // A flood at 115200 bit/s: 60,000 characters there at once (a pty or network peer that
  // writes faster than the line), the host reading 4 KiB at a time. What enters keeps the
  // line's rate in machine time, as on a line, though the host holds far more than fits
  // behind the clock.
  TestPc t;
  received = 0;
  t.clock.step = 20;
  t.loop.reports_reads = true;
  t.loop.read_size = 4096;
  open_com1_receive(1, &counting_handler);
  // The first characters may enter from where the machine stood when they came (back-dated
  // into its idle millisecond before them).
  const Nanos start = t.pc().machine_time();
  t.link.arrive(start + 1 * ms, std::string(60'000, 'x'));
  while (t.pc().machine_time() < start + 2 * sec) kbhit();
  constexpr Nanos char_time = 86'806;  // 10 bits at 115200 bit/s
  const auto line = static_cast<std::uint64_t>(2 * sec / char_time);
  EXPECT_GE(received, line - 20);
  EXPECT_LE(received, line + 16 + 4) << "a FIFO's worth in the handler's hands at most";
}

TEST(MachineTime, ABytePacedLineIsGatheredInBatches) {
  // One character per read, back to back at 115200 bit/s: the host gathers batches
  // instead of waking for each.
  TestPc t;
  received = 0;
  t.clock.step = 20;
  t.loop.reports_reads = true;
  t.loop.read_size = 1;
  open_com1_receive(1, &counting_handler);
  const Nanos from = t.clock.peek() + 1 * ms;
  constexpr int chars = 2000;
  for (int i = 0; i < chars; ++i) t.link.arrive(from + i * 86'806, std::string(1, 'x'));
  const int idles_before = t.loop.idles;
  while (t.clock.peek() < from + chars * 86'806 + 2 * ms) kbhit();
  EXPECT_EQ(received, static_cast<std::uint64_t>(chars));
  const int sleeps = t.loop.idles - idles_before;
  // 174 ms of line: about 700 batches of 0.25 ms, far fewer than a wake-up per character.
  EXPECT_LT(sleeps, chars / 2);
  EXPECT_GT(sleeps, 100);
}

}  // namespace
}  // namespace com1vask::testing

namespace com1vask::testing {
namespace {

std::string ring_text;
void text_handler() {
  if ((inportb(0x3FA) & 0x0F) == 0x04) {
    while (inportb(0x3FD) & 0x01) ring_text += static_cast<char>(inportb(0x3F8));
  }
  outportb(0x20, 0x20);
}

// Writes of 1000 bytes at 115200 bit/s (87 ms of line each), made at once when their last
// byte is due at 0.98 of the line rate, as a pty or a USB adapter with large packets
// delivers them. Not a multiple of the log's block: the log holds part of one between
// writes, and its age wakes the host there.
struct KilobyteWrites {
  static constexpr std::size_t size = 1000;
  static constexpr Nanos every = 88'577'551;  // 1000 x 86,806 ns / 0.98
  explicit KilobyteWrites(int writes) {
    ring_text.clear();
    t.clock.step = 20;
    t.loop.reports_reads = true;
    t.loop.read_size = size;
    open_com1_receive(1, &text_handler);
    from = t.clock.peek() + 100 * ms;  // after a quiet spell longer than a write's line time
    for (int w = 0; w < writes; ++w) t.link.arrive(from + w * every, std::string(size, static_cast<char>('a' + w % 26)));
  }
  // The key loop's pass: what the handler put in the ring goes to the log, a byte a call.
  std::size_t logged = 0;
  void pass(FILE* log) {
    kbhit();
    if (ring_text.empty()) return;
    disable();
    std::string take;
    take.swap(ring_text);
    enable();
    for (char c : take) fprintf(log, "%c", c);
    logged += take.size();
  }
  TestPc t;
  Nanos from = 0;
};

TEST(MachineTime, AKilobyteWriteEntersWholeInTheWakeUpThatReadItWithTheLogOpen) {
  // Each write is back-dated by its whole line time (more than the 50 ms floor of the
  // bound): its last byte is in right after the read, though the log's age wakes the host
  // between writes.
  constexpr int writes = 12;
  KilobyteWrites k(writes);
  FILE* log = fopen("KB.LOG", "a");
  ASSERT_NE(log, nullptr);
  Nanos worst = 0;
  int most_pumps = 0;
  for (int w = 0; w < writes; ++w) {
    const Nanos read_at = k.from + w * KilobyteWrites::every;
    const int pumps = k.t.loop.pumps;
    while (k.logged < KilobyteWrites::size * static_cast<std::size_t>(w + 1)) {
      k.pass(log);
      ASSERT_LE(k.t.pc().machine_time(), k.t.clock.peek()) << "machine time never leads the clock";
      ASSERT_LT(k.t.clock.peek(), read_at + KilobyteWrites::every) << "write " << w << " not in before the next";
    }
    worst = std::max(worst, k.t.clock.peek() - read_at);
    most_pumps = std::max(most_pumps, k.t.loop.pumps - pumps);
  }
  EXPECT_LT(worst, 1 * ms) << "each write's last byte is in right after its read";
  // The host is pumped by the clock's time, not once per 0.5 ms of the 87 ms the machine
  // runs through to take a write in.
  EXPECT_LT(most_pumps, 20);
  fclose(log);
  EXPECT_EQ(k.t.files.files["KB.LOG"].size(), KilobyteWrites::size * writes);
}

TEST(MachineTime, APulseStartedWhileAKilobyteWriteEntersLastsItOnTheWire) {
  // The pulse starts while the machine lags the clock by most of a write's 89 ms (its
  // characters back-dated): the delay gives that lag up at its start, and the pulse lasts
  // 300 ms on the wire less at most the lag bound. Nothing received is lost on the way.
  constexpr int writes = 6;
  KilobyteWrites k(writes);
  FILE* log = fopen("KB.LOG", "a");
  ASSERT_NE(log, nullptr);
  while (k.logged < 2 * KilobyteWrites::size + 100) k.pass(log);
  const Nanos lag_at_start = k.t.clock.peek() - k.t.pc().machine_time();
  const std::size_t changes = k.t.link.dtr.size();
  outportb(0x3FC, 0x0A);  // DTR off, RTS and OUT2 on
  wait_mS(300);
  outportb(0x3FC, 0x0B);
  ASSERT_EQ(k.t.link.dtr.size(), changes + 2);
  const Nanos pulse = k.t.link.dtr[changes + 1].at - k.t.link.dtr[changes].at;
  EXPECT_GE(lag_at_start, 40 * ms) << "the pulse started while the write was entering, back-dated";
  EXPECT_GE(pulse, 296 * ms);
  EXPECT_LE(pulse, 301 * ms);
  const Nanos end = k.from + writes * KilobyteWrites::every + 10 * ms;
  while (k.t.clock.peek() < end) k.pass(log);
  EXPECT_EQ(k.logged, KilobyteWrites::size * writes);
  fclose(log);
}

TEST(MachineTime, AFullReadAtThreeHundredBitsEntersAtOnceAndWhatTheProgramTimesStaysTrue) {
  // 4096 characters written at once after a quiet spell of 140 s, on a 300 bit/s line
  // (33 ms a character): one read's line time, 136 s, is the bound. They enter back to
  // back at once; the tick count the program reads meanwhile stays within the lag bound of
  // the clock, and a pulse started then lasts 300 ms on the wire. Nothing is lost.
  TestPc t;
  ring_text.clear();
  t.clock.step = 20;
  t.loop.reports_reads = true;
  t.loop.read_size = platform::MachineTime::read_chars;
  t.loop.longest_sleep = 200 * sec;  // the terminal's loop has no longest sleep
  open_com1_receive(384, &text_handler);
  constexpr Nanos char_time = 33'333'333;
  const Nanos from = t.clock.peek() + 140 * sec;
  t.link.arrive(from, std::string(platform::MachineTime::read_chars, 'q'));
  std::size_t taken = 0;
  auto pass = [&] {
    kbhit();
    if (ring_text.empty()) return;  // a plain read, as the key loop tests its ready flag
    disable();
    taken += ring_text.size();
    ring_text.clear();
    enable();
  };
  while (taken < 1000) pass();
  EXPECT_LT(t.clock.peek() - from, 50 * ms) << "a thousand characters, 33 s of line, in at once";
  const Nanos lag = t.clock.peek() - t.pc().machine_time();
  EXPECT_GT(lag, 100 * sec);
  const std::uint32_t ticks = *Count55mS;
  const Nanos wall = t.clock.peek();
  EXPECT_LE(ticks, machine::ticks_at(t.clock.time_of_day(wall)));
  EXPECT_GE(ticks, machine::ticks_at(t.clock.time_of_day(wall - lag_bound - 1 * us)));
  const std::size_t changes = t.link.dtr.size();
  outportb(0x3FC, 0x0A);
  wait_mS(300);
  outportb(0x3FC, 0x0B);
  ASSERT_EQ(t.link.dtr.size(), changes + 2);
  const Nanos pulse = t.link.dtr[changes + 1].at - t.link.dtr[changes].at;
  EXPECT_GE(pulse, 296 * ms);
  EXPECT_LE(pulse, 301 * ms);
  // The program timed something: the rest follows at the line's pace from there.
  const Nanos end = t.clock.peek() + static_cast<Nanos>(platform::MachineTime::read_chars - taken) * char_time + 1 * sec;
  while (taken < platform::MachineTime::read_chars && t.clock.peek() < end) pass();
  EXPECT_EQ(taken, platform::MachineTime::read_chars);
}

// 64-character packets every 6 ms at 115200 bit/s, each logged as it is taken.
struct LoggedPackets {
  static constexpr int packets = 50;
  static constexpr Nanos every = 6 * ms;
  LoggedPackets() {
    ring_text.clear();
    t.loop.reports_reads = true;
    open_com1_receive(1, &text_handler);
    from = t.clock.peek() + every;
    for (int p = 0; p < packets; ++p) t.link.arrive(from + p * every, std::string(64, static_cast<char>('a' + p % 26)));
  }
  ~LoggedPackets() {
    if (log != nullptr) fclose(log);
  }
  // The key loop's pass: what the handler put in the ring, taken under CLI.
  std::string take() {
    kbhit();
    std::string taken;
    if (ring_text.empty()) return taken;  // a plain read, as the key loop tests its ready flag
    disable();
    taken.swap(ring_text);
    enable();
    return taken;
  }
  Nanos last() const { return from + (packets - 1) * every; }
  std::size_t on_disk() { return t.files.files["FLOW.LOG"].size(); }
  TestPc t;
  FILE* log = fopen("FLOW.LOG", "a");
  Nanos from = 0;
};

TEST(MachineTime, WhileAStreamFlowsTheLogGoesOutByItsAgeAndAtOnceWhenItStops) {
  LoggedPackets s;
  ASSERT_NE(s.log, nullptr);
  std::vector<Nanos> logged_at;  // when each byte was logged
  int file_writes = 0;
  std::size_t last_size = 0;
  Nanos worst_age = 0;
  while (s.t.clock.peek() < s.last() + s.every + 100 * ms) {
    const std::string take = s.take();
    if (take.empty()) continue;
    for (char c : take) {
      fprintf(s.log, "%c", c);
      logged_at.push_back(s.t.clock.peek());
    }
    const std::size_t size = s.on_disk();
    if (size != last_size) {
      ++file_writes;
      last_size = size;
    }
    if (size < logged_at.size()) worst_age = std::max(worst_age, s.t.clock.peek() - logged_at[size]);
  }
  EXPECT_EQ(logged_at.size(), 64u * s.packets);
  EXPECT_EQ(s.on_disk(), 64u * s.packets) << "all on disk once the stream stopped";
  // Far fewer file writes than packets while it flowed, each within the age limit.
  EXPECT_LT(file_writes, s.packets / 3);
  EXPECT_LE(worst_age, platform::DosStream::max_age);
}

TEST(MachineTime, WhileAStreamFlowsTheLogsAgeMakesNoWakeUpOfItsOwn) {
  // The log goes out by its age at a packet's own wake-up (its next write), so the host
  // sleeps from packet to packet; only once the stream has stopped does the age end a sleep.
  LoggedPackets s;
  ASSERT_NE(s.log, nullptr);
  int flow_idles = -1;
  std::size_t logged = 0;
  while (s.t.clock.peek() < s.last() + 200 * ms) {
    if (s.t.clock.peek() <= s.last()) flow_idles = s.t.loop.idles;
    const std::string take = s.take();
    for (char c : take) fprintf(s.log, "%c", c);
    logged += take.size();
  }
  EXPECT_EQ(logged, 64u * s.packets);
  // A wake-up a packet (and the few before the first): none for the log's age in between.
  EXPECT_LE(flow_idles, s.packets + 3) << s.t.loop.idles << " idles in all";
  EXPECT_EQ(s.on_disk(), 64u * s.packets) << "all on disk once the stream stopped";
}

}  // namespace
}  // namespace com1vask::testing
