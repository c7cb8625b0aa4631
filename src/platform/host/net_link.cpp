/*
 * Carries a UART's characters and line changes over one connected socket without blocking. A
 * setter has the protocol write its bytes into scratch_, and queue() moves them to out_, where
 * they wait for pump(). pump() also reads the socket; the protocol turns those bytes into
 * characters for receive() and may add replies to out_. A non-empty gone_ is both the reason for a
 * lost connection and the flag that stops further traffic.
 */
#include "platform/host/net_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/host/com_port_protocol.h"
#include "platform/host/rate_map.h"

namespace com1vask::host {

std::unique_ptr<WireProtocol> NetLink::protocol_for(NetScheme scheme, const std::string& port,
                                                    const LinkOptions& options) {
  machine::LineParams reset;
  // The default divisor becomes a rate through the configured base, so both protocols start from
  // the same reset speed.
  reset.bits_per_second = real_rate(options.baud_base, reset.divisor);
  if (scheme == NetScheme::rfc2217) return std::make_unique<ComPortProtocol>(port, reset);
  return std::make_unique<RawProtocol>(port, reset);
}

NetLink::NetLink(std::string port, UniqueFd socket, std::unique_ptr<WireProtocol> protocol, bool reconnect)
    : port_(std::move(port)), socket_(std::move(socket)), protocol_(std::move(protocol)), reconnect_(reconnect) {
  // The protocol's opening bytes go ahead of anything the program sends. A failed send here
  // already sets gone_, so a new link can start out dead.
  protocol_->connected(scratch_);
  queue(scratch_);
  write_out();
}

NetLink::~NetLink() {
  // One last try for what waits to be sent; never a blocking wait at exit.
  if (gone_.empty()) flush();
}

int NetLink::flush() {
  while (out_head_ < out_.size()) {
    // MSG_NOSIGNAL: a closed connection is an error to report, not a SIGPIPE.
    const ssize_t n = ::send(socket_.get(), out_.data() + out_head_, out_.size() - out_head_,
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return errno;
    }
    out_head_ += static_cast<std::size_t>(n);
  }
  if (out_head_ == out_.size()) {
    out_.clear();
    out_head_ = 0;
  } else if (out_head_ > 65536) {
    // Sent bytes are cut off only past 64 KiB, not after each partial send: with 100000 queued and
    // 70000 sent, 30000 move to the front and the head returns to 0.
    out_.erase(0, out_head_);
    out_head_ = 0;
  }
  return 0;
}

int NetLink::fd() const {
  if (!gone_.empty()) return -1;
  // Full: nothing to wait for from the socket until the UART has taken some.
  if (received_.size() >= kReceiveLimit && out_head_ == out_.size()) return -1;
  return socket_.get();
}

void NetLink::queue(const std::string& bytes) {
  // Callers pass scratch_ itself, so the append must come before the clear.
  if (gone_.empty()) out_ += bytes;
  scratch_.clear();
}

void NetLink::set_line(const machine::LineParams& params) {
  protocol_->set_line(params, scratch_);
  queue(scratch_);
}

void NetLink::set_outputs(bool dtr, bool rts) {
  protocol_->set_outputs(dtr, rts, scratch_);
  queue(scratch_);
}

void NetLink::set_break(bool on) {
  protocol_->set_break(on, scratch_);
  queue(scratch_);
}

void NetLink::send(std::uint8_t value) {
  if (!gone_.empty()) return;
  protocol_->send(value, scratch_);
  queue(scratch_);
}

std::optional<machine::RxChar> NetLink::receive() {
  if (received_.empty()) return std::nullopt;
  const machine::RxChar c = received_.front();
  received_.pop_front();
  return c;
}

std::string NetLink::take_notice() {
  std::string text = protocol_->take_notice();
  if (!notice_.empty()) text = text.empty() ? std::exchange(notice_, {}) : text + "; " + std::exchange(notice_, {});
  return text;
}

void NetLink::lost(const std::string& why) {
  if (!gone_.empty()) return;
  // The first reason stays. It must not be empty, since an empty gone_ means the link is up.
  gone_ = why;
  if (!reconnect_) notice_ = port_ + ": " + why + "; the port is closed";
}

void NetLink::pump() {
  if (!gone_.empty()) return;
  write_out();
  read_in();
  // Answers to what was read (negotiation) go out in the same pump.
  if (gone_.empty() && out_head_ < out_.size()) write_out();
}

void NetLink::write_out() {
  if (int e = flush(); e != 0)
    lost(e == EPIPE || e == ECONNRESET ? "connection closed" : std::string("cannot send: ") + std::strerror(e));
}

void NetLink::read_in() {
  char buffer[4096];
  while (gone_.empty() && received_.size() < kReceiveLimit) {
    // With 4000 characters waiting, at most 96 bytes are asked for.
    const std::size_t room = std::min(sizeof buffer, kReceiveLimit - received_.size());
    const ssize_t n = ::recv(socket_.get(), buffer, room, MSG_DONTWAIT);
    if (n > 0) {
      protocol_->received(std::string_view(buffer, static_cast<std::size_t>(n)), received_, scratch_);
      queue(scratch_);
      // A short read means the socket is drained for now, which saves one more call.
      if (static_cast<std::size_t>(n) < room) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // Zero is the peer's orderly close and does not set errno, so it is tested first.
    lost(n == 0 || errno == ECONNRESET ? "connection closed" : std::string("cannot receive: ") + std::strerror(errno));
  }
}

}  // namespace com1vask::host
