/*
 * Turns the server's byte stream into data, option and subnegotiation events, and builds the bytes
 * that go back. Each byte fed goes through a state machine whose state lives in the object, so a
 * command split across two reads resumes where it stopped. A completed verb updates the option's
 * entry for one side, and the binary option's entry in turn decides how a CR is treated,
 * separately for each direction. Requests from start() leave a mark in the same entries, which is
 * how a later answer is told from a fresh request.
 */
#include "platform/host/link/net/telnet_codec.h"

#include <algorithm>
#include <utility>

namespace com1vask::host::telnet {
namespace {

void command(std::uint8_t verb, std::uint8_t option, std::string& out) {
  out += static_cast<char>(kIac);
  out += static_cast<char>(verb);
  out += static_cast<char>(option);
}

}  // namespace

Codec::Codec(std::vector<std::uint8_t> local_wanted, std::vector<std::uint8_t> remote_wanted)
    : local_wanted_(std::move(local_wanted)), remote_wanted_(std::move(remote_wanted)) {}

// Both tables have 256 entries, so any option byte the server names is a valid index.
Codec::OptionState& Codec::state(std::uint8_t option, Side side) {
  return side == Side::local ? local_[option] : remote_[option];
}

const Codec::OptionState& Codec::state(std::uint8_t option, Side side) const {
  return side == Side::local ? local_[option] : remote_[option];
}

bool Codec::wanted(std::uint8_t option, Side side) const {
  const auto& list = side == Side::local ? local_wanted_ : remote_wanted_;
  return std::find(list.begin(), list.end(), option) != list.end();
}

std::string Codec::start() {
  std::string out;
  for (std::uint8_t option : local_wanted_) {
    OptionState& s = state(option, Side::local);
    // An option listed twice, or a second call, adds no second request.
    if (s.on || s.asked) continue;
    s.asked = true;
    command(kWill, option, out);
  }
  for (std::uint8_t option : remote_wanted_) {
    OptionState& s = state(option, Side::remote);
    if (s.on || s.asked) continue;
    s.asked = true;
    command(kDo, option, out);
  }
  return out;
}

void Codec::encode(std::uint8_t value, std::string& out) const {
  out += static_cast<char>(value);
  if (value == kIac) out += static_cast<char>(kIac);
  else if (value == '\r' && !on(kBinary, Side::local)) out += '\0';
}

std::string Codec::subnegotiation(std::uint8_t option, std::string_view payload) {
  std::string out{static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(option)};
  for (char c : payload) {
    out += c;
    if (static_cast<std::uint8_t>(c) == kIac) out += c;
  }
  out += static_cast<char>(kIac);
  out += static_cast<char>(kSe);
  return out;
}

bool Codec::changed(OptionState& s) {
  // Going on and going off count one each, the first agreement included: 16 changes pass and the
  // 17th sets runaway_. The flag is shared by the whole codec, so from then on no option changes
  // state or gets an answer to a change.
  if (++s.changes > kMaxChanges) runaway_ = true;
  return !runaway_;
}

void Codec::verb(std::uint8_t verb, std::uint8_t option, Events& events, std::string& out) {
  const bool offer = verb == kWill || verb == kWont;  // about the server's side
  const Side side = offer ? Side::remote : Side::local;
  OptionState& s = state(option, side);
  // Any verb for this option and side settles our pending request, whether it agrees or turns it
  // down.
  const bool was_asked = std::exchange(s.asked, false);
  if (verb == kWill || verb == kDo) {
    enable(option, side, s, was_asked, events, out);
  } else {
    disable(option, side, s, was_asked, events, out);
  }
}

// WILL or DO: a wanted option goes on (answered unless it answers our request); an unwanted
// one is refused, once.
void Codec::enable(std::uint8_t option, Side side, OptionState& s, bool was_asked, Events& events,
                   std::string& out) {
  const bool offer = side == Side::remote;
  if (s.on) return;
  if (!wanted(option, side)) {
    if (!std::exchange(s.refused, true)) command(offer ? kDont : kWont, option, out);
    return;
  }
  if (!changed(s)) return;
  s.on = true;
  // If we sent DO 0, the server's WILL 0 is the answer and nothing goes back; without that
  // request, a wanted WILL 0 is answered with DO 0.
  if (!was_asked) command(offer ? kDo : kWill, option, out);
  events.option(option, side, true, false);
}

// WONT or DONT: an option that was on goes off (answered unless it answers our request); a
// request of ours that is turned down is told as refused.
void Codec::disable(std::uint8_t option, Side side, OptionState& s, bool was_asked, Events& events,
                    std::string& out) {
  const bool offer = side == Side::remote;
  if (!s.on) {
    if (was_asked) events.option(option, side, false, true);
    return;
  }
  if (!changed(s)) return;
  s.on = false;
  if (!was_asked) command(offer ? kDont : kWont, option, out);
  events.option(option, side, false, false);
}

void Codec::feed(std::string_view in, Events& events, std::string& out) {
  for (char ch : in) byte(static_cast<std::uint8_t>(ch), events, out);
}

void Codec::byte(std::uint8_t c, Events& events, std::string& out) {
  switch (parse_) {
    case Parse::cr:
      // Set before data_byte, which may choose another state: after CR CR the parse waits here
      // again, and after CR IAC a command begins. In CR LF both bytes are delivered.
      parse_ = Parse::data;
      if (c != 0) data_byte(c, events);  // CR NUL: the NUL only pads the CR
      break;
    case Parse::data:
      data_byte(c, events);
      break;
    case Parse::iac:
      after_iac(c, events);
      break;
    case Parse::verb:
      parse_ = Parse::data;
      verb(verb_, c, events, out);
      break;
    case Parse::sb:
      if (c == kIac) {
        parse_ = Parse::sb_iac;
      } else {
        collect(c);
      }
      break;
    case Parse::sb_iac:
      after_sb_iac(c, events);
      break;
  }
}

void Codec::data_byte(std::uint8_t c, Events& events) {
  if (c == kIac) {
    parse_ = Parse::iac;
    return;
  }
  events.data(c);
  // The CR itself has already been delivered, so one that ends a read is not held back until the
  // next byte comes.
  if (c == '\r' && !on(kBinary, Side::remote)) parse_ = Parse::cr;
}

void Codec::after_iac(std::uint8_t c, Events& events) {
  if (c == kIac) {
    events.data(c);
    parse_ = Parse::data;
  } else if (c >= kWill && c <= kDont) {
    verb_ = c;
    parse_ = Parse::verb;
  } else if (c == kSb) {
    sb_.clear();
    parse_ = Parse::sb;
  } else {
    parse_ = Parse::data;  // NOP, GA, AYT and the like carry nothing for a serial line
  }
}

void Codec::collect(std::uint8_t c) {
  // The option byte counts towards the 256, so at most 255 payload bytes reach the event.
  if (sb_.size() < kMaxSubnegotiation) sb_ += static_cast<char>(c);
}

void Codec::after_sb_iac(std::uint8_t c, Events& events) {
  if (c == kIac) {  // IAC IAC: a 255 in the payload
    collect(c);
    parse_ = Parse::sb;
    return;
  }
  // IAC SE ends it; any other command after IAC ends it too (a broken sender).
  parse_ = Parse::data;
  // The view points into sb_, which the next subnegotiation clears: a handler that needs the
  // payload later must copy it. With no option byte (IAC SB IAC SE) there is no event.
  if (!sb_.empty()) events.subnegotiation(static_cast<std::uint8_t>(sb_[0]), std::string_view(sb_).substr(1));
}

}  // namespace com1vask::host::telnet
