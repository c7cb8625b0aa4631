// The keyboard the program reads: the start-up choices' keys first, then the terminal's.
//
// Start-up choices are made with the program's own keys: their key bytes come first, as if
// the user had pressed them before anything else, so the program's own state, notices and
// settings line follow as they do for a key.
//
// --vt-keys: the keys that go to the device past the program (key_decoder.h) keep their
// place among the typed keys. Each waits until the program has taken every key byte typed
// before it, asks for the next one and the UART has sent all it was given; and the keys
// typed after it wait (the program sees none) until the link has taken its bytes. So the
// device gets everything in the order it was typed. A typed ESC never waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/host/options.h"
#include "platform/host/terminal/keyboard.h"
#include "platform/services.h"

namespace com1vask::host {

// The DOS key bytes of the choices in `o`: F5 once per step down to start_speed, then F3
// (--newline crlf), F9 (--echo), F2 (--hex) and F12 (--log).
std::string start_key_bytes(const HostOptions& o);

// What the message line says once at start when the settings line's 38400 is another rate
// on the wire; empty when it is 38400.
std::string start_rate_notice(const machine::RateTable& rates);

class ProgramKeys final : public platform::Keyboard {
 public:
  static constexpr std::size_t kDeviceKeysLimit = 1024;  // keys waiting their turn

  // Where device keys go, and what their turn waits for.
  struct DeviceLine {
    std::function<void(std::string_view)> send;  // hands a key's bytes to the link
    std::function<bool()> uart_idle;             // the UART has sent all the program gave it
    std::function<bool()> holding;               // the link still holds device keys' bytes
  };

  ProgramKeys(TerminalKeyboard& keys, std::string first) : keys_(keys), first_(std::move(first)) {}

  bool has_byte() override;
  std::uint8_t take_byte() override;
  // A device key's turn has come since the program last looked (the link took the bytes
  // before it, or the UART finished): it goes at the program's next look. True once per
  // look.
  bool look_due() override;

  // --vt-keys: where a device key goes in its turn.
  void set_device_line(DeviceLine line) {
    line_ = std::move(line);
    quiet_ = nullptr;  // every look orders the device keys
  }
  // A device key, typed after `keys_before` key bytes of the terminal's (key_decoder.h).
  void device_key(std::string_view bytes, std::uint64_t keys_before);

  // The program has taken the start-up keys and asked for the user's: its start is done.
  bool started() const { return asked_; }
  // Why keys were dropped, once; empty when none were.
  std::string take_notice();

 private:
  // Hands the device keys whose turn has come to the line; true while one's turn has come
  // and it still waits, or the link holds its bytes: the keys after it wait too.
  bool device_keys_first();

  TerminalKeyboard& keys_;
  std::string first_;
  std::size_t next_ = 0;
  bool asked_ = false;
  DeviceLine line_;
  std::deque<std::pair<std::string, std::uint64_t>> device_;
  std::uint64_t taken_ = 0;  // key bytes the program took from the terminal
  bool dropped_ = false;
  bool looked_ = false;  // has_byte was asked since look_due last said yes
};

}  // namespace com1vask::host
