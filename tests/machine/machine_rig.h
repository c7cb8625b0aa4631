// A bare Machine on a ScriptedLink with a FakeClock, for register scripts: each access
// happens at the clock's time, and time moves only when a test moves it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "support/test_pc.h"

namespace com1vask::testing {

namespace port {
inline constexpr std::uint16_t rbr = 0x3F8, thr = 0x3F8, dll = 0x3F8, ier = 0x3F9, dlm = 0x3F9,
                               iir = 0x3FA, fcr = 0x3FA, lcr = 0x3FB, mcr = 0x3FC, lsr = 0x3FD,
                               msr = 0x3FE, scr = 0x3FF, pic0 = 0x20, pic1 = 0x21;
}

// One step of a register script: write, read and expect, or let time pass.
struct Step {
  enum Op { write, read, wait } op;
  std::uint16_t port = 0;
  std::uint8_t value = 0;
  Nanos time = 0;  // for wait
};
inline Step W(std::uint16_t p, std::uint8_t v) { return {Step::write, p, v, 0}; }
inline Step R(std::uint16_t p, std::uint8_t v) { return {Step::read, p, v, 0}; }
inline Step Wait(Nanos d) { return {Step::wait, 0, 0, d}; }

struct MachineRig {
  explicit MachineRig(machine::MachineConfig config = {}) : m(link, std::move(config)) { clock.step = 0; }

  std::uint8_t in(std::uint16_t p) { return m.in(p, clock.peek()); }
  void out(std::uint16_t p, std::uint8_t v) { m.out(p, v, clock.peek()); }
  // Lets `d` pass in steps of `grain`, advancing the machine at each, as a spinning
  // program's platform entries would.
  void wait(Nanos d, Nanos grain = 10 * us) {
    const Nanos end = clock.peek() + d;
    while (clock.peek() < end) {
      clock.advance(std::min(grain, end - clock.peek()));
      m.advance(clock.peek());
    }
  }
  // Programs divisor and LCR the way a driver does (DLAB on, DLL, DLM, LCR).
  void line(std::uint16_t divisor, std::uint8_t lcr) {
    out(port::lcr, 0x80);
    out(port::dll, static_cast<std::uint8_t>(divisor & 0xFF));
    out(port::dlm, static_cast<std::uint8_t>(divisor >> 8));
    out(port::lcr, lcr);
  }
  // Runs `script`; a mismatching read fails naming its step.
  void run(const std::vector<Step>& script) {
    for (std::size_t i = 0; i < script.size(); ++i) {
      const Step& s = script[i];
      switch (s.op) {
        case Step::write: out(s.port, s.value); break;
        case Step::wait: wait(s.time); break;
        case Step::read: {
          const unsigned got = in(s.port);
          EXPECT_EQ(got, s.value) << "step " << i << ": read of port 0x" << std::hex << s.port;
          break;
        }
      }
    }
  }

  FakeClock clock;
  ScriptedLink link{clock};
  machine::Machine m;
};

}  // namespace com1vask::testing
