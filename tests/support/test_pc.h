// A whole emulated PC for tests: a controllable clock, a scripted serial link, a captured
// console, a scripted keyboard, in-memory files, a scripted printer status and a fake shell,
// wired into a platform::Pc and bound so the program's platform calls reach it.
//
// Time only moves when the program runs: every clock read advances it by `step`, the delay
// port paces it, and when the program idles the clock jumps to the next scripted event. A
// run that outlives `limit` of emulated time throws TestTimeLimit, so a test whose script
// runs out fails instead of hanging.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/machine/serial_link.h"
#include "platform/pc.h"
#include "platform/services.h"

namespace com1vask::testing {

using platform::Nanos;
inline constexpr Nanos us = 1000;
inline constexpr Nanos ms = 1000 * us;
inline constexpr Nanos sec = 1000 * ms;

struct TestTimeLimit : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class FakeClock : public platform::Clock {
 public:
  Nanos now() override;                    // returns the time, then advances it by step; counted
  Nanos time_of_day(Nanos at) override;    // (at + day_offset) modulo 24 h
  Nanos peek() const { return now_; }      // the time, without advancing
  void advance(Nanos by) { now_ += by; }
  void advance_to(Nanos t) { if (t > now_) now_ = t; }

  Nanos step = 100;         // per now() call
  Nanos day_offset = 12LL * 3600 * sec;  // time of day at now() == 0: noon
  Nanos limit = 3600 * sec;  // TestTimeLimit beyond this
  std::uint64_t reads = 0;   // now() calls so far

 private:
  Nanos now_ = 0;
};

// What the UART handed to the link, with the time it happened.
template <typename T>
struct Timed {
  Nanos at;
  T value;
};

class ScriptedLink : public machine::SerialLink {
 public:
  explicit ScriptedLink(FakeClock& clock) : clock_(clock) {}

  // Characters that arrive at `at` (or as soon as the UART takes them after that).
  void arrive(Nanos at, std::string_view bytes);
  void arrive(Nanos at, machine::RxChar c);
  std::optional<Nanos> next_arrival() const;  // for the idle jump
  std::size_t waiting() const { return rx_.size(); }
  std::size_t arrived(Nanos by) const;  // how many have arrived by `by`

  void set_line(const machine::LineParams& params) override;
  void set_outputs(bool dtr, bool rts) override;
  void set_break(bool on) override;
  void send(std::uint8_t value) override;
  bool can_send() override { return accepting; }
  std::optional<machine::RxChar> receive() override;
  std::size_t receive_into(machine::RxChar* out, std::size_t max) override;
  machine::ModemInputs inputs() override { return in; }
  void inputs_read() override { ++inputs_reads; }

  machine::ModemInputs in{};                       // levels the test sets
  bool accepting = true;                           // false: a full link, the UART waits
  std::string sent;                                // every byte sent, in order
  std::vector<Timed<std::uint8_t>> sent_at;
  std::vector<Timed<machine::LineParams>> lines;   // every set_line
  std::vector<Timed<bool>> dtr, rts, brk;          // every change of level
  int inputs_reads = 0;                            // the program's own reads of the MSR

 private:
  FakeClock& clock_;
  std::deque<Timed<machine::RxChar>> rx_;
  // arrived()'s last answer: the first counted_ characters had arrived by counted_by_.
  mutable std::size_t counted_ = 0;
  mutable Nanos counted_by_ = -1;
};

class CapturedConsole : public platform::Console {
 public:
  void write(std::string_view bytes) override { out += bytes; }
  void write_at(std::string_view bytes, Nanos now) override {
    written_at.push_back({now, out.size()});
    write(bytes);
  }
  // The clock's time of the write that put out[offset] there (-1: none of the platform's).
  Nanos time_of(std::size_t offset) const {
    Nanos at = -1;
    for (const Timed<std::size_t>& w : written_at) {
      if (w.value > offset) break;
      at = w.at;
    }
    return at;
  }
  void flush() override { ++flushes; }
  int rows() override { return rows_; }
  int columns() override { return columns_; }

  std::string out;  // every byte written
  std::vector<Timed<std::size_t>> written_at;  // each platform write: its time, where it starts in out
  int flushes = 0;
  int rows_ = 25;
  int columns_ = 80;
};

class ScriptedKeyboard : public platform::Keyboard {
 public:
  explicit ScriptedKeyboard(FakeClock& clock) : clock_(clock) {}
  // Key bytes that become available at `at` (DOS form: 0 then scan code for extended keys).
  void type(Nanos at, std::string_view bytes);
  void key(Nanos at, std::uint16_t code);  // a getkey() code: < 256 one byte, else 0 + scan
  std::optional<Nanos> next_key() const;
  bool has_byte() override;
  std::uint8_t take_byte() override;
  std::size_t waiting() const { return keys_.size(); }

