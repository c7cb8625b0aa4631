// Start-up choices made with the program's own keys: the keyboard the program reads gives
// their key bytes first, as if the user had pressed them before anything else, so the
// program's own state, notices and settings line follow as they do for a key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host/options.h"
#include "platform/services.h"

namespace com1vask::host {

// The DOS key bytes of the choices in `o`: F5 once per step down to start_speed, then F3
// (--newline crlf), F9 (--echo), F2 (--hex) and F12 (--log).
std::string start_key_bytes(const HostOptions& o);

// What the message line says once at start when the settings line's 38400 is another rate
// on the wire; empty when it is 38400.
std::string start_rate_notice(const machine::RateTable& rates);

class StartKeys final : public platform::Keyboard {
 public:
  StartKeys(platform::Keyboard& keys, std::string first) : keys_(keys), first_(std::move(first)) {}

  bool has_byte() override {
    if (next_ < first_.size()) return true;
    asked_ = true;
    return keys_.has_byte();
  }
  std::uint8_t take_byte() override {
    if (next_ < first_.size()) return static_cast<std::uint8_t>(first_[next_++]);
    return keys_.take_byte();
  }
  // The program has taken the start-up keys and asked for the user's: its start is done.
  bool started() const { return asked_; }

 private:
  platform::Keyboard& keys_;
  std::string first_;
  std::size_t next_ = 0;
  bool asked_ = false;
};

}  // namespace com1vask::host
