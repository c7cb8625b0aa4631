// A network serial port behind the UART: `rfc2217://HOST:PORT` (COM port control over
// Telnet) or `tcp://HOST:PORT` (raw bytes), one connected socket each. What travels on it
// is the WireProtocol's business; this class moves the bytes.
//
// Bytes to send are written without blocking; what the socket does not take waits, in
// order, and while a few KiB wait the link takes no more (can_send). The protocol's answers
// (negotiation) wait in the same queue; a server that lets it pass kSendLimit (it never
// reads what it asks for) or that negotiates without end is dropped. Received characters
// wait in the bounded queue of QueuedLink; while it is full the socket is not read, so the
// kernel and then TCP hold the rest (back-pressure, nothing dropped). A pump reads at most
// kReadPass bytes, whatever they decode to (Telnet commands decode to nothing), so the
// program always gets its turn. A reset from the server (seen within kResetCheck even while
// the received queue is full) or a failed send ends the sending at once; what the kernel
// had received ahead of it is still read, all of it, and only then is the link gone() and
// quiet, as it is when the connection closes; whoever holds it tells the user (the host
// loop, or the reconnecting link that makes it again).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/host/system/clock.h"
#include "platform/host/system/fd_io.h"
#include "platform/host/link/net/net_address.h"
#include "platform/host/link/queued_link.h"
#include "platform/host/link/net/wire_protocol.h"

namespace com1vask::host {

class NetLink final : public QueuedLink {
 public:
  static constexpr std::size_t send_capacity = 4096;
  static constexpr std::size_t kSendLimit = 4 * send_capacity;
  static constexpr std::size_t kReadPass = 4096;
  static constexpr platform::Nanos kResetCheck = 20'000'000;
  // How long a connect waits for each address.
  static constexpr std::chrono::milliseconds kConnectTimeout{3000};

  // The protocol for a new connection, starting from the PC's reset line.
  static std::unique_ptr<WireProtocol> protocol_for(NetScheme scheme, const std::string& port,
                                                    const LinkOptions& options);

  // `socket`: connected.
  NetLink(std::string port, UniqueFd socket, std::unique_ptr<WireProtocol> protocol);
  ~NetLink() override;

  void set_line(const machine::LineParams& params) override;
  void set_outputs(bool dtr, bool rts) override;
  void set_break(bool on) override;
  void send(std::uint8_t value) override;
  bool can_send() override {
    return !gone_.empty() || !ending_.empty() || out_.size() - out_head_ < send_capacity;
  }
  machine::ModemInputs inputs() override { return protocol_->inputs(); }
  void inputs_read() override {
    protocol_->inputs_read();
    take_protocol_output();
  }

  int fd() const override { return gone_.empty() ? socket_.get() : -1; }
  short wait_events() const override;
  void pump() override;
  std::string describe() const override { return port_; }
  machine::LineParams line_in_force() const override { return protocol_->line_in_force(); }
  std::string gone() const override { return gone_; }

 private:
  // Queues what the protocol made of a call, and passes on what it has to say.
  void take_protocol_output();
  // Sends what the socket takes now; 0, or the errno of a failed send.
  int flush();
  void write_out();
  void read_in();
  // A reset (or another error) the server's socket holds, though reading has not reached it.
  void check_reset();
  // The connection has failed (`why`): nothing more is sent, what the kernel holds is read.
  void ending(const std::string& why);
  void lost(const std::string& why);

  std::string port_;
  UniqueFd socket_;
  std::unique_ptr<WireProtocol> protocol_;
  std::string out_;  // to send, from out_head_ on
  std::size_t out_head_ = 0;
  std::string scratch_;  // what the protocol made of one call
  std::string ending_;  // why the connection failed, while what it held is still read
  bool ending_told_ = false;
  std::string gone_;
  SystemClock clock_;  // paces check_reset
  platform::Nanos reset_checked_ = 0;
};

}  // namespace com1vask::host
