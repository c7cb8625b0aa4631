// The keyboard: the terminal's input decoded (key_decoder.h) into a queue of DOS key bytes.
// The queue is bounded: once it holds kQueueLimit bytes the input is left unread (a pipe or a
// paste then waits in the kernel) until the program has taken some.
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

  // `cp932_keys`: typed UTF-8 is sent as code page 932 (key_decoder.h).
  TerminalKeyboard(int fd, platform::Clock& clock, bool cp932_keys = false);

  // A lone ESC whose timeout has passed is settled here, so it arrives without more input.
  bool has_byte() override;
  std::uint8_t take_byte() override;

  // Reads what the terminal has, without blocking (the terminal is in raw mode with
  // VMIN 0, and a poll comes first for other kinds of input).
  void read_input();
  // Key bytes that arrive as if typed (the end of the run asks for ESC this way).
  void inject(std::string_view key_bytes);
  // Off while a child process owns the terminal: its input is left to the child.
  void set_reading(bool on) { reading_ = on; }
  bool reading() const { return reading_; }
  // The input has ended: end of file or the terminal hung up.
  bool ended() const { return ended_; }
  // Key bytes read and not yet taken by the program.
  bool has_queued() const { return !queue_.empty(); }
  // Worth waiting on fd(): reading, not ended, and room in the queue.
  bool wants_input() const { return reading_ && !ended_ && queue_.size() < kQueueLimit; }
  int fd() const { return fd_; }
  // When a pending lone ESC settles, if one waits.
  std::optional<platform::Nanos> deadline() const { return decoder_.deadline(); }

 private:
  int fd_;
  platform::Clock& clock_;
  KeyDecoder decoder_;
  std::string decoded_;
  std::deque<std::uint8_t> queue_;
  bool reading_ = true;
  bool ended_ = false;
};

}  // namespace com1vask::host
