// Where the links hand every byte they receive, as they read it: the wire capture
// (--capture) and the shared socket (--socket). A break is no byte and never comes here.
#pragma once

#include <cstdint>

namespace com1vask::host {

class WireTap {
 public:
  virtual ~WireTap() = default;
  virtual void add(std::uint8_t byte) = 0;
};

// Two taps on one link, either of them absent.
class WireTaps final : public WireTap {
 public:
  WireTaps(WireTap* first, WireTap* second) : first_(first), second_(second) {}
  // The one tap a link needs: null when there is none.
  WireTap* tap() { return first_ && second_ ? this : first_ ? first_ : second_; }
  void add(std::uint8_t byte) override {
    if (first_ != nullptr) first_->add(byte);
    if (second_ != nullptr) second_->add(byte);
  }

 private:
  WireTap* first_;
  WireTap* second_;
};

}  // namespace com1vask::host
