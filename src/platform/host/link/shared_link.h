// The link the UART sees when --socket or --vt-keys is on: the port's own link with the
// shared socket's clients, and the keys that go to the device itself (send_typed), joined
// to its transmit line.
//
// Received bytes reach the clients through the port's tap (HostLink::set_tap), as they are
// read; this class merges what the clients write into the bytes the UART sends. Each
// is a whole character handed to the port's link (never inside one the UART is sending),
// paced like a wire: one character time each at the line in force, the UART's own
// characters counted too, so together they never go faster than the line. Clients are read
// only while the link can take more (can_send) and the line has room: a client that writes
// faster waits in its socket, and nothing it wrote is dropped. While the port is away
// (reconnecting) or gone, the clients wait.
//
// To batch the work, characters are handed over up to kAhead before their time on the
// wire; a late wake-up is made up for within kSlack.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/host/link/host_link.h"
#include "platform/host/link/shared_socket.h"

namespace com1vask::host {

// One character time of `line` (start, data, parity and stop bits), in nanoseconds.
platform::Nanos character_ns(const machine::LineParams& line);

class SharedLink final : public HostLink {
 public:
  static constexpr platform::Nanos kAhead = 2'000'000;
  static constexpr platform::Nanos kSlack = 2'000'000;

  // Typed bytes held for the line at most; more are dropped (and told).
  static constexpr std::size_t kTypedLimit = 4096;

  // `socket`: null without --socket.
  SharedLink(std::unique_ptr<HostLink> port, SharedSocket* socket, platform::Clock& clock);

  // Bytes for the device that the program does not see (--vt-keys): sent ahead of the
  // clients', the same way. While the port is away they are dropped, as typed keys are.
  void send_typed(std::string_view bytes);
  // Bytes of send_typed wait to be handed to the port.
  bool holds_typed() const { return typed_head_ < typed_.size(); }

  void set_line(const machine::LineParams& params) override { port_->set_line(params); }
  void set_outputs(bool dtr, bool rts) override { port_->set_outputs(dtr, rts); }
  void set_break(bool on) override { port_->set_break(on); }
  void set_tap(WireTap* tap) override { port_->set_tap(tap); }
  void send(std::uint8_t value) override;
  bool can_send() override { return port_->can_send(); }
  std::optional<machine::RxChar> receive() override { return port_->receive(); }
  std::size_t receive_into(machine::RxChar* out, std::size_t max) override { return port_->receive_into(out, max); }
  machine::ModemInputs inputs() override { return port_->inputs(); }

  int fd() const override { return port_->fd(); }
  std::uint64_t fd_epoch() const override { return port_->fd_epoch(); }
  short wait_events() const override { return port_->wait_events(); }
  void pump() override;
  bool receive_waiting() const override { return port_->receive_waiting(); }
  std::size_t receive_held() const override { return port_->receive_held(); }
  // Without a socket (--vt-keys alone) the port's own answer while no typed byte waits, so a
  // pump just after a drained read costs no read; with one, never: its pump also takes new
  // clients and what they write.
  bool last_read_drained() const override {
    return socket_ == nullptr && !holds_typed() && port_->last_read_drained();
  }
  std::string describe() const override { return port_->describe(); }
  machine::LineParams line_in_force() const override { return port_->line_in_force(); }
  std::string take_notice() override;
  std::string gone() const override { return port_->gone(); }
  bool connected() const override { return port_->connected(); }
  platform::Nanos wake_at() const override;

  // The run is ending: what clients wrote and was read still goes out, nothing more is read.
  void stop_input();

 private:
  // Whether the port takes a character from the clients now.
  bool port_ready();
  // Hands typed and clients' characters to the port while the line has room; true when any
  // went.
  bool feed(platform::Nanos now);
  // The next character to hand over: typed first, then read from the clients as far as
  // `room`; false when none waits.
  bool next_character(std::size_t room, char& c);
  // Room on the wire: wire_free_ no earlier than kSlack ago.
  void catch_up(platform::Nanos now) { wire_free_ = std::max(wire_free_, now - kSlack); }

  std::unique_ptr<HostLink> port_;
  SharedSocket* socket_;
  platform::Clock& clock_;
  std::string typed_;  // from send_typed, not yet handed to the port, from typed_head_ on
  std::size_t typed_head_ = 0;
  bool typed_dropped_ = false;  // to be told
  bool typed_new_ = false;  // typed since the last feed: the host pumps at once (wake_at)
  std::string held_;  // read from clients, not yet handed to the port, from held_head_ on
  std::size_t held_head_ = 0;
  platform::Nanos wire_free_ = 0;  // when the line has sent every character handed over
  platform::Nanos next_feed_ = -1;  // when the line has room again while clients wait for it
  bool input_ = true;
};

}  // namespace com1vask::host
