// Shared by the driver and terminal tests: a TestPc, a way to let the emulated PC run until
// something holds, the program's start-up text, and a run of the whole program with a
// scripted keyboard and link.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "com1/com1.h"
#include "platform/machine/machine.h"
#include "platform/platform.h"
#include "support/console_model.h"
#include "support/program_data.h"
#include "support/test_pc.h"
#include "terminal/terminal.h"

namespace com1vask::testing::program {

// The key codes (kEsc, kF1, ...) and the texts, as every layer of tests knows them.
using namespace data;

inline const std::string kNormal = "\x1b[0;40;37m";
inline const std::string kYellow = "\x1b[0;40;33;1m";

inline const std::string kTitle = "\x1b[2J" + std::string(data::kTitle) + "\r\n";

// The settings line as the console receives it ("\n" as CR LF).
inline std::string settings_line(std::string_view speed, std::string_view data,
                                 std::string_view parity, std::string_view stop,
                                 std::string_view echo) {
  return kYellow + "\r\n" + data::settings_text(speed, data, parity, stop, echo) + "\r\n" + kNormal;
}

inline const std::string kStart = kTitle + settings_line("38400bps", "8bit", "NONE", "1bit", "OFF");

// A yellow switch notice: "\e[0;40;33;1m\n<text>\n\e[0;40;37m" on the console.
inline std::string notice(std::string_view text) {
  return kYellow + "\r\n" + std::string(text) + "\r\n" + kNormal;
}

using Screen = ConsoleModel;

class ProgramTest : public ::testing::Test {
 protected:
  explicit ProgramTest(TestPcOptions options = {}) : pc_(options) {}

  machine::Machine& m() { return pc_.machine(); }

  // Lets the PC run (through a platform entry that touches no device) until `done` holds.
  void run_until(const std::function<bool()>& done) {
    while (!done()) com1vask::kbhit();
  }
  // Lets `span` of emulated time pass with the program polling.
  void run_for(Nanos span) {
    Nanos end = pc_.clock.peek() + span;
    run_until([&] { return pc_.clock.peek() >= end; });
  }

  // Opens the driver at 38400 8N1 as the terminal does, then starts the trace afresh.
  void open_driver() {
    com1open();
    com1set(0, 3, 0, 0);
    trace_from_here();
  }
  void trace_from_here() {
    m().trace().enable(true);
    m().trace().clear();
  }
  std::vector<std::string> trace() { return m().trace().lines(); }

  // Received bytes, arriving now.
  void arrive(std::string_view bytes) { pc_.link.arrive(pc_.clock.peek(), bytes); }
  // Waits until every scripted byte has left the link and reached the ring.
  void deliver(std::string_view bytes) {
    unsigned char* start = Com1R_wp;
    arrive(bytes);
    std::size_t want = bytes.size();
    run_until([&] {
      long n = Com1R_wp - start;
      if (n < 0) n += COM1R_SLOTS;
      return static_cast<std::size_t>(n) == want;
    });
  }
  // Every byte waiting in the ring, taken with com1getc.
  std::string drain_ring() {
    std::string got;
    while (Com1stat.Rchr_Ready) got += static_cast<char>(com1getc());
    return got;
  }

  // Runs the whole program with `args` after its name, then ends the process's streams as the
  // host start-up does; the keyboard script must end in ESC.
  int run(std::vector<std::string> args = {}) {
    std::vector<char*> argv;
    std::string name = "com1vask";
    argv.push_back(name.data());
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = com1vask::main(static_cast<int>(argv.size() - 1), argv.data());
    // The end of the process writes out and closes what the program left open (the printer).
    pc_.pc().close_streams();
    return status;
  }
  void key(Nanos at, std::uint16_t code) { pc_.keyboard.key(at, code); }
  // The console bytes after the start-up text (which must have been written first).
  std::string after_start() {
    const std::string& out = pc_.console.out;
    EXPECT_EQ(out.substr(0, kStart.size()), kStart);
    return out.size() >= kStart.size() ? out.substr(kStart.size()) : std::string();
  }
  std::uint16_t stat_word() const {
    std::uint16_t w;
    static_assert(sizeof w == sizeof Com1stat);
    std::memcpy(&w, &Com1stat, sizeof w);
    return w;
  }

  TestPc pc_;
};

}  // namespace com1vask::testing::program
