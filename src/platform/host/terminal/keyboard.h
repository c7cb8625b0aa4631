// The keyboard: the terminal's input decoded (key_decoder.h) into a queue of DOS key bytes.
// The queue is bounded: once it holds kQueueLimit bytes the input is left unread (a pipe then
// waits in the kernel) until the program has taken some. A terminal is read on up to
// kTypeAheadLimit, so that an ESC typed behind a long paste is seen.
//
// An ESC typed at a terminal takes its turn: the keys typed before it go first, as the
// program takes them, then the ESC (escape_waiting until the program has taken it). Only
// when the program stops taking keys (a port that takes nothing, a printer pause) does the
// run's end drop them (run_end.h). escape_first() puts an ESC in front of the keys not
// taken, which are discarded, as a terminal's interrupt key discards type-ahead (a signal
// ends the run so). Piped input is no typing: its ESC is a key like the others.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/terminal/key_decoder.h"
#include "platform/services.h"

namespace com1vask::host {

class TerminalKeyboard final : public platform::Keyboard {
 public:
  static constexpr std::size_t kQueueLimit = 4096;
  static constexpr std::size_t kTypeAheadLimit = 1024 * 1024;

  // `cp932_keys`: typed UTF-8 is sent as code page 932 (key_decoder.h). `device_keys`: the
  // sink of --vt-keys (key_decoder.h). Whether `fd` is a terminal (typed keys) or not
  // (piped keys) is asked of the descriptor.
  TerminalKeyboard(int fd, platform::Clock& clock, bool cp932_keys = false,
                   KeyDecoder::DeviceKeys device_keys = nullptr);
  TerminalKeyboard(const TerminalKeyboard&) = delete;  // quiet_look() points into it
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

  // A lone ESC whose timeout has passed is settled here, so it arrives without more input.
  bool has_byte() override;
  std::uint8_t take_byte() override;

  // Reads what the terminal has, without blocking (the terminal is in raw mode with
  // VMIN 0, and a poll comes first for other kinds of input).
  void read_input();
  // Key bytes that arrive after the keys queued (the end of input asks for ESC this way).
  void inject(std::string_view key_bytes);
  // An ESC in front of the keys not taken yet, which are discarded, as a typed one.
  void escape_first();
  // A typed ESC (or escape_first's) is not taken yet.
  bool escape_waiting() const { return escape_ahead_ >= 0; }
  // Key bytes the program has taken so far: while it takes them, a typed ESC waits.
  std::uint64_t taken() const { return taken_; }
  // Off while a child process owns the terminal: its input is left to the child.
  void set_reading(bool on) { reading_ = on; }
  bool reading() const { return reading_; }
  // The input has ended: end of file or the terminal hung up.
  bool ended() const { return ended_; }
  // Key bytes read and not yet taken by the program.
  bool has_queued() const { return !queue_.empty(); }
  // Worth waiting on fd(): reading, not ended, and room in the queue.
  bool wants_input() const {
    return reading_ && !ended_ && queue_.size() < (terminal_ ? kTypeAheadLimit : kQueueLimit);
  }
  int fd() const { return fd_; }
  // When a pending lone ESC settles, if one waits.
  std::optional<platform::Nanos> deadline() const { return decoder_.deadline(); }

 private:
  int fd_;
  platform::Clock& clock_;
  // Queues what the decoder gave in decoded_; a typed ESC among it discards what is ahead.
  void queue_decoded();
  // quiet_look()'s answer, kept after every change of the queue or the decoder: nothing
  // queued and no unfinished sequence to settle.
  void settle_quiet() { empty_ = queue_.empty() && !decoder_.unfinished(); }
  bool empty_ = true;
  // A key sequence left unfinished settles by its time: kept out of has_byte, which the
  // program calls at every pass of its loop.
  [[gnu::cold, gnu::noinline]] void expire_unfinished();
  void discard_ahead();

  KeyDecoder decoder_;
  std::string decoded_;
  std::deque<std::uint8_t> queue_;
  bool terminal_;
  bool reading_ = true;
  bool ended_ = false;
  bool decoded_scan_ = false;  // the next decoded byte is an extended key's scan code
  bool taken_lead_ = false;    // the program took the 0 of an extended key, not its scan code
  long escape_ahead_ = -1;     // keys in front of the waiting ESC, -1: none waits
  std::uint64_t taken_ = 0;
};

}  // namespace com1vask::host
