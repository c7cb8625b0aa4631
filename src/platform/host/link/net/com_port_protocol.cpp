/*
 * Speaks the client side of Telnet COM port control as a pure translation: calls append bytes to
 * the caller's `out`, and received bytes pass through the codec to a Decoder that fills the
 * character queue and updates this object's state. The server's agreement is the turning point.
 * Before it, settings are only stored; on it, send_settings sends them together; after it,
 * set_line and set_outputs send just what changed. Two copies of the line settings are kept, the
 * one asked for and the one the server's answers correct.
 */
#include "platform/host/link/net/com_port_protocol.h"

#include <utility>

#include "platform/host/link/host_link.h"

namespace com1vask::host {

using machine::Parity;
using machine::StopBits;

namespace com_port {

std::string baudrate(std::uint32_t bps) {
  // Four bytes, highest first: 115200 is 0x0001C200 and goes as 00 01 C2 00. The braces build the
  // string from a list of characters, so zero bytes stay in it.
  return {static_cast<char>(kSetBaudrate), static_cast<char>(bps >> 24), static_cast<char>(bps >> 16),
          static_cast<char>(bps >> 8), static_cast<char>(bps)};
}

std::string datasize(std::uint8_t bits) { return {static_cast<char>(kSetDatasize), static_cast<char>(bits)}; }

// The values match the order of the kParity table in answer(), counted from 1: even is sent as 3
// and read back as kParity[2]. Change both together.
std::string parity(Parity p) {
  std::uint8_t value = 1;
  switch (p) {
    case Parity::none: value = 1; break;
    case Parity::odd: value = 2; break;
    case Parity::even: value = 3; break;
    case Parity::mark: value = 4; break;
    case Parity::space: value = 5; break;
  }
  return {static_cast<char>(kSetParity), static_cast<char>(value)};
}

// The numbers do not follow the length of the stop bits: two is 2 and one and a half is 3.
// answer() reads them back the same way.
std::string stopsize(StopBits s) {
  std::uint8_t value = 1;
  switch (s) {
    case StopBits::one: value = 1; break;
    case StopBits::two: value = 2; break;
    case StopBits::one_and_half: value = 3; break;
  }
  return {static_cast<char>(kSetStopsize), static_cast<char>(value)};
}

std::string control(std::uint8_t value) { return {static_cast<char>(kSetControl), static_cast<char>(value)}; }

}  // namespace com_port

// The Telnet events of one feed, turned into characters and state.
class ComPortProtocol::Decoder final : public telnet::Events {
 public:
  // Made afresh for each feed and holds only references, so whatever must last from one feed to
  // the next, such as line_errors_, lives in the protocol object.
  Decoder(ComPortProtocol& p, RxRing& chars, std::string& out)
      : p_(p), chars_(chars), out_(out) {}

  void data(std::uint8_t value) override {
    // The exchange clears the pending errors as it hands them over, so they mark this one byte and
    // not those after it.
    chars_.push_back({value, std::exchange(p_.line_errors_, 0)});
  }

  void subnegotiation(std::uint8_t option, std::string_view payload) override {
    if (option != telnet::kComPort || payload.empty()) return;
    const auto command = static_cast<std::uint8_t>(payload[0]);
    if (command < com_port::kServerOffset) return;  // a client's command: not for us
    const auto value = payload.substr(1);
    // Taking the offset off gives the client's number for the command: 107 becomes 7, a
    // modem-state notice, while 101 becomes 1 and goes to answer() as the reply to a baud rate
    // request.
    switch (command - com_port::kServerOffset) {
      case com_port::kNotifyLinestate: {
        if (value.empty()) return;
        const auto bits = static_cast<std::uint8_t>(value[0]);
        if (bits & com_port::kLineBreak) chars_.push_back({0, machine::rx_error::brk});
        // Errors gather with |= because several notices may come before the next data byte. The
        // break bit is left out, as it has just been queued as a character of its own.
        p_.line_errors_ |= bits & (com_port::kLineOverrun | com_port::kLineParity | com_port::kLineFraming);
        return;
      }
      case com_port::kNotifyModemstate: {
        if (value.empty()) return;
        const auto bits = static_cast<std::uint8_t>(value[0]);
        p_.inputs_ = {.cts = (bits & com_port::kModemCts) != 0, .dsr = (bits & com_port::kModemDsr) != 0,
                      .dcd = (bits & com_port::kModemDcd) != 0, .ri = (bits & com_port::kModemRi) != 0};
        return;
      }
      default:
        p_.answer(static_cast<std::uint8_t>(command - com_port::kServerOffset), value);
    }
  }

  void option(std::uint8_t option, telnet::Side side, bool on, bool refused) override {
    // Only the option on our own side gives control of the port; BINARY and the others change
    // nothing here.
    if (option != telnet::kComPort || side != telnet::Side::local) return;
    if (on) {
      p_.controlling_ = true;
      p_.send_settings(out_);
      return;
    }
    p_.controlling_ = false;
    // With control gone no more modem states are expected, so the last levels are replaced instead
    // of being left to go stale.
    p_.inputs_ = kNoModemLines;
    // refused_ is set only when `refused` is true, so the option going off without a refusal says
    // nothing and does not use up the single notice.
    if (refused && !std::exchange(p_.refused_, true))
      p_.notice_ = p_.port_ + ": line settings cannot reach the port (control refused)";
  }

