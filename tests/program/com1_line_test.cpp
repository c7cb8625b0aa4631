// Line settings, break, the modem-line snapshot and transmit, register by register.
#include <string>
#include <vector>

#include "program_fixture.h"

namespace com1vask::testing::program {
namespace {

using Lines = std::vector<std::string>;
using machine::LineParams;
using machine::Parity;
using machine::StopBits;

class Com1Line : public ProgramTest {
 protected:
  void SetUp() override { open_driver(); }
  void TearDown() override { com1close(); }
};

struct SetCase {
  unsigned speed, data, parity, stop;
  Lines trace;
  LineParams line;
};

TEST_F(Com1Line, SetWritesDivisorThenTheWholeLineControl) {
  const SetCase cases[] = {
      {0, 3, 0, 0, {"W LCR 80", "W DLL 03", "W DLM 00", "W LCR 03"}, {3, 38400, 8, Parity::none, StopBits::one}},
      {7, 3, 0, 0, {"W LCR 80", "W DLL 80", "W DLM 01", "W LCR 03"}, {384, 300, 8, Parity::none, StopBits::one}},
      {99, 3, 0, 0, {"W LCR 80", "W DLL 01", "W DLM 00", "W LCR 03"}, {1, 115200, 8, Parity::none, StopBits::one}},
      // Even select without parity enable: no parity bit on the line.
      {2, 3, 2, 0, {"W LCR 80", "W DLL 0C", "W DLM 00", "W LCR 13"}, {12, 9600, 8, Parity::none, StopBits::one}},
      {1, 2, 1, 0, {"W LCR 80", "W DLL 06", "W DLM 00", "W LCR 0A"}, {6, 19200, 7, Parity::odd, StopBits::one}},
      {3, 3, 3, 1, {"W LCR 80", "W DLL 18", "W DLM 00", "W LCR 1F"}, {24, 4800, 8, Parity::even, StopBits::two}},
      // Five data bits with the two-stop setting: 1.5 stop bits.
      {0, 0, 0, 1, {"W LCR 80", "W DLL 03", "W DLM 00", "W LCR 04"}, {3, 38400, 5, Parity::none, StopBits::one_and_half}},
  };
  for (const SetCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.speed << " " << c.data << " " << c.parity << " " << c.stop);
    com1set(5, 3, 0, 0);  // something else first, so the link hears a change
    trace_from_here();
    com1set(c.speed, c.data, c.parity, c.stop);
    EXPECT_EQ(trace(), c.trace);
    ASSERT_FALSE(pc_.link.lines.empty());
    EXPECT_EQ(pc_.link.lines.back().value, c.line);
  }
}

TEST_F(Com1Line, SetEndsABreak) {
  com1_break_on();
  EXPECT_EQ(m().uart().lcr(), 0x43);
  ASSERT_FALSE(pc_.link.brk.empty());
  EXPECT_TRUE(pc_.link.brk.back().value);
  com1set(0, 3, 0, 0);
  EXPECT_EQ(m().uart().lcr(), 0x03);
  EXPECT_FALSE(pc_.link.brk.back().value);
}

TEST_F(Com1Line, BreakOnAndOffAreReadModifyWrite) {
  com1set(4, 2, 3, 1);  // LCR 0x1E
  trace_from_here();
  com1_break_on();
  com1_break_off();
  EXPECT_EQ(trace(), (Lines{"R LCR 1E", "W LCR 5E", "R LCR 5E", "W LCR 1E"}));
}

// Set by the spy handler below: how often the receive interrupt came, and how often while
// the divisor latch was selected (where 0x3F8 reads the latch and the drain never ends).
machine::Machine* spied = nullptr;
int spy_runs = 0;
int spy_in_window = 0;

void spy_handler() {
  ++spy_runs;
  if (spied->uart().lcr() & 0x80) {
    ++spy_in_window;
    outportb(PIC_CMD, 0x20);
    return;
  }
  com1_int();
}

TEST_F(Com1Line, SetHoldsTheHandlerOffAcrossTheDivisorLatch) {
  spied = &m();
  spy_runs = spy_in_window = 0;
  setvect(COM1_VECTOR, spy_handler);
  // A stream arrives while the line is set again and again: without the guard about half of
  // the bytes would land while DLAB is set.
  std::string stream;
  for (int n = 0; n < 200; ++n) stream += static_cast<char>('!' + n % 90);
  arrive(stream);
  std::string got;
  const Nanos give_up = pc_.clock.peek() + 1 * sec;  // the stream takes about 52 ms
  while (got.size() < stream.size() && pc_.clock.peek() < give_up) {
    com1set(0, 3, 0, 0);
    if (Com1stat.Rchr_Ready) got += static_cast<char>(com1getc());
  }
  setvect(COM1_VECTOR, com1_int);
  EXPECT_EQ(spy_in_window, 0) << spy_runs;
  EXPECT_GE(spy_runs, 200);
  EXPECT_EQ(got, stream);
}

struct CheckCase {
  const char* name;
  unsigned char mcr;  // before the call
  machine::ModemInputs in;
  unsigned code;
  unsigned char levels;  // Com1line_st as a byte
};

class Com1Check : public Com1Line, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(Com1Check, NamesTheLastLineOffAndSwitchesOutputsOn) {
  const CheckCase& c = GetParam();
  pc_.link.in = c.in;
  outportb(COM1_MCR, c.mcr);
  run_for(1 * ms);  // let the UART sample the inputs
  trace_from_here();
  EXPECT_EQ(com1check(), c.code);
  unsigned char levels;
  std::memcpy(&levels, &Com1line_st, 1);
  EXPECT_EQ(levels, c.levels);
  EXPECT_EQ(m().uart().mcr() & 0x0B, 0x0B);
  // One read of each register for the tests, then a read-modify-write per output found off.
  Lines t = trace();
  int off = !(c.mcr & 0x08) + !(c.mcr & 0x01) + !(c.mcr & 0x02);
  int writes = 0, msr_reads = 0;
  for (const std::string& line : t) {
    writes += line.rfind("W MCR", 0) == 0;
    msr_reads += line.rfind("R MSR", 0) == 0;
  }
  EXPECT_EQ(writes, off) << ::testing::PrintToString(t);
  EXPECT_EQ(msr_reads, 1);
  EXPECT_EQ(t.size(), static_cast<std::size_t>(2 + 2 * off));
}

constexpr machine::ModemInputs kAllIn{true, true, true, true};
INSTANTIATE_TEST_SUITE_P(
    Cases, Com1Check,
    ::testing::Values(
        CheckCase{"all_on", 0x0B, kAllIn, 0, 0x7F},
        CheckCase{"ri_and_dcd_off", 0x0B, {true, true, false, false}, 0, 0x73},
        CheckCase{"cts_off", 0x0B, {false, true, true, true}, 1, 0x7E},
        CheckCase{"dsr_off", 0x0B, {true, false, true, true}, 2, 0x7D},
        CheckCase{"rts_was_off", 0x09, kAllIn, 3, 0x6F},
        CheckCase{"dtr_was_off", 0x0A, kAllIn, 4, 0x5F},
        CheckCase{"out2_was_off", 0x03, kAllIn, 5, 0x3F},
        CheckCase{"dtr_and_cts_off", 0x0A, {false, true, true, true}, 1, 0x5E},
        CheckCase{"everything_off", 0x00, {}, 1, 0x00}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Com1Line, PutcBusyTouchesNothingFreeSendsOnceAndSetsOut2) {
  // Fill the transmitter: the first byte moves on to the shift register at once, the rest
  // wait in the transmit FIFO, so the holding register is not empty.
  outportb(COM1_RBR, 'a');
  outportb(COM1_RBR, 'b');
  trace_from_here();
  EXPECT_EQ(com1putc('x'), 1u);
  Lines busy = trace();
  for (const std::string& line : busy) EXPECT_EQ(line.find("MCR"), std::string::npos) << line;
  ASSERT_EQ(busy.size(), 1u) << ::testing::PrintToString(busy);
  EXPECT_EQ(busy[0].rfind("INT14 03", 0), 0u) << busy[0];  // the status call only
  run_until([&] { return pc_.link.sent.size() == 2; });
  run_for(1 * ms);
  trace_from_here();
  EXPECT_EQ(com1putc('c'), 0u);
  Lines t = trace();
  ASSERT_EQ(t.size(), 4u) << ::testing::PrintToString(t);
  // Status, send, then the read-modify-write that puts OUT2 back after the send service.
  EXPECT_EQ(t[0].rfind("INT14 03", 0), 0u) << t[0];
  EXPECT_EQ(t[1].rfind("INT14 01 63", 0), 0u) << t[1];
  EXPECT_EQ(t[2], "R MCR 03");
  EXPECT_EQ(t[3], "W MCR 0B");
  run_until([&] { return pc_.link.sent.size() == 3; });
  EXPECT_EQ(pc_.link.sent, "abc");
}

TEST_F(Com1Line, PutcWWaitsForTheTransmitterAndSendsOnce) {
  EXPECT_EQ(com1putcW('1'), 0u);
  EXPECT_EQ(com1putcW('2'), 0u);
  EXPECT_EQ(com1putcW('3'), 0u);
  run_until([&] { return pc_.link.sent.size() == 3; });
  run_for(10 * ms);
  EXPECT_EQ(pc_.link.sent, "123");
  // Paced like the wire: a character time apart at 38400 bit/s (10 bits, 260 us).
  ASSERT_EQ(pc_.link.sent_at.size(), 3u);
  EXPECT_GE(pc_.link.sent_at[2].at - pc_.link.sent_at[1].at, 250 * us);
}

}  // namespace
}  // namespace com1vask::testing::program
