// The platform calls as the program meets them: console, streams, keys, vectors, the child
// shell, idling and pumping.
#include <gtest/gtest.h>

#include <string>

#include "platform/delays.h"
#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "support/test_pc.h"

namespace com1vask::testing {
namespace {

// printf returns the count of characters the program wrote, before newlines gain their CR: 6 here,
// for 8 bytes on the screen. The expected string is given its length because a NUL sits in the
// middle of it.
TEST(Console, PrintfTurnsNewlinesIntoCrLfAndKeepsEveryByte) {
  TestPc t;
  EXPECT_EQ(printf("a\nb%c%s\n", 0, "c"), 6);
  EXPECT_EQ(t.console.out, std::string("a\r\nb\0c\r\n", 8));
  const std::string long_text(3000, 'x');
  t.console.out.clear();
  EXPECT_EQ(printf("%s|", long_text.c_str()), 3001);
  EXPECT_EQ(t.console.out, long_text + "|");
  EXPECT_EQ(console_rows(), 25);
}

// The 5 characters of the first write are 6 bytes in the file, as the newline gains a CR. The 600
// that follow make 606: one 512-byte block goes out and the other 94 bytes wait for fclose. The
// reopened file then grows by one, to 607.
TEST(Streams, TextFileWrittenInBlocksAndAtClose) {
  TestPc t;
  FILE* log = fopen("COM1VASK.LOG", "a");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(fprintf(log, "ab\ncd"), 5);
  EXPECT_EQ(t.files.files["COM1VASK.LOG"], "") << "buffered";
  EXPECT_EQ(fprintf(log, "%s", std::string(600, 'z').c_str()), 600);
  EXPECT_EQ(t.files.files["COM1VASK.LOG"].size(), 512u) << "one whole block";
  EXPECT_EQ(fclose(log), 0);
  EXPECT_EQ(t.files.files["COM1VASK.LOG"], "ab\r\ncd" + std::string(600, 'z'));
  EXPECT_EQ(t.files.closes, 1);

  FILE* again = fopen("COM1VASK.LOG", "a");
  fprintf(again, "!");
  fclose(again);
  EXPECT_EQ(t.files.files["COM1VASK.LOG"].size(), 607u) << "append keeps what was there";
}

TEST(Streams, PrinterDeviceWrittenAtEachLineEnd) {
  TestPc t({.printer = true});
  FILE* prn = fopen("PRN", "w");
  ASSERT_NE(prn, nullptr);
  struct Step {
    const char* text;
    const char* device_has;
  };
  // A CR ends a line as well as a newline does, so "c\r" sends out "abc\r" while "d" waits for the
  // next line end. The last step has no line end and stays held through the idling below, until
  // the streams are closed.
  const Step steps[] = {
      {"ab", ""},
      {"c\r", "abc\r"},
      {"d", "abc\r"},
      {"\n", "abc\rd\r\n"},
      {"\x1b@", "abc\rd\r\n"},
  };
  for (const Step& s : steps) {
    fprintf(prn, "%s", s.text);
    EXPECT_EQ(t.files.files["PRN"], s.device_has) << "after " << s.text;
  }
  spin(t, 5 * ms);
  EXPECT_EQ(t.files.files["PRN"], "abc\rd\r\n") << "idling leaves the device's partial line";
  t.pc().close_streams();  // the end of the process closes what the program left open
  EXPECT_EQ(t.files.files["PRN"], "abc\rd\r\n\x1b@");
  EXPECT_EQ(t.files.closes, 1);
}

TEST(Streams, OpenFailureAndFullDisk) {
  TestPc t;
  t.files.refuse["LOCKED.LOG"] = true;
  EXPECT_EQ(fopen("LOCKED.LOG", "a"), nullptr);
  // 100 bytes of space: the first 50 stay in the buffer and succeed, then 650 bytes fill a
  // 512-byte block that cannot be written. The single "x" would fit the buffer, yet it and fclose
  // still report the failure.
  t.files.disk_space = 100;
  FILE* log = fopen("FULL.LOG", "a");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(fprintf(log, "%s", std::string(50, 'a').c_str()), 50);
  EXPECT_LT(fprintf(log, "%s", std::string(600, 'b').c_str()), 0) << "the block did not fit";
  EXPECT_LT(fprintf(log, "x"), 0) << "the error sticks";
  EXPECT_EQ(fclose(log), -1);
}

TEST(Streams, WrittenOutWhenTheProgramGoesIdle) {
  TestPc t;
  FILE* log = fopen("IDLE.LOG", "a");
  fprintf(log, "line\n");
  spin(t, 5 * ms);
  EXPECT_EQ(t.files.files["IDLE.LOG"], "line\r\n");
  fclose(log);
}

TEST(Keyboard, ExtendedKeysComeAsZeroThenScanCode) {
  TestPc t;
  // The low byte is zero, so getch hands this key over in two calls, 0 and then 0x3B. Between them
  // kbhit must still report a key, or a program that polls would lose the second half.
  t.keyboard.key(2 * ms, 0x3B00);
  t.keyboard.type(2 * ms, "q");
  EXPECT_EQ(kbhit(), 0);
  EXPECT_EQ(getch(), 0) << "getch waits for the key";
  EXPECT_GE(t.clock.peek(), 2 * ms);
  EXPECT_NE(kbhit(), 0);
  EXPECT_EQ(getch(), 0x3B);
  EXPECT_EQ(getch(), 'q');
  EXPECT_EQ(kbhit(), 0);
}

TEST(Vectors, DefaultsAreHarmlessAndSetvectReplaces) {
  TestPc t;
  auto& m = t.machine();
  outportb(0x21, 0x00);
  outportb(0x3F9, 0x02);  // THR-empty interrupt: pending at once
  outportb(0x3FC, 0x08);  // through OUT2 to IR4, and the default vector 0Ch ends it
  EXPECT_EQ(m.pic().isr(), 0);
  EXPECT_EQ(m.pic().irr(), 0);
  interrupt_handler old = getvect(0x0C);
  ASSERT_NE(old, nullptr);
  m.trace().enable(true);
  // Dropping and raising the line makes a new edge, hence a new request. The PIC is driven
  // directly and acknowledged by hand, so that calling the default handler here shows its one port
  // write, the end of interrupt.
  m.pic().set_line(4, false);
  m.pic().set_line(4, true);
  m.pic().acknowledge();
  old();
  EXPECT_EQ(m.trace().text(), "W PIC0 20\n");
  EXPECT_EQ(m.pic().isr(), 0);
  m.trace().clear();
  interrupt_handler other = getvect(0x21);
  ASSERT_NE(other, nullptr);
  other();
  EXPECT_EQ(m.trace().text(), "");

  // Static, so the lambda needs no capture and converts to a plain function pointer.
  static int calls;
  calls = 0;
  interrupt_handler mine = [] { ++calls; };
  setvect(0x0C, mine);
  EXPECT_EQ(getvect(0x0C), mine);
  setvect(0x0C, old);
  EXPECT_EQ(getvect(0x0C), old);
}

std::string shell_bytes;
void shell_collect() {
  while (inportb(0x3FD) & 0x01) shell_bytes += static_cast<char>(inportb(0x3F8));
  // Without this end of interrupt, IR4 would stay in service and later characters would not reach
  // the handler.
  outportb(0x20, 0x20);
}

TEST(Shell, ReceivingGoesOnWhileTheChildRuns) {
  TestPc t;
  shell_bytes.clear();
  // The vector is set before the UART and the PIC let interrupts through. In the mask 0xA8 bit 4
  // is clear, which opens IR4.
  setvect(0x0C, &shell_collect);
  outportb(0x3F9, 0x01);
  outportb(0x3FC, 0x0B);
  outportb(0x21, 0xA8);
  FILE* log = fopen("SHELL.LOG", "a");
  fprintf(log, "before");
  // Due 100 ms from now, so these characters can come in only while system() is running.
  t.link.arrive(t.clock.peek() + 100 * ms, "while the shell runs");
  t.shell.status = 3;
  EXPECT_EQ(system("command.com"), 3);
  EXPECT_EQ(t.shell.commands, std::vector<std::string>{"command.com"});
  EXPECT_EQ(shell_bytes, "while the shell runs");
  EXPECT_GE(t.console.flushes, 1);
  // The log is still open here, so its bytes can be on disk only because system() wrote them out.
  EXPECT_EQ(t.files.files["SHELL.LOG"], "before") << "streams written out before the child";
  fclose(log);
}

TEST(Shell, TheLineKeepsItsPaceWhileTheChildRuns) {
  // 115200 bit/s, characters back to back for the whole second the shell runs, read by the
  // host as they come: the handler takes them at the line's pace, about 11,500.
  TestPc t;
  t.loop.reports_reads = true;
  shell_bytes.clear();
  open_com1_receive(1, &shell_collect);
  const Nanos from = t.clock.peek();
  // 12,000 characters take about 1.04 s, so the line is still busy when the child ends. In its one
  // second 1 s / 86,806 ns = 11,520 characters fit, which the limits below bracket.
  for (int i = 0; i < 12'000; ++i) t.link.arrive(from + i * 86'806, std::string(1, 'z'));
  t.shell.duration = 1 * sec;
  // About 23 characters arrive in 2 ms, while the FIFO holds 16: taking them in just once per poll
  // would lose some.
  t.shell.poll = 2 * ms;  // as the terminal's shell looks in: more than a FIFO's worth
  system("command.com");
  EXPECT_GE(shell_bytes.size(), 11'400u);
  EXPECT_LE(shell_bytes.size(), 11'530u) << "never faster than the line";
}

TEST(Idle, AQuietProgramIdlesAndABusyOneIsPumped) {
  TestPc t;
  spin(t, 10 * sec);
  // The key loop observes no time: nothing wakes it but the host's own bound on a sleep.
  EXPECT_GE(t.loop.idles, 10 * sec / t.loop.longest_sleep);
  EXPECT_LE(t.loop.idles, 10 * sec / t.loop.longest_sleep + 2);

  const int pumps = t.loop.pumps;
  const int idles = t.loop.idles;
  wait_mS(10);
  // 10 ms holds 20 periods of 500 us; one is allowed for where the delay starts within a period.
  EXPECT_GE(t.loop.pumps - pumps, 19) << "at least every 500 us while busy";
  EXPECT_LE(t.loop.idles - idles, 1) << "a delay is busy: at most the idle it started in";
}

TEST(Idle, NeverSleepsPastTheUartsNextEvent) {
  TestPc t;
  // The program has to be idle before the write, so that the character's end must cut a sleep
  // short.
  spin(t, 20 * ms);  // idling by now
  outportb(0x3F8, 'k');
  const Nanos t0 = t.clock.peek();
  spin(t, 20 * ms);
  ASSERT_EQ(t.link.sent_at.size(), 1u);
  // One character at 9600 bit/s, 10 bits or 1,041,666 ns, plus 20 us of slack.
  EXPECT_LE(t.link.sent_at[0].at - t0, 1'041'666 + 20 * us);
}

TEST(Binding, OnlyOneMachineAtATime) {
  TestPc t;
  EXPECT_THROW(platform::PcBinding second(t.pc()), std::logic_error);
}

}  // namespace
}  // namespace com1vask::testing

namespace com1vask::testing {
namespace {

int limit_handler_calls = 0;
void limit_handler() {
  ++limit_handler_calls;
  while (inportb(0x3FD) & 0x01) inportb(0x3F8);
  outportb(0x20, 0x20);
}

TEST(Unwinding, ATimeLimitLeavesACallWithoutDeliveringOnTheWayOut) {
  TestPc t;
  limit_handler_calls = 0;
  setvect(0x0C, &limit_handler);
  outportb(0x3FA, 0x07);
  outportb(0x3F9, 0x01);
  outportb(0x3FC, 0x0B);
  // Clears bit 4 alone, opening IR4 and leaving the other masks as they were.
  outportb(0x21, inportb(0x21) & ~0x10);
  // The byte is taken at the same step of the child's wait at which the host gives up.
  const Nanos start = t.clock.peek();
  t.link.arrive(start + 50'700 * us, "r");
  // The limit lies 200 us before the byte's arrival, so a step of the wait that ends beyond 50.7
  // ms passes both: the byte is in the UART when the exception leaves system().
  t.clock.limit = start + 50'500 * us;
  EXPECT_THROW(system("command.com"), TestTimeLimit);
  EXPECT_EQ(limit_handler_calls, 0);
  // The zero count alone would also hold if the byte had never come. The pending request shows
  // that it did and that its interrupt was held back during the unwinding.
  EXPECT_TRUE(t.machine().pic().pending()) << "still waiting for the next entry";
}

}  // namespace
}  // namespace com1vask::testing
