// The Telnet layer of a network serial port, client side: data with IAC doubled, option
// negotiation, subnegotiations. Pure: bytes in, events and bytes to send out; no sockets.
//
// Negotiation keeps one state per option and side (ours: WILL/WONT; the server's: DO/DONT)
// and answers a request only when it changes that state, so two ends can never loop. An
// option is agreed on only when it is in the wanted lists given at construction; every
// other request is refused (WONT/DONT) once.
//
// Until the server has agreed to BINARY for its side, a CR it sends is followed by NUL or
// LF as plain Telnet pads it, and the NUL is dropped; until it has agreed to BINARY for
// ours, a CR sent is padded with NUL. In binary mode every byte passes as it is (IAC
// doubled), which a serial line needs.
#pragma once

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

 private:
  struct OptionState {
    bool on = false;
    bool asked = false;  // we sent the request and wait for the answer
  };
  enum class Parse : std::uint8_t { data, cr, iac, verb, sb, sb_iac };

  OptionState& state(std::uint8_t option, Side side);
  const OptionState& state(std::uint8_t option, Side side) const;
  bool wanted(std::uint8_t option, Side side) const;
  void verb(std::uint8_t verb, std::uint8_t option, Events& events, std::string& out);

  std::vector<std::uint8_t> local_wanted_;
  std::vector<std::uint8_t> remote_wanted_;
  OptionState local_[256];
  OptionState remote_[256];
  Parse parse_ = Parse::data;
  std::uint8_t verb_ = 0;
  std::string sb_;  // the subnegotiation being collected: option byte first
};

}  // namespace com1vask::host::telnet
