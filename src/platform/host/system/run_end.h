// The end of a run, in one place: what asks for it, how the program is brought to its own
// ESC, and when the host stops waiting for the program to get there.
//
// What asks for it: a signal (signals.h sets the flag), an ESC typed at the terminal, the
// end of the terminal's input (end of file, a hang-up). How it ends:
//   - the program reads ESC in its key loop and ends as a user's ESC ends it. A typed ESC
//     takes its turn behind the keys typed before it, which the program sends first; a
//     signal's ESC goes in front of the keys not taken, which are discarded, as a terminal's
//     interrupt key discards type-ahead; at the end of input the ESC comes after every key
//     read, so piped keys are all sent first;
//   - if the program takes no key for kGrace while a typed ESC waits (after a signal: kGrace
//     after the signal; at the end of input: kInputGrace after the program took the last key
//     before it), it is held in a wait that reads no keys: a send to a port that takes
//     nothing, a printer pause. The keys ahead are then dropped: the next pump or wait
//     throws RunEnded out of the program, once, and the start-up ends the process normally
//     after closing the streams.
//     An ESC the program took itself (a printer prompt answers ESC with its own question)
//     ends that grace: the program goes on by its own rules. While a child shell has the
//     terminal the grace waits for it; a signal hangs the child up.
//   - a terminal that takes no output holds a write up until an end has been asked and the
//     write has been held for kGrace; then what is left is dropped.
// The platform never pumps inside an interrupt handler, so the throw never leaves through
// one.
#pragma once

#include <cstdint>

#include "platform/services.h"

namespace com1vask::host {

struct RunEnded {
  int signal = 0;  // the signal that asked for the end, 0 for ESC or the end of input
};

class RunEnd {
 public:
  static constexpr platform::Nanos kGrace = 500'000'000;
  static constexpr platform::Nanos kInputGrace = 2'000'000'000;

  // The keyboard's state, as the host loop reads it after every pump and wait.
  struct Keys {
    bool ended = false;           // the terminal's input has ended
    bool queued = false;          // keys read and not yet taken by the program
    bool escape_waiting = false;  // an ESC put in front of them is not taken yet
    bool reading = true;          // false while a child process has the terminal
    std::uint64_t taken = 0;      // keys the program has taken so far
  };
  // An ESC the keyboard is to get now: in front of the keys (discarding them), after them.
  enum class Escape { none, first, last };

  // The signal that asked for the end, or 0.
  int signal() const;
  // Once per cause: the ESC a signal or the end of input asks for.
  Escape escape_due(const Keys& keys);
  // After every pump and wait: throws RunEnded once a grace is over.
  void check(platform::Nanos now, const Keys& keys);
  // When the grace that runs ends (check then throws), for the host's sleep; never when none
  // runs, or while a child has the terminal (the grace waits for it).
  platform::Nanos next_due() const;
  // For a write to the terminal held up since `blocked_since`: whether to give it up.
  bool drop_output(platform::Nanos blocked_since, platform::Nanos now) const;
  // For the child shell: whether to hang it up, as a session's end does.
  bool hang_up() const { return signal() != 0; }

 private:
  bool signal_escape_ = false;  // the signal's ESC is in the keyboard
  bool input_escape_ = false;   // the end of input's ESC is in the keyboard
  platform::Nanos signal_since_ = -1;
  platform::Nanos escape_since_ = -1;  // an ESC waits, and no key was taken, since then
  std::uint64_t taken_seen_ = 0;
  platform::Nanos input_since_ = -1;   // the keys before the end of input all taken since then
  bool left_ = false;                  // RunEnded was thrown
  bool reading_ = true;                // the keys' reading at the last check
};

}  // namespace com1vask::host
