// The receive path: ring and status word, the handler's passes, break and error actions,
// the port-generic actions, com1getc and open/close, checked through the ring, Com1stat and
// the machine's I/O trace.
#include <algorithm>
#include <string>
#include <vector>

#include "program_fixture.h"

namespace com1vask::testing::program {
namespace {

using Lines = std::vector<std::string>;

class Com1Receive : public ProgramTest {
 protected:
  void SetUp() override { open_driver(); }
  void TearDown() override { com1close(); }
};

TEST_F(Com1Receive, OpenProgramsTheUartPicAndVector) {
  com1close();
  interrupt_handler before = getvect(COM1_VECTOR);
  trace_from_here();
  com1open();
  Lines t = trace();
  // The reset first (9600 8N1, FIFOs, DTR+RTS), its drain, then the handler's own set-up.
  Lines want = {"W LCR 80", "W DLL 0C", "W DLM 00", "W LCR 03", "W FCR 07", "W MCR 03"};
  ASSERT_GE(t.size(), want.size());
  EXPECT_EQ(Lines(t.begin(), t.begin() + 6), want);
  Lines tail = {"R LCR 03", "W LCR 03", "W IER 01", "R MCR 03", "W MCR 0B"};
  auto it = std::search(t.begin(), t.end(), tail.begin(), tail.end());
  EXPECT_NE(it, t.end()) << ::testing::PrintToString(t);
  EXPECT_EQ(Com1_old_int, before);
  EXPECT_EQ(getvect(COM1_VECTOR), &com1_int);
  EXPECT_EQ(m().pic().imr() & 0x10, 0);
  EXPECT_TRUE(m().cpu().interrupts_enabled());
  EXPECT_EQ(Com1R_rp, Com1R_buf);
  EXPECT_EQ(Com1R_wp, Com1R_buf);
  EXPECT_EQ(stat_word(), 0);
}

TEST_F(Com1Receive, CloseGivesBackVectorAndMaskAndLeavesDtrRts) {
  interrupt_handler old = Com1_old_int;
  com1close();
  EXPECT_EQ(getvect(COM1_VECTOR), old);
  EXPECT_EQ(m().pic().imr() & 0x10, 0x10);
  EXPECT_EQ(m().uart().ier(), 0);
  EXPECT_EQ(m().uart().mcr(), 0x03);  // OUT2 off, DTR and RTS as they were
  EXPECT_EQ(m().uart().lcr() & 0x80, 0);
  EXPECT_TRUE(m().cpu().interrupts_enabled());
  com1open();  // for TearDown
}

TEST_F(Com1Receive, OneByteTakesOnePassAndTheEndOfInterrupt) {
  deliver("A");
  // The dispatch reads the line status once, the drain afresh for each byte; then the
  // handler looks again and finds nothing more pending.
  EXPECT_EQ(trace(), (Lines{"R IIR C4", "R LSR 61", "R LSR 61", "R RBR 41", "R LSR 60", "R IIR C1", "W PIC0 20"}));
  EXPECT_EQ(Com1stat.Rchr_Ready, 1);
  EXPECT_EQ(Com1stat.Rchr_ct, 1);
  EXPECT_EQ(drain_ring(), "A");
}

TEST_F(Com1Receive, NothingPendingOnlyAcknowledges) {
  // Identification "none pending" (and the modem-status value 0, whose interrupt the driver
  // never enables): no line status read, just the end-of-interrupt.
  disable();
  com1_int();
  enable();
  EXPECT_EQ(trace(), (Lines{"R IIR C1", "W PIC0 20"}));
  EXPECT_EQ(stat_word(), 0);
}

TEST_F(Com1Receive, IdentificationValuesOutsideReceiveAndTransmitOnlyAcknowledge) {
  // Modem status (0): enabled here only to make the UART raise it; the handler must not
  // look at the line status for it.
  outportb(COM1_IER, 0x09);
  trace_from_here();
  pc_.link.in.cts = true;
  run_for(2 * ms);
  EXPECT_EQ(trace(), (Lines{"R IIR C0", "W PIC0 20"}));
  inportb(COM1_MSR);  // clears the modem-status request
  outportb(COM1_IER, 0x01);
  EXPECT_EQ(stat_word(), 0);
}

TEST_F(Com1Receive, TransmitterEmptyTakesAPassThatDoesNothing) {
  outportb(COM1_IER, 0x03);
  trace_from_here();
  outportb(COM1_RBR, 't');
  run_for(2 * ms);
  outportb(COM1_IER, 0x01);
  Lines t = trace();
  Lines want_start = {"W THR 74", "R IIR C2"};
  ASSERT_GE(t.size(), 4u) << ::testing::PrintToString(t);
  EXPECT_EQ(Lines(t.begin(), t.begin() + 2), want_start) << ::testing::PrintToString(t);
  EXPECT_EQ(t[2].rfind("R LSR ", 0), 0u);  // the dispatch, finding only the transmitter bits
  auto eoi = std::find(t.begin(), t.end(), "W PIC0 20");
  ASSERT_NE(eoi, t.end());
  EXPECT_EQ(*(eoi - 1), "R IIR C1");
  EXPECT_EQ(stat_word(), 0);
  EXPECT_EQ(Com1R_wp, Com1R_rp);
}

TEST_F(Com1Receive, RingWrapsAfterSlot16383ForBothPointers) {
  Com1R_wp = Com1R_rp = Com1R_buf + 16383;
  Com1R_buf[16384] = Com1R_buf[16385] = 0x5A;
  deliver("xy");
  EXPECT_EQ(Com1R_buf[16383], 'x');
  EXPECT_EQ(Com1R_buf[0], 'y');
  EXPECT_EQ(Com1R_wp, Com1R_buf + 1);
  EXPECT_EQ(Com1stat.Rchr_ct, 2);
  EXPECT_EQ(com1getc(), 'x');
  EXPECT_EQ(Com1R_rp, Com1R_buf);
  EXPECT_EQ(com1getc(), 'y');
  EXPECT_EQ(Com1stat.Rchr_Ready, 0);
  // The two spare elements are never touched.
  EXPECT_EQ(Com1R_buf[16384], 0x5A);
  EXPECT_EQ(Com1R_buf[16385], 0x5A);
}

TEST_F(Com1Receive, OverflowDropsTheOldestAndLatchesFull) {
  // 16383 waiting: the write pointer is one slot behind the read pointer.
  for (unsigned s = 0; s < COM1R_SLOTS; ++s) Com1R_buf[s] = static_cast<unsigned char>(s % 251);
  Com1R_rp = Com1R_buf + 101;
  Com1R_wp = Com1R_buf + 100;
  Com1stat.Rchr_Ready = 1;
  deliver("N");
  EXPECT_EQ(Com1R_buf[100], 'N');
  EXPECT_EQ(Com1R_wp, Com1R_buf + 101);
  EXPECT_EQ(Com1R_rp, Com1R_buf + 102);  // slot 101, the oldest, is gone
  EXPECT_EQ(Com1stat.Rbuf_Full, 1);
  EXPECT_EQ(Com1stat.Rchr_ct, 0xFF);
  // The next byte is what was the second oldest; Rbuf_Full clears, the count goes down.
  EXPECT_EQ(com1getc(), 102 % 251);
  EXPECT_EQ(Com1stat.Rbuf_Full, 0);
  EXPECT_EQ(Com1stat.Rchr_ct, 0xFE);
  long waiting = Com1R_wp - Com1R_rp;
  if (waiting < 0) waiting += COM1R_SLOTS;
  EXPECT_EQ(waiting, 16382);
}

TEST_F(Com1Receive, CountIsTheLowEightBitsOfWhatWaits) {
  struct Case {
    long before;
    unsigned ct;
  };
  for (Case c : {Case{0, 1}, Case{254, 255}, Case{255, 0}, Case{299, 44}, Case{16382, 0xFF}}) {
    SCOPED_TRACE(c.before);
    // Start the pointers mid-ring so the count also works across the wrap.
    Com1R_rp = Com1R_buf + 16300;
    Com1R_wp = Com1R_buf + (16300 + c.before) % COM1R_SLOTS;
    deliver("q");
    EXPECT_EQ(Com1stat.Rchr_ct, c.ct);
    EXPECT_EQ(Com1stat.Rbuf_Full, 0);
  }
}

TEST_F(Com1Receive, GetcOnAnEmptyRing) {
  Com1stat.Rchr_Ready = 1;
  Com1stat.Rbuf_Full = 1;
  Com1stat.Rchr_ct = 7;
  EXPECT_EQ(com1getc(), 0);
  EXPECT_EQ(Com1stat.Rchr_Ready, 0);
  EXPECT_EQ(Com1stat.Rbuf_Full, 0);
  EXPECT_EQ(Com1stat.Rchr_ct, 7);
}

TEST_F(Com1Receive, GetcAlwaysReturnsWithInterruptsEnabled) {
  deliver("k");
  for (bool waiting : {true, false}) {
    SCOPED_TRACE(waiting);
    disable();
    EXPECT_EQ(com1getc(), waiting ? 'k' : 0);
    EXPECT_TRUE(m().cpu().interrupts_enabled());
  }
}

// Bursts of received characters with their error flags; each burst waits together in the
// FIFO (interrupts held off while it arrives), then the handler runs once for it.
struct ErrorCase {
  const char* name;
  std::vector<std::vector<machine::RxChar>> bursts;
  std::string stored;
  unsigned over, parity, frame, brk;
};

class Com1ErrorActions : public Com1Receive, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(Com1ErrorActions, DiscardTheByteLatchTheBitsAndKeepReceiving) {
  const ErrorCase& c = GetParam();
  for (const auto& burst : c.bursts) {
    disable();
    Nanos t = pc_.clock.peek();
    for (const machine::RxChar& ch : burst) pc_.link.arrive(t, ch);
    run_until([&] { return pc_.link.waiting() == 0; });
    run_for(1 * ms);  // the last character has landed in the FIFO
    enable();
    run_for(1 * ms);
  }
  // Bytes left in the FIFO behind a discarded one are still taken: no stall.
  EXPECT_EQ(drain_ring(), c.stored);
  EXPECT_EQ(Com1stat.Rerr_Over, c.over);
  EXPECT_EQ(Com1stat.Rerr_Parity, c.parity);
  EXPECT_EQ(Com1stat.Rerr_Frame, c.frame);
  EXPECT_EQ(Com1stat.R_Break, c.brk);
  EXPECT_EQ(m().uart().peek_lsr() & 0x01, 0);
  // And the line goes on working afterwards.
  deliver("z");
  EXPECT_EQ(drain_ring(), "z");
}

using machine::RxChar;
namespace rx = machine::rx_error;
INSTANTIATE_TEST_SUITE_P(
    Cases, Com1ErrorActions,
    ::testing::Values(
        ErrorCase{"break_then_data", {{{0, rx::brk}, {'A', 0}, {'B', 0}}}, "AB", 0, 0, 0, 1},
        ErrorCase{"parity_error", {{{'X', rx::parity}, {'C', 0}}}, "C", 0, 1, 0, 0},
        ErrorCase{"framing_error", {{{'X', rx::framing}, {'D', 0}}}, "D", 0, 0, 1, 0},
        // A later error replaces the bits of the earlier one.
        ErrorCase{"overrun_after_parity", {{{'X', rx::parity}, {'E', 0}}, {{'Y', rx::overrun}, {'F', 0}}},
                  "EF", 1, 0, 0, 0},
        ErrorCase{"overrun_and_framing", {{{'X', rx::overrun | rx::framing}, {'G', 0}}}, "G", 1, 0, 1, 0},
        // An error further back in the FIFO shows as the FIFO-error bit first: the receive
        // FIFO is reset and what it held is lost, with no status field changed.
        ErrorCase{"error_behind_good_bytes_resets_the_fifo", {{{'G', 0}, {'H', 0}, {'X', rx::framing}, {'I', 0}}},
                  "", 0, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Com1Receive, BreakWithDataReadyDiscardsOneByteAndStoresNothingThatPass) {
  deliver("");  // nothing; keeps the trace clean of start-up
  trace_from_here();
  pc_.link.arrive(pc_.clock.peek(), machine::RxChar{0, machine::rx_error::brk});
  run_until([&] { return Com1stat.R_Break == 1; });
  Lines t = trace();
  ASSERT_GE(t.size(), 3u);
  EXPECT_EQ(t[0], "R IIR C4");
  EXPECT_EQ(t[1].substr(0, 6), "R LSR ");
  EXPECT_EQ(t[2], "R RBR 00");
  EXPECT_EQ(Com1R_wp, Com1R_rp);
  EXPECT_EQ(Com1stat.Rchr_Ready, 0);
}

TEST_F(Com1Receive, PortGenericActionsTouchOnlyTheirPort) {
  struct Case {
    const char* what;
    void (*act)();
    Lines trace;
  };
  const Case cases[] = {
      {"err 1", [] { com_receive_err(1, 0x0E); }, {}},
      {"err 3", [] { com_receive_err(3, 0x0E); }, {}},
      {"break 1", [] { com_receive_break(1); }, {}},
      {"break 2", [] { com_receive_break(2); }, {}},
      {"fifo 1", [] { com_fifo_err(1); }, {"W P2FA 03"}},
      {"fifo 2", [] { com_fifo_err(2); }, {"W P3EA 03"}},
      {"fifo 3", [] { com_fifo_err(3); }, {"W P2EA 03"}},
      {"fifo 4", [] { com_fifo_err(4); }, {}},
      {"fifo 9", [] { com_fifo_err(9); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Com1stat = com_stat{};
    trace_from_here();
    c.act();
    EXPECT_EQ(trace(), c.trace);
    EXPECT_EQ(stat_word(), 0);
  }
  // COM1's own: the FIFO reset loses what waits there and changes no status field.
  disable();
  arrive("abc");
  run_until([&] { return pc_.link.waiting() == 0; });
  run_for(1 * ms);
  trace_from_here();
  com_fifo_err(0);
  EXPECT_EQ(trace(), (Lines{"W FCR 03"}));
  enable();
  run_for(1 * ms);
  EXPECT_EQ(drain_ring(), "");
  EXPECT_EQ(stat_word(), 0);
}

TEST_F(Com1Receive, ErrorBitsReplaceOnlyBitsOneToThree) {
  Com1stat.R_Break = 1;
  Com1stat.Rchr_Ready = 1;
  Com1stat.Rchr_ct = 9;
  com_receive_err(0, 0xFF);
  EXPECT_EQ(stat_word(), 0x0900 | 0x10 | 0x0E | 0x01);
  com_receive_err(0, 0x02);
  EXPECT_EQ(stat_word(), 0x0900 | 0x10 | 0x02 | 0x01);
}

}  // namespace
}  // namespace com1vask::testing::program
