// The CPU side of interrupts: the interrupt flag (CLI/STI) and the 256-entry vector table.
//
// An entry is a plain function; an empty entry (nullptr) is the machine's harmless default
// (see Machine::default_vector). The CPU records which vectors are running so that no handler is
// ever entered while it is already running.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

namespace com1vask::machine {

using Handler = void (*)();

class Cpu {
 public:
  bool interrupts_enabled() const { return flag_; }
  void set_interrupts_enabled(bool on) { flag_ = on; }

  Handler vector(int n) const { return vectors_[static_cast<std::uint8_t>(n)]; }
  void set_vector(int n, Handler h) { vectors_[static_cast<std::uint8_t>(n)] = h; }

  bool running(int n) const { return running_[static_cast<std::uint8_t>(n)]; }
  int depth() const { return depth_; }  // handlers running now (nested)

  // Enters vector `n` as the hardware does: flag cleared for the handler, restored when it
  // returns (also when it leaves by an exception). Returns false, running nothing, when
  // that vector is already running.
  template <typename Body>
  bool enter(int n, Body&& body);

 private:
  // The flag and the depth, read at every platform entry, share a cache line; the table
  // (2 KiB) comes last.
  bool flag_ = true;  // a program starts with interrupts enabled
  int depth_ = 0;
  std::bitset<256> running_;
  std::array<Handler, 256> vectors_{};
};

template <typename Body>
bool Cpu::enter(int n, Body&& body) {
  const auto v = static_cast<std::uint8_t>(n);
  if (running_[v]) return false;
  struct Frame {
    Cpu& cpu;
    std::uint8_t v;
    bool saved_flag;
    ~Frame() {
      cpu.running_[v] = false;
      --cpu.depth_;
      cpu.flag_ = saved_flag;  // IRET
    }
  } frame{*this, v, flag_};
  running_[v] = true;
  ++depth_;
  flag_ = false;
  body();
  return true;
}

}  // namespace com1vask::machine
