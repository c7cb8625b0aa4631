// The Telnet layer of a network serial port, client side: data with IAC doubled, option
// negotiation, subnegotiations. Pure: bytes in, events and bytes to send out; no sockets.
//
// Negotiation keeps one state per option and side (ours: WILL/WONT; the server's: DO/DONT)
// and answers a request only when it changes that state (RFC 1143), so two ends can never
// loop. An option is agreed on only when it is in the wanted lists given at construction;
// a request for any other is refused (WONT/DONT) the first time and not answered again,
// since its state never changes. A server that switches one option on and off more than
// kMaxChanges times negotiates without end: runaway() says so, and the link drops it.
// A subnegotiation is kept up to kMaxSubnegotiation bytes (the rest is dropped, the parse
// goes on to its IAC SE), so whatever a server sends, the codec's memory stays bounded and
// every byte fed is handled at once.
//
// Until the server has agreed to BINARY for its side, a CR it sends is followed by NUL or
// LF as plain Telnet pads it, and the NUL is dropped; until it has agreed to BINARY for
// ours, a CR sent is padded with NUL. In binary mode every byte passes as it is (IAC
// doubled), which a serial line needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace com1vask::host::telnet {

inline constexpr std::uint8_t kSe = 240;
inline constexpr std::uint8_t kNop = 241;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kIac = 255;

inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPort = 44;

// Which end an option is about: ours (we WILL it) or the server's (it WILLs it).
enum class Side : std::uint8_t { local, remote };

// What a feed produced, in the order it came.
class Events {
 public:
  virtual ~Events() = default;
  virtual void data(std::uint8_t value) = 0;
  virtual void subnegotiation(std::uint8_t option, std::string_view payload) = 0;
  // An option came on or went off. `refused`: it went (or stayed) off in answer to our own
  // request for it.
  virtual void option(std::uint8_t option, Side side, bool on, bool refused) = 0;
};

class Codec {
 public:
  static constexpr int kMaxChanges = 16;
  static constexpr std::size_t kMaxSubnegotiation = 256;

  Codec(std::vector<std::uint8_t> local_wanted, std::vector<std::uint8_t> remote_wanted);

  // The requests to send once connected: WILL for each local option wanted, DO for each
  // remote one.
  std::string start();
  // Bytes from the server: events in order; answers to its requests are appended to `out`.
  void feed(std::string_view in, Events& events, std::string& out);
  // A data byte to the server, appended to `out`.
  void encode(std::uint8_t value, std::string& out) const;
  // IAC SB option payload IAC SE, IAC in the payload doubled.
  static std::string subnegotiation(std::uint8_t option, std::string_view payload);

  bool on(std::uint8_t option, Side side) const { return state(option, side).on; }
  // The server has switched an option on and off more than kMaxChanges times.
  bool runaway() const { return runaway_; }

 private:
  struct OptionState {
    bool on = false;
    bool asked = false;    // we sent the request and wait for the answer
    bool refused = false;  // an unwanted option: refused once already
    int changes = 0;       // times the server has switched it on or off
  };
  enum class Parse : std::uint8_t { data, cr, iac, verb, sb, sb_iac };

  OptionState& state(std::uint8_t option, Side side);
  const OptionState& state(std::uint8_t option, Side side) const;
  bool wanted(std::uint8_t option, Side side) const;
  // Counts a change the server asks for; false once it negotiates without end.
  bool changed(OptionState& s);
  void verb(std::uint8_t verb, std::uint8_t option, Events& events, std::string& out);
  void enable(std::uint8_t option, Side side, OptionState& s, bool was_asked, Events& events, std::string& out);
  void disable(std::uint8_t option, Side side, OptionState& s, bool was_asked, Events& events, std::string& out);
  // One byte of the stream from the server, by the state of the parse.
  void byte(std::uint8_t c, Events& events, std::string& out);
  void data_byte(std::uint8_t c, Events& events);
  void after_iac(std::uint8_t c, Events& events);
  void collect(std::uint8_t c);  // a payload byte of the subnegotiation, as far as it is kept
  void after_sb_iac(std::uint8_t c, Events& events);

  std::vector<std::uint8_t> local_wanted_;
  std::vector<std::uint8_t> remote_wanted_;
  OptionState local_[256];
  OptionState remote_[256];
  Parse parse_ = Parse::data;
  std::uint8_t verb_ = 0;
  std::string sb_;  // the subnegotiation being collected: option byte first
  bool runaway_ = false;
};

}  // namespace com1vask::host::telnet
