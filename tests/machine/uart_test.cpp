// The 16550A model against the register behaviour a program relies on.
#include <gtest/gtest.h>

#include "machine_rig.h"
#include "platform/machine/uart16550.h"

namespace com1vask::testing {
namespace {

using machine::LineParams;
using machine::Parity;
using machine::RxChar;
using machine::StopBits;
namespace rx_error = machine::rx_error;

constexpr Nanos ct9600 = 1'041'666;  // 10 bits at 115200 / 12

TEST(UartLine, DecodesLcrAndDivisorIntoLineAndCharacterTime) {
  struct Case {
    std::uint8_t lcr;
    std::uint32_t divisor;
    LineParams line;
    Nanos char_time;
  };
  const Case cases[] = {
      {0x03, 12, {12, 9600, 8, Parity::none, StopBits::one}, ct9600},
      {0x00, 384, {384, 300, 5, Parity::none, StopBits::one}, 23'333'333},
      {0x04, 1, {1, 115200, 5, Parity::none, StopBits::one_and_half}, 65'104},  // 7.5 bits
      {0x07, 1, {1, 115200, 8, Parity::none, StopBits::two}, 95'486},
      {0x0B, 3, {3, 38400, 8, Parity::odd, StopBits::one}, 286'458},
      {0x1A, 6, {6, 19200, 7, Parity::even, StopBits::one}, 520'833},
      {0x13, 12, {12, 9600, 8, Parity::none, StopBits::one}, ct9600},  // even select alone
      {0x2B, 12, {12, 9600, 8, Parity::mark, StopBits::one}, 1'145'833},
      {0x3B, 12, {12, 9600, 8, Parity::space, StopBits::one}, 1'145'833},
      {0x03, 0, {0, 1, 8, Parity::none, StopBits::one}, 5'688'888'888},  // 0 acts as 65536
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "lcr " << int(c.lcr) << " divisor " << c.divisor);
    EXPECT_EQ(machine::decode_line(c.lcr, c.divisor, 115200), c.line);
    EXPECT_EQ(machine::character_time(c.lcr, c.divisor, 115200), c.char_time);
  }
}

TEST(UartLine, ARemappedTopSpeedPacesAtItsOwnRateAndLeavesTheOthers) {
  const machine::RateTable remapped(115200, 921600);
  EXPECT_EQ(machine::decode_line(0x03, 3, remapped), (LineParams{3, 921600, 8, Parity::none, StopBits::one}));
  EXPECT_EQ(machine::character_time(0x03, 3, remapped), 10'850);  // 10 bits at 921600
  EXPECT_EQ(machine::decode_line(0x03, 12, remapped), (LineParams{12, 9600, 8, Parity::none, StopBits::one}));
  EXPECT_EQ(machine::character_time(0x03, 12, remapped), ct9600);
  EXPECT_EQ(machine::character_time(0x03, 6, remapped), ct9600 / 2);
}

// The line a link starts at before the UART sets one (reset_line) is the UART's own after reset.
TEST(UartLine, TheResetLineIsTheOneTheLinksStartAt) {
  for (const machine::RateTable rates : {machine::RateTable(115200), machine::RateTable(115200, 921600),
                                         machine::RateTable(230400), machine::RateTable(1'500'000)}) {
    SCOPED_TRACE(::testing::Message() << "baud base " << rates.baud_base << ", at 3: " << rates.rate_at_3);
    testing::FakeClock clock;
    testing::ScriptedLink link(clock);
    const machine::Uart16550 uart(link, rates, [](bool) {});
    EXPECT_EQ(uart.line(), machine::reset_line(rates));
    EXPECT_EQ(machine::reset_line(rates).bits_per_second, rates.baud_base / 12);
  }
}

TEST(UartLine, DivisorThroughDlabAndTheLinkToldOncePerChange) {
  MachineRig r;
  r.m.trace().enable(true);
  r.out(port::lcr, 0x80);
  EXPECT_TRUE(r.link.lines.empty()) << "DLAB alone is no line change";
  r.out(port::dll, 0x03);
  r.out(port::dlm, 0x00);
  r.out(port::lcr, 0x1B);
  ASSERT_EQ(r.link.lines.size(), 1u);
  EXPECT_EQ(r.link.lines[0].value, (LineParams{3, 38400, 8, Parity::even, StopBits::one}));
  EXPECT_EQ(r.m.uart().divisor(), 3u);

  r.out(port::ier, 0x05);  // DLAB clear: port 1 is the IER again
  r.out(port::lcr, 0x9B);
  EXPECT_EQ(r.in(port::dll), 0x03);
  EXPECT_EQ(r.in(port::dlm), 0x00);
  r.out(port::lcr, 0x1B);  // same line as before: not told again
  EXPECT_EQ(r.in(port::ier), 0x05);
  EXPECT_EQ(r.link.lines.size(), 1u);
  r.line(384, 0x1B);
  ASSERT_EQ(r.link.lines.size(), 2u);
  EXPECT_EQ(r.link.lines[1].value.bits_per_second, 300u);

  EXPECT_EQ(r.m.trace().text(),
            "W LCR 80\nW DLL 03\nW DLM 00\nW LCR 1B\n"
            "W IER 05\nW LCR 9B\nR DLL 03\nR DLM 00\nW LCR 1B\nR IER 05\n"
            "W LCR 80\nW DLL 80\nW DLM 01\nW LCR 1B\n");
}

TEST(UartLine, OutputsAndBreakReachTheLinkOnChange) {
  MachineRig r;
  r.out(port::mcr, 0x03);
  r.out(port::mcr, 0x0B);  // OUT2 only: no output change for the link
  r.out(port::mcr, 0x0A);
  r.out(port::lcr, 0x43);
  r.out(port::lcr, 0x80);  // a whole write of DLAB ends the break too
  ASSERT_EQ(r.link.dtr.size(), 2u);
  EXPECT_TRUE(r.link.dtr[0].value);
  EXPECT_FALSE(r.link.dtr[1].value);
  ASSERT_EQ(r.link.rts.size(), 1u);
  EXPECT_TRUE(r.link.rts[0].value);
  ASSERT_EQ(r.link.brk.size(), 2u);
  EXPECT_TRUE(r.link.brk[0].value);
  EXPECT_FALSE(r.link.brk[1].value);
}

TEST(UartInterrupts, IirReportsTheHighestPriorityCondition) {
  MachineRig r;
  r.line(12, 0x03);
  r.out(port::ier, 0x0F);
  EXPECT_EQ(r.m.uart().peek_iir(), 0x02) << "THR empty at once when enabled";
  r.link.in.cts = true;
  r.link.arrive(r.clock.peek(), RxChar{'P', rx_error::parity});
  r.run({
      Wait(2 * ct9600),
      R(port::iir, 0x06),  // line status over data, THR empty and modem status
      R(port::lsr, 0x65),
      R(port::iir, 0x04),  // received data
      R(port::rbr, 'P'),
      R(port::iir, 0x02),  // THR empty, acknowledged by this read
      R(port::iir, 0x00),  // modem status
      R(port::msr, 0x11),
      R(port::iir, 0x01),  // nothing pending
  });
}

TEST(UartInterrupts, Out2GatesTheLineTowardsThePic) {
  MachineRig r;
  r.line(12, 0x03);
  r.out(port::ier, 0x01);
  r.out(port::mcr, 0x03);
  r.link.arrive(0, "x");
  r.wait(2 * ct9600);
  EXPECT_EQ(r.in(port::iir), 0x04);  // the UART wants an interrupt ...
  EXPECT_FALSE(r.m.uart().irq());
  EXPECT_EQ(r.m.pic().irr(), 0);  // ... but nothing reaches IR4
  r.out(port::mcr, 0x0B);
  EXPECT_EQ(r.m.pic().irr(), 0x10);  // OUT2 on: a rising edge
  r.out(port::mcr, 0x03);
  EXPECT_EQ(r.m.pic().irr(), 0) << "a request dropped before its acknowledge is gone";
}

TEST(UartReceive, ErrorsTravelWithTheirByteAndClearOnRead) {
  MachineRig r;
  r.line(12, 0x03);
  r.out(port::fcr, 0x01);
  r.link.arrive(0, RxChar{'A', 0});
  r.link.arrive(0, RxChar{'B', rx_error::parity});
  r.link.arrive(0, RxChar{0x00, rx_error::brk});
  r.link.arrive(0, RxChar{'D', rx_error::overrun | rx_error::framing});
  r.link.arrive(0, RxChar{'E', 0});
  r.run({
      Wait(6 * ct9600),
      R(port::lsr, 0xE1),  // A on top is clean; later bytes carry errors: FIFO error
      R(port::rbr, 'A'),
      R(port::lsr, 0xE5),  // B's parity error now that B is on top
      R(port::lsr, 0xE1),  // cleared by the read; the break and D still wait
      R(port::rbr, 'B'),
      R(port::lsr, 0xF1),  // break
      R(port::rbr, 0x00),
      R(port::lsr, 0xEB),  // overrun and framing
      R(port::lsr, 0x61),  // no error left anywhere in the FIFO
      R(port::rbr, 'D'),
      R(port::lsr, 0x61),
      R(port::rbr, 'E'),
      R(port::lsr, 0x60),
      R(port::rbr, 'E'),  // an empty RBR reads its last byte again
  });
}

// The FIFO-error bit counts the bytes still carrying an error, however each one leaves:
// read past unreported, reported by an LSR read, or cleared with the FIFO.
TEST(UartReceive, TheFifoErrorBitFollowsTheBytesThatStillCarryOne) {
  MachineRig r;
  r.line(12, 0x03);
  r.out(port::fcr, 0x01);
  r.link.arrive(0, RxChar{'A', rx_error::parity});
  r.link.arrive(0, RxChar{'B', 0});
  r.link.arrive(0, RxChar{'C', rx_error::framing});
  r.link.arrive(0, RxChar{'D', 0});
  r.run({
      Wait(5 * ct9600),
      R(port::rbr, 'A'),   // read past without an LSR read
      R(port::lsr, 0xE5),  // A's parity was latched when it reached the top; C still waits
      R(port::rbr, 'B'),
      R(port::lsr, 0xE9),  // C on top: framing
      R(port::lsr, 0x61),  // reported: nothing left
      R(port::rbr, 'C'),
      R(port::rbr, 'D'),
      R(port::lsr, 0x60),
  });
  r.link.arrive(r.clock.peek(), RxChar{'E', rx_error::parity});
  r.link.arrive(r.clock.peek(), RxChar{'F', 0});
  r.run({
      Wait(3 * ct9600),
      W(port::fcr, 0x03),  // the receive FIFO cleared with E's error unreported
      R(port::lsr, 0x64),  // latched when E reached the top; the FIFO-error bit went with E
      R(port::lsr, 0x60),
  });
  r.link.arrive(r.clock.peek(), RxChar{'G', 0});
  r.run({
      Wait(2 * ct9600),
      R(port::lsr, 0x61),
      R(port::rbr, 'G'),
  });
}

TEST(UartReceive, ModemStatusDeltas) {
  MachineRig r;
  r.out(port::ier, 0x08);
  struct Case {
    machine::ModemInputs in;
    std::uint8_t msr;
  };
  const Case cases[] = {
      {{.cts = true}, 0x11},                                  // DCTS
      {{.cts = true}, 0x10},                                  // read cleared it
      {{.cts = true, .dsr = true, .ri = true}, 0x72},         // DDSR; RI rising is no delta
      {{.cts = true, .dsr = true}, 0x34},                     // TERI: the ring ended
      {{.cts = true, .dsr = true, .dcd = true}, 0xB8},        // DDCD
      {{}, 0x0B},                                             // three lines dropped
  };
  for (const Case& c : cases) {
    r.link.in = c.in;
    r.wait(100 * us);
    const bool delta = (c.msr & 0x0F) != 0;
    EXPECT_EQ(r.m.uart().peek_iir(), delta ? 0x00 : 0x01);
    EXPECT_EQ(r.in(port::msr), c.msr);
    EXPECT_EQ(r.in(port::iir), 0x01);
  }
}

TEST(UartReceive, FifoTriggerLevels) {
  struct Case {
    std::uint8_t fcr;
    int trigger;
  };
  for (const Case c : {Case{0x01, 1}, Case{0x41, 4}, Case{0x81, 8}, Case{0xC1, 14}}) {
    SCOPED_TRACE(c.trigger);
    MachineRig r;
    r.line(12, 0x03);
    r.out(port::fcr, c.fcr);
    r.out(port::ier, 0x01);
    EXPECT_EQ(r.m.uart().rx_trigger(), static_cast<unsigned>(c.trigger));
    r.link.arrive(0, std::string(16, 'x'));
    // Characters enter one per character time, the first at once.
    if (c.trigger > 1) {
      r.wait((c.trigger - 2) * ct9600 + 10 * us);
      EXPECT_EQ(r.m.uart().rx_count(), static_cast<std::size_t>(c.trigger - 1));
      EXPECT_EQ(r.in(port::iir), 0xC1);
      r.wait(ct9600);
    } else {
      r.wait(10 * us);
    }
    EXPECT_EQ(r.m.uart().rx_count(), static_cast<std::size_t>(c.trigger));
    EXPECT_EQ(r.in(port::iir), 0xC4);
  }
}

TEST(UartReceive, CharacterTimeoutAfterFourQuietCharacterTimes) {
  MachineRig r;
  r.line(12, 0x03);
  r.run({W(port::fcr, 0xC7), W(port::ier, 0x01)});
  r.link.arrive(0, "abc");
  r.run({
      Wait(2 * ct9600 + 10 * us),  // all three in, below the trigger of 14
      R(port::iir, 0xC1),
      Wait(4 * ct9600 - 20 * us),
      R(port::iir, 0xC1),  // not quite four character times
      Wait(20 * us),
      R(port::iir, 0xCC),
      R(port::rbr, 'a'),   // reading restarts the count
      R(port::iir, 0xC1),
      Wait(4 * ct9600 + 10 * us),
      R(port::iir, 0xCC),
      W(port::fcr, 0xC3),  // a receive FIFO reset ends it with the bytes
      R(port::iir, 0xC1),
      R(port::lsr, 0x60),
  });
}

TEST(UartReceive, BackPressureKeepsBytesInTheLinkAndPacesThem) {
  MachineRig r;
  r.line(12, 0x03);  // FIFOs off: one byte of room
  r.link.arrive(0, "ABC");
  r.wait(10 * ms);
  EXPECT_EQ(r.m.uart().rx_count(), 1u);
  EXPECT_EQ(r.link.waiting(), 2u);
  EXPECT_EQ(r.in(port::lsr), 0x61) << "no overrun: the rest waits in the link";
  EXPECT_EQ(r.in(port::rbr), 'A');
  r.wait(10 * us);  // B has waited long enough: it enters when found
  EXPECT_EQ(r.in(port::rbr), 'B');
  r.wait(ct9600 / 2);
  EXPECT_EQ(r.in(port::lsr) & 0x01, 0) << "C not before one character time after B";
  r.wait(ct9600 / 2 + 10 * us);
  EXPECT_EQ(r.in(port::rbr), 'C');

  MachineRig f;
  f.line(12, 0x03);
  f.out(port::fcr, 0x07);
  f.link.arrive(0, std::string(20, 'y'));
  f.wait(100 * ms);
  EXPECT_EQ(f.m.uart().rx_count(), 16u);
  EXPECT_EQ(f.link.waiting(), 4u);
  EXPECT_EQ(f.in(port::lsr), 0x61);
}

// A limit on what the receiver takes from the link (the receive gate's, on a port with no
// line) holds the rest in the link as an empty link would: nothing lost, and once raised the
// next character enters when it is found, not back-dated to the time it waited.
TEST(UartReceive, ALimitOnWhatIsTakenHoldsTheRestInTheLink) {
  MachineRig r;
  r.line(12, 0x03);
  r.out(port::fcr, 0x07);
  r.m.uart().limit_link_taken(3);
  r.link.arrive(0, "ABCDE");
  r.wait(20 * ms);
  EXPECT_EQ(r.m.uart().rx_count(), 3u);
  EXPECT_EQ(r.m.uart().link_taken(), 3u);
  EXPECT_EQ(r.link.waiting(), 2u) << "the limit, not the FIFO's room, holds them";
  for (const char c : std::string("ABC")) EXPECT_EQ(r.in(port::rbr), c);
  r.wait(20 * ms);
  EXPECT_EQ(r.m.uart().rx_count(), 0u) << "room in the FIFO does not lift the limit";

  r.m.uart().limit_link_taken(5);
  const Nanos raised = r.clock.peek();
  r.wait(10 * us);
  EXPECT_EQ(r.m.uart().rx_count(), 1u) << "D enters when found after the raise";
  r.wait(ct9600);
  EXPECT_EQ(r.m.uart().rx_count(), 2u);
  EXPECT_LT(r.clock.peek() - raised, 2 * ct9600) << "E one character time after D";
  EXPECT_EQ(r.link.waiting(), 0u);
  EXPECT_EQ(r.in(port::rbr), 'D');
  EXPECT_EQ(r.in(port::rbr), 'E');
}

// A machine that comes late to characters flowing back to back takes those whose times have
// come in one go, each at its own time: the next is due one character time after the last
// of them, and the character timeout counts from the last one's time, not from the late look.
TEST(UartReceive, ALateLookTakesTheCharactersDueEachAtItsOwnTime) {
  MachineRig r;
  r.line(12, 0x03);
  r.out(port::fcr, 0xC7);  // trigger level 14: only the timeout reports fewer
  r.out(port::ier, 0x01);
  r.link.arrive(r.clock.peek(), "ABCDEFG");
  r.wait(10 * us);
  ASSERT_EQ(r.m.uart().rx_count(), 1u);
  const Nanos first = r.clock.peek();  // A entered when it was found
  r.clock.advance(5 * ct9600 + ct9600 / 2 - 10 * us);
  r.m.advance(r.clock.peek());
  EXPECT_EQ(r.m.uart().rx_count(), 6u) << "B..F, due by the late look";
  EXPECT_EQ(r.link.waiting(), 1u);
  EXPECT_EQ(r.m.uart().next_event(r.clock.peek()), first + 6 * ct9600) << "G one character time after F";
  r.clock.advance_to(first + 6 * ct9600 - 1);
  r.m.advance(r.clock.peek());
  EXPECT_EQ(r.m.uart().rx_count(), 6u);
  r.clock.advance_to(first + 6 * ct9600);
  r.m.advance(r.clock.peek());
  EXPECT_EQ(r.m.uart().rx_count(), 7u);
  r.clock.advance_to(first + 10 * ct9600 - 1);
  EXPECT_EQ(r.in(port::iir), 0xC1);
  r.clock.advance_to(first + 10 * ct9600);
  EXPECT_EQ(r.in(port::iir), 0xCC) << "four character times after G entered";
  EXPECT_EQ(r.in(port::lsr), 0x61);
  for (const char c : std::string("ABCDEFG")) EXPECT_EQ(r.in(port::rbr), c);
}

TEST(UartTransmit, EachByteKeepsTheTransmitterBusyOneCharacterTime) {
  MachineRig r;
  r.line(12, 0x03);
  const Nanos t0 = r.clock.peek();
  r.run({R(port::lsr, 0x60), W(port::thr, 'A'),
         R(port::lsr, 0x20),  // A went to the shift register: THR empty, not TEMT
         W(port::thr, 'B'), R(port::lsr, 0x00)});
  r.wait(3 * ct9600, 1 * us);
  EXPECT_EQ(r.link.sent, "AB");
  // Each goes to the link as it starts: A at once, B when A's character time ends.
  ASSERT_EQ(r.link.sent_at.size(), 2u);
  EXPECT_NEAR(static_cast<double>(r.link.sent_at[0].at - t0), 0, 1 * us);
  EXPECT_NEAR(static_cast<double>(r.link.sent_at[1].at - t0), ct9600, 1 * us);
  EXPECT_EQ(r.in(port::lsr), 0x60);
}

TEST(UartTransmit, ALinkThatTakesNothingHoldsTheCharacterInThr) {
  MachineRig r;
  r.line(12, 0x03);
  r.link.accepting = false;
  r.run({W(port::thr, 'A'), R(port::lsr, 0x00)});
  r.wait(5 * ct9600, 1 * us);
  EXPECT_EQ(r.link.sent, "") << "nothing handed over while the link is full";
  EXPECT_EQ(r.in(port::lsr), 0x00) << "THR stays full, so a program waits for it";
  EXPECT_FALSE(r.m.uart().sending_finished()) << "held in THR";
  r.link.accepting = true;
  const Nanos t1 = r.clock.peek();
  r.wait(10 * us, 1 * us);
  EXPECT_EQ(r.link.sent, "A");
  EXPECT_EQ(r.in(port::lsr), 0x20) << "sending now: THR empty, not TEMT";
  EXPECT_FALSE(r.m.uart().sending_finished()) << "in the shift register";
  r.wait(ct9600, 1 * us);
  EXPECT_EQ(r.in(port::lsr), 0x60);
  EXPECT_TRUE(r.m.uart().sending_finished()) << "as TEMT says";
  EXPECT_LT(r.link.sent_at[0].at - t1, 20 * us);
}

TEST(UartTransmit, ThrEmptyInterruptFollowsTheFifo) {
  MachineRig r;
  r.line(1, 0x03);
  r.run({W(port::fcr, 0x07), W(port::ier, 0x02), R(port::iir, 0xC2), R(port::iir, 0xC1),
         W(port::thr, '1'),  // straight to the shift register: THR empty again
         R(port::iir, 0xC2), W(port::thr, '2'), W(port::thr, '3'), R(port::iir, 0xC1)});
  r.wait(2 * 86'806 + 10 * us, 1 * us);
  EXPECT_EQ(r.in(port::iir), 0xC2) << "the FIFO emptied into the shift register";
  r.wait(86'806);
  EXPECT_EQ(r.link.sent, "123");
}

TEST(UartLoopback, TransmitterFeedsReceiverAndOutputsFeedInputs) {
  MachineRig r;
  r.line(12, 0x03);
  r.out(port::mcr, 0x03);
  r.link.arrive(0, "Q");
  r.wait(10 * us);
  EXPECT_EQ(r.in(port::rbr), 'Q');
  r.run({W(port::mcr, 0x1F), R(port::msr, 0xFB),  // DTR->DSR RTS->CTS OUT1->RI OUT2->DCD
         W(port::mcr, 0x15), R(port::msr, 0x69)});  // RTS, OUT2 dropped: CTS, DCD deltas
  EXPECT_FALSE(r.link.dtr.back().value) << "the link sees idle outputs in loop-back";
  r.link.arrive(r.clock.peek(), "R");
  r.out(port::thr, 'L');
  r.wait(ct9600 + 10 * us);
  EXPECT_EQ(r.in(port::lsr), 0x61);
  EXPECT_EQ(r.in(port::rbr), 'L');
  EXPECT_EQ(r.link.sent, "");
  EXPECT_EQ(r.link.waiting(), 1u) << "the link's byte waits while looped";
  r.out(port::mcr, 0x03);
  EXPECT_TRUE(r.link.dtr.back().value);
  r.wait(10 * us);
  EXPECT_EQ(r.in(port::rbr), 'R');
}

TEST(UartRegisters, ScratchAndUnansweredPorts) {
  MachineRig r;
  r.m.trace().enable(true);
  r.run({W(port::scr, 0x5A), R(port::scr, 0x5A), R(0x2F8, 0xFF), W(0x2F8, 0x12), R(0x2F8, 0xFF),
         R(0x379, 0xFF)});
  EXPECT_EQ(r.m.trace().text(), "W SCR 5A\nR SCR 5A\nR P2F8 FF\nW P2F8 12\nR P2F8 FF\nR P379 FF\n");
}

TEST(UartNextDue, WhileCharactersFlowTheCpuIsDueBeforeTheFifoFills) {
  struct Case {
    Nanos keep;      // room asked for the host's lateness
    int chars_more;  // character times after the next one's before the CPU is due
  };
  // The program has just emptied the FIFO when it is asked.
  const Case cases[] = {
      {0, 11},             // a quarter of the FIFO kept free: due when 12 are in
      {6 * ct9600, 9},     // room for six: due when 10 are in
      {1'000'000'000, 0},  // more than the FIFO holds: due at the next character
  };
  for (const Case& c : cases) {
    MachineRig r;
    r.line(12, 0x03);
    r.out(port::fcr, 0x07);
    EXPECT_FALSE(r.m.uart().receiving());
    r.link.arrive(r.clock.peek(), std::string(40, 'q'));
    r.wait(10 * us);
    ASSERT_EQ(r.m.uart().rx_count(), 1u);
    EXPECT_FALSE(r.m.uart().receiving()) << "the first after a quiet line is isolated";
    r.wait(ct9600);
    ASSERT_EQ(r.m.uart().rx_count(), 2u);
    EXPECT_TRUE(r.m.uart().receiving()) << "the second came back to back";
    r.in(port::rbr);
    r.in(port::rbr);
    const Nanos next = r.m.uart().next_event(r.clock.peek());
    EXPECT_EQ(r.m.uart().next_due(r.clock.peek(), false, c.keep), next + c.chars_more * ct9600) << c.keep;
  }
}

}  // namespace
}  // namespace com1vask::testing