 private:
  ComPortProtocol& p_;
  RxRing& chars_;
  std::string& out_;
};

ComPortProtocol::ComPortProtocol(std::string port, const machine::LineParams& initial)
    : port_(std::move(port)),
      codec_({telnet::kComPort, telnet::kBinary, telnet::kSuppressGoAhead},
             {telnet::kBinary, telnet::kSuppressGoAhead}),
      line_(initial),
      in_force_(initial),
      inputs_(kNoModemLines) {}

void ComPortProtocol::connected(std::string& out) { out += codec_.start(); }

void ComPortProtocol::command(std::string_view payload, std::string& out) {
  out += telnet::Codec::subnegotiation(telnet::kComPort, payload);
}

void ComPortProtocol::send_settings(std::string& out) {
  // Starts again from what the program asked, so the answers to the commands below correct a fresh
  // copy.
  in_force_ = line_;
  command(com_port::baudrate(line_.bits_per_second), out);
  command(com_port::datasize(line_.data_bits), out);
  command(com_port::parity(line_.parity), out);
  command(com_port::stopsize(line_.stop_bits), out);
  // An empty optional means the program has not set this line yet, so no command is sent and the
  // server's own level stands.
  if (dtr_) command(com_port::control(*dtr_ ? com_port::kDtrOn : com_port::kDtrOff), out);
  if (rts_) command(com_port::control(*rts_ ? com_port::kRtsOn : com_port::kRtsOff), out);
  const char line_mask = static_cast<char>(com_port::kLineBreak | com_port::kLineFraming |
                                           com_port::kLineParity | com_port::kLineOverrun);
  command(std::string{static_cast<char>(com_port::kSetLinestateMask), line_mask}, out);
  command(std::string{static_cast<char>(com_port::kSetModemstateMask), static_cast<char>(0xFF)}, out);
}

void ComPortProtocol::set_line(const machine::LineParams& params, std::string& out) {
  // The comparison below is with the previous request, not with in_force_, which the server may
  // have changed.
  const machine::LineParams old = std::exchange(line_, params);
  // Until the server answers, what was asked is the best known; its answers correct it.
  in_force_ = params;
  if (!controlling_) return;
  if (params.bits_per_second != old.bits_per_second) command(com_port::baudrate(params.bits_per_second), out);
  if (params.data_bits != old.data_bits) command(com_port::datasize(params.data_bits), out);
  if (params.parity != old.parity) command(com_port::parity(params.parity), out);
  if (params.stop_bits != old.stop_bits) command(com_port::stopsize(params.stop_bits), out);
}

void ComPortProtocol::set_outputs(bool dtr, bool rts, std::string& out) {
  // An empty optional differs from both true and false, so the first call counts as a change for
  // each line even when the level is false.
  const bool dtr_changed = dtr_ != dtr;
  const bool rts_changed = rts_ != rts;
  // Stored before the check for control, so that send_settings finds the levels once the server
  // agrees.
  dtr_ = dtr;
  rts_ = rts;
  if (!controlling_) return;
  if (dtr_changed) command(com_port::control(dtr ? com_port::kDtrOn : com_port::kDtrOff), out);
  if (rts_changed) command(com_port::control(rts ? com_port::kRtsOn : com_port::kRtsOff), out);
}

void ComPortProtocol::set_break(bool on, std::string& out) {
  if (controlling_) command(com_port::control(on ? com_port::kBreakOn : com_port::kBreakOff), out);
}

void ComPortProtocol::answer(std::uint8_t command, std::string_view value) {
  // An empty answer reads as 0, which is outside each range accepted below, so it leaves the
  // settings alone.
  auto byte = [&] { return value.empty() ? 0 : static_cast<std::uint8_t>(value[0]); };
  switch (command) {
    case com_port::kSetBaudrate: {
      if (value.size() < 4) return;
      std::uint32_t bps = 0;
      // Highest byte first, as baudrate() writes it: 00 00 25 80 gives 0x2580, which is 9600.
      for (int i = 0; i < 4; ++i) bps = bps << 8 | static_cast<std::uint8_t>(value[i]);
      // A zero rate is not taken, so the rate asked for stays in force.
      if (bps != 0) in_force_.bits_per_second = bps;
      return;
    }
    case com_port::kSetDatasize:
      if (byte() >= 5 && byte() <= 8) in_force_.data_bits = byte();
      return;
    case com_port::kSetParity: {
      static constexpr Parity kParity[] = {Parity::none, Parity::odd, Parity::even, Parity::mark, Parity::space};
      if (byte() >= 1 && byte() <= 5) in_force_.parity = kParity[byte() - 1];
      return;
    }
    case com_port::kSetStopsize:
      if (byte() == 1) in_force_.stop_bits = StopBits::one;
      else if (byte() == 2) in_force_.stop_bits = StopBits::two;
      else if (byte() == 3) in_force_.stop_bits = StopBits::one_and_half;
      return;
    default:
      return;  // SET-CONTROL and the masks: nothing to keep
  }
}

void ComPortProtocol::received(std::string_view in, RxRing& chars, std::string& out) {
  // Both the codec and the decoder append to `out`, so the settings sent on agreement land in the
  // same buffer as the negotiation replies.
  Decoder decoder(*this, chars, out);
  codec_.feed(in, decoder, out);
}

std::string ComPortProtocol::take_notice() { return std::exchange(notice_, {}); }

}  // namespace com1vask::host
