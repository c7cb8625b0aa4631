#include "platform/host/link/net/net_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/host/link/net/com_port_protocol.h"

namespace com1vask::host {

namespace {

std::string receive_error(int error) {
  if (error == ECONNRESET) return "connection reset by the server";
  return std::string("cannot receive: ") + std::strerror(error);
}

}  // namespace

std::unique_ptr<WireProtocol> NetLink::protocol_for(NetScheme scheme, const std::string& port,
                                                    const LinkOptions& options) {
  const machine::LineParams reset = machine::reset_line(options.rates);
  if (scheme == NetScheme::rfc2217) return std::make_unique<ComPortProtocol>(port, reset);
  return std::make_unique<RawProtocol>(port, reset);
}

NetLink::NetLink(std::string port, UniqueFd socket, std::unique_ptr<WireProtocol> protocol)
    : port_(std::move(port)), socket_(std::move(socket)), protocol_(std::move(protocol)) {
  // Read and written without waiting, whoever made the socket.
  ::fcntl(socket_.get(), F_SETFL, ::fcntl(socket_.get(), F_GETFL) | O_NONBLOCK);
  protocol_->connected(scratch_);
  take_protocol_output();
  write_out();
}

NetLink::~NetLink() {
  // One last try for what waits to be sent; never a blocking wait at exit.
  if (gone_.empty()) flush();
}

short NetLink::wait_events() const {
  if (!gone_.empty()) return 0;
  short events = read_room() > 0 ? POLLIN : 0;
  if (out_head_ < out_.size()) events |= POLLOUT;
  return events;
}

void NetLink::take_protocol_output() {
  if (gone_.empty() && ending_.empty()) out_ += scratch_;
  scratch_.clear();
  if (std::string text = protocol_->take_notice(); !text.empty()) notice(text);
  if (!gone_.empty()) return;
  if (std::string why = protocol_->failure(); !why.empty()) {
    lost(why);
  } else if (out_.size() - out_head_ > kSendLimit) {
    lost("the server does not read its answers");
  }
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
  } else if (out_head_ > send_capacity) {
    out_.erase(0, out_head_);
    out_head_ = 0;
  }
  return 0;
}

void NetLink::set_line(const machine::LineParams& params) {
  protocol_->set_line(params, scratch_);
  take_protocol_output();
}

void NetLink::set_outputs(bool dtr, bool rts) {
  protocol_->set_outputs(dtr, rts, scratch_);
  take_protocol_output();
}

void NetLink::set_break(bool on) {
  protocol_->set_break(on, scratch_);
  take_protocol_output();
}

void NetLink::send(std::uint8_t value) {
  if (!gone_.empty() || !ending_.empty()) return;
  protocol_->send(value, scratch_);
  take_protocol_output();
}

void NetLink::ending(const std::string& why) {
  if (!ending_.empty()) return;
  ending_ = why;
  out_.clear();
  out_head_ = 0;
}

void NetLink::lost(const std::string& why) {
  if (!gone_.empty()) return;
  gone_ = why;
  out_.clear();
  out_head_ = 0;
}

void NetLink::pump() {
  if (!gone_.empty()) return;
  write_out();
  read_in();
  check_reset();
  // Answers to what was read (negotiation) go out in the same pump.
  if (gone_.empty() && out_head_ < out_.size()) write_out();
}

void NetLink::write_out() {
  if (int e = flush(); e != 0)
    ending(e == ECONNRESET ? receive_error(e)
         : e == EPIPE    ? "connection closed"
                         : std::string("cannot send: ") + std::strerror(e));
}

void NetLink::read_in() {
  // One pass: at most kReadPass bytes, whatever they decode to.
  const std::size_t room = std::min(kReadPass, read_room());
  if (!gone_.empty() || room == 0) return;
  char buffer[kReadPass];
  const ReadResult r = read_available(socket_.get(), buffer, room);
  if (r.count > 0) {
    // The capture gets the serial bytes, as the protocol decoded them from the stream.
    const std::size_t before = received_.size();
    protocol_->received(std::string_view(buffer, r.count), received_, scratch_);
    tap_from(before);
    take_protocol_output();
    if (!gone_.empty()) return;
  }
  // The kernel hands over what it holds ahead of a close or a reset first: the link is
  // lost only once that has all been read.
  switch (r.end) {
    case ReadEnd::full:
      // A while yet, at the program's pace: the user hears of the end at once.
      if (!ending_.empty() && !ending_told_) {
        ending_told_ = true;
        notice(port_ + ": " + ending_ + "; typing dropped, what came before it still follows");
      }
      return;
    case ReadEnd::drained:
      if (!ending_.empty()) lost(ending_);
      return;
    case ReadEnd::closed: return lost(ending_.empty() ? "connection closed" : ending_);
    case ReadEnd::failed: return lost(receive_error(r.error));
  }
}

void NetLink::check_reset() {
  // Bytes queued ahead of a reset keep a full received queue busy for a while (they are
  // read only as the program takes them): the socket's error is looked at apart, so that
  // nothing more is sent into a connection that is gone.
  if (!gone_.empty() || !ending_.empty()) return;
  const platform::Nanos now = clock_.now();
  if (now - reset_checked_ < kResetCheck) return;
  reset_checked_ = now;
  pollfd p{socket_.get(), 0, 0};
  if (::poll(&p, 1, 0) != 1 || (p.revents & POLLERR) == 0) return;
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(socket_.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0)
    ending(receive_error(error));
}

}  // namespace com1vask::host
