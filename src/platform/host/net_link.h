// A network serial port behind the UART: `rfc2217://HOST:PORT` (COM port control over
// Telnet) or `tcp://HOST:PORT` (raw bytes), one connected socket each. What travels on it
// is the WireProtocol's business; this class moves the bytes.
//
// Bytes to send are written without blocking; what the socket does not take waits, in
// order. Received characters wait in a queue of kReceiveLimit; while it is full the socket
// is not read, so the kernel and then TCP hold the rest (back-pressure, nothing dropped).
// The connection closing or failing gives one notice (or, when reconnecting, only gone())
// and the link goes quiet.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "platform/host/host_link.h"
#include "platform/host/net_address.h"
#include "platform/host/socket_connect.h"
#include "platform/host/tty_link.h"
#include "platform/host/window_title.h"
#include "platform/host/wire_protocol.h"

namespace com1vask::host {

class NetLink final : public HostLink, public LineInForce {
 public:
  static constexpr std::size_t kReceiveLimit = 4096;
  // How long a start-up connect waits for each address.
  static constexpr std::chrono::milliseconds kConnectTimeout{3000};

  // The protocol for a new connection to `address`, starting from the PC's reset line.
  static std::unique_ptr<WireProtocol> protocol_for(NetScheme scheme, const std::string& port,
                                                    const LinkOptions& options);

  NetLink(std::string port, UniqueFd socket, std::unique_ptr<WireProtocol> protocol, bool reconnect);
  ~NetLink() override;

  void set_line(const machine::LineParams& params) override;
  void set_outputs(bool dtr, bool rts) override;
  void set_break(bool on) override;
  void send(std::uint8_t value) override;
  std::optional<machine::RxChar> receive() override;
  machine::ModemInputs inputs() override { return protocol_->inputs(); }

  int fd() const override;
  void pump() override;
  std::string describe() const override { return port_; }
  std::string take_notice() override;
  std::string gone() const override { return gone_; }
  short events() const override { return out_head_ == out_.size() ? POLLIN : POLLIN | POLLOUT; }
  machine::LineParams line_in_force() const override { return protocol_->line_in_force(); }

 private:
  void queue(const std::string& bytes);
  // Sends what the socket takes now; 0, or the errno of a failed send.
  int flush();
  void write_out();
  void read_in();
  void lost(const std::string& why);

  std::string port_;
  UniqueFd socket_;
  std::unique_ptr<WireProtocol> protocol_;
  bool reconnect_;
  std::string out_;  // to send, from out_head_ on
  std::size_t out_head_ = 0;
  std::string scratch_;  // what the protocol made of one call, before it is queued
  std::deque<machine::RxChar> received_;
  std::string gone_;
  std::string notice_;
};

}  // namespace com1vask::host