 private:
  FakeClock& clock_;
  std::deque<Timed<std::uint8_t>> keys_;
};

class MemoryFiles : public platform::Files {
 public:
  std::unique_ptr<platform::ByteSink> open(std::string_view name, std::string_view mode) override;

  std::map<std::string, std::string> files;  // name -> bytes written out so far
  std::map<std::string, bool> refuse;        // names whose open fails
  std::optional<std::size_t> disk_space;     // bytes; writes beyond it fail
  int opens = 0;
  int closes = 0;
};

class FakeShell : public platform::Shell {
 public:
  explicit FakeShell(FakeClock& clock) : clock_(clock) {}
  int run(std::string_view command, const std::function<void()>& keep_going) override;

  Nanos duration = 1 * sec;  // how long the child runs, in emulated time
  Nanos poll = 1 * ms;       // how often keep_going is called meanwhile
  std::vector<std::string> commands;
  int status = 0;

 private:
  FakeClock& clock_;
};

class FakePrinterPort : public platform::PrinterPort {
 public:
  std::uint8_t status() override;
  // Status values that take effect at a time: the latest one whose time has come holds.
  void set(Nanos at, std::uint8_t value);
  explicit FakePrinterPort(FakeClock& clock) : clock_(clock) {}
  int reads = 0;

 private:
  FakeClock& clock_;
  std::vector<Timed<std::uint8_t>> script_{{0, 0x90}};
};

class FakeHostLoop : public platform::HostLoop {
 public:
  FakeHostLoop(FakeClock& clock, ScriptedKeyboard& keys, ScriptedLink& link)
      : clock_(clock), keys_(keys), link_(link) {}
  void pump() override;                 // checks the time limit
  bool input_waiting() override;        // a scripted byte has arrived and waits
  // With reports_reads, the scripted bytes that have arrived count as read by the host
  // (they are back-dated), and the last read's size is read_size; else neither is known.
  std::size_t input_held() override;
  std::size_t last_read() override { return reports_reads ? read_size : 0; }
  bool reports_reads = false;
  std::size_t read_size = 64;
  // Jumps to the next scripted event or the deadline, at most longest_sleep (the
  // fake's own bound: a script with nothing left still moves on); without `link_wakes`, arrivals on the link
  // do not end the wait (the kernel gathers them), as in the terminal's host loop.
  void idle(Nanos deadline, bool link_wakes) override;
  void pace(Nanos deadline) override;   // jumps to the deadline
  int idles = 0;
  int pumps = 0;
  Nanos longest_sleep = 500 * ms;
  Nanos idle_lateness = 0;  // each wake-up comes this much after its deadline
  // The last idle: when it began, the deadline it was given, and whether it gathered a
  // batch (the link's input did not end it).
  Nanos last_idle_at = -1;
  Nanos last_deadline = -1;
  bool last_flowing = false;

 private:
  FakeClock& clock_;
  ScriptedKeyboard& keys_;
  ScriptedLink& link_;
};

// Everything above, wired and bound. Construct one per test; only one may exist at a time.
struct TestPcOptions {
  bool printer = false;
  std::uint32_t baud_base = 115200;
  platform::Pace pace = platform::Pace::line;
};

class TestPc {
 public:
  explicit TestPc(TestPcOptions options = {});
  ~TestPc();

  FakeClock clock;
  ScriptedLink link{clock};
  CapturedConsole console;
  ScriptedKeyboard keyboard{clock};
  MemoryFiles files;
  FakeShell shell{clock};
  FakePrinterPort printer{clock};
  FakeHostLoop loop{clock, keyboard, link};

  platform::Pc& pc() { return *pc_; }
  machine::Machine& machine();

 private:
  std::unique_ptr<platform::Pc> pc_;
  std::unique_ptr<platform::PcBinding> binding_;
};

// COM1 set up through the platform calls, as a program does it (the bound TestPc's).
// The divisor (115200 / rate) with 8N1: DLAB set for the latch, then cleared.
void program_com1_line(std::uint16_t divisor);
// That line, FIFOs on (trigger 1), the received-data interrupt with DTR, RTS and OUT2 on,
// `handler` at vector 0Ch and IRQ 4 unmasked: bytes from the link reach the handler.
void open_com1_receive(std::uint16_t divisor, void (*handler)());
// A program polling the keyboard (kbhit) for `d` of machine time on the bound TestPc.
void spin(TestPc& t, Nanos d);

}  // namespace com1vask::testing
