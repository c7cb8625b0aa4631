// What every host link shares: the bounded queue of received characters that the UART takes
// from (receive(), a ring inside the link: no allocation per read), the tap that hands each of them to the wire capture and the shared
// socket as it is read, and the notice for the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/host/link/host_link.h"
#include "platform/host/link/rx_ring.h"
#include "platform/host/link/wire_tap.h"
#include "platform/host/text/notice_text.h"

namespace com1vask::host {

class QueuedLink : public HostLink {
 public:
  // Characters held for the UART at most; a link reads no more than there is room for.
  static constexpr std::size_t receive_capacity = RxRing::capacity;

  std::optional<machine::RxChar> receive() final;
  std::size_t receive_into(machine::RxChar* out, std::size_t max) final { return received_.take_into(out, max); }
  std::string take_notice() final;
  bool receive_waiting() const final { return !received_.empty(); }
  std::size_t receive_held() const override { return received_.size(); }
  void set_tap(WireTap* tap) final { capture_ = tap; }

 protected:
  // Room left in the received queue. A read of n bytes may complete up to n + 2 characters
  // (a mark split across reads), so readers ask for room() - 2 bytes at most.
  std::size_t room() const {
    return received_.room();
  }
  std::size_t read_room() const { return room() > 2 ? room() - 2 : 0; }
  void push_received(machine::RxChar c) {
    received_.push_back(c);
    if (capture_ != nullptr) tap(c);
  }
  // Bytes read from a line without error marks, each a clean character.
  void push_clean(const char* bytes, std::size_t count) {
    const std::size_t from = received_.size();
    received_.append_clean(reinterpret_cast<const std::uint8_t*>(bytes), count);
    tap_from(from);
  }
  // For a reader that appends to received_ itself: hands the characters from index `from`
  // on to the capture.
  void tap_from(std::size_t from) {
    if (capture_ == nullptr) return;
    for (std::size_t i = from; i < received_.size(); ++i) tap(received_[i]);
  }
  // Adds to the notice the user will see, "; " between texts.
  void notice(const std::string& text) { notice_.add(text); }

  RxRing received_;

 private:
  // A break is no byte on the wire: it is not captured.
  void tap(machine::RxChar c) {
    if ((c.errors & machine::rx_error::brk) == 0) capture_->add(c.value);
  }

  WireTap* capture_ = nullptr;
  NoticeText notice_;
};

}  // namespace com1vask::host
