// `rfc2217://`: the Telnet COM Port Control client. Pure (no sockets): link calls become
// bytes for the server, the server's bytes become received characters and input levels.
//
// At the start it asks for COM-PORT-OPTION on its side and BINARY (and suppress-go-ahead)
// both ways. Once the server agrees to COM-PORT-OPTION it sends the settings in force (rate,
// data bits, parity, stop bits, DTR, RTS), the line-state mask (break, framing, parity,
// overrun) and the modem-state mask (all lines); settings changed before that are only
// remembered and go with it. After that each change goes as it is made. line_in_force() is
// what was asked, corrected by the server's answers as they come.
//
// NOTIFY-MODEMSTATE sets the inputs (until the first one, and when the server refuses the
// option: kNoModemLines). NOTIFY-LINESTATE: a break is received as a break character
// (0x00 with rx_error::brk); parity, framing and overrun errors go with the next data byte.
//
// A server that refuses COM-PORT-OPTION still carries the data; the notice says once that
// line settings cannot reach the port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/host/link/net/telnet_codec.h"
#include "platform/host/link/net/wire_protocol.h"

namespace com1vask::host {

// The COM-PORT-OPTION commands a client sends; the server answers with each plus 100.
namespace com_port {
inline constexpr std::uint8_t kSetBaudrate = 1;
inline constexpr std::uint8_t kSetDatasize = 2;
inline constexpr std::uint8_t kSetParity = 3;
inline constexpr std::uint8_t kSetStopsize = 4;
inline constexpr std::uint8_t kSetControl = 5;
inline constexpr std::uint8_t kNotifyLinestate = 6;
inline constexpr std::uint8_t kNotifyModemstate = 7;
inline constexpr std::uint8_t kSetLinestateMask = 10;
inline constexpr std::uint8_t kSetModemstateMask = 11;
inline constexpr std::uint8_t kServerOffset = 100;

// SET-CONTROL values.
inline constexpr std::uint8_t kBreakOn = 5;
inline constexpr std::uint8_t kBreakOff = 6;
inline constexpr std::uint8_t kDtrOn = 8;
inline constexpr std::uint8_t kDtrOff = 9;
inline constexpr std::uint8_t kRtsOn = 11;
inline constexpr std::uint8_t kRtsOff = 12;

// Line-state bits (as the UART's line status register has them).
inline constexpr std::uint8_t kLineOverrun = 0x02;
inline constexpr std::uint8_t kLineParity = 0x04;
inline constexpr std::uint8_t kLineFraming = 0x08;
inline constexpr std::uint8_t kLineBreak = 0x10;
// Modem-state bits (as the UART's modem status register has them).
inline constexpr std::uint8_t kModemCts = 0x10;
inline constexpr std::uint8_t kModemDsr = 0x20;
inline constexpr std::uint8_t kModemRi = 0x40;
inline constexpr std::uint8_t kModemDcd = 0x80;

// The payload (command byte first) of each setting.
std::string baudrate(std::uint32_t bits_per_second);
std::string datasize(std::uint8_t bits);
std::string parity(machine::Parity parity);
std::string stopsize(machine::StopBits stop_bits);
std::string control(std::uint8_t value);
}  // namespace com_port

class ComPortProtocol final : public WireProtocol {
 public:
  // `port`: the link's name, for notices; `initial`: the settings in force until the
  // program sets its own.
  ComPortProtocol(std::string port, const machine::LineParams& initial);

  void connected(std::string& out) override;
  void send(std::uint8_t value, std::string& out) override { codec_.encode(value, out); }
  void set_line(const machine::LineParams& params, std::string& out) override;
  void set_outputs(bool dtr, bool rts, std::string& out) override;
  void set_break(bool on, std::string& out) override;
  void received(std::string_view in, RxRing& chars, std::string& out) override;
  machine::ModemInputs inputs() const override { return inputs_; }
  machine::LineParams line_in_force() const override { return in_force_; }
  std::string take_notice() override;
  std::string failure() const override {
    return codec_.runaway() ? "the server negotiates without end" : std::string();
  }

  // Whether the server has agreed to COM-PORT-OPTION.
  bool controlling() const { return controlling_; }

 private:
  class Decoder;
  void send_settings(std::string& out);
  void command(std::string_view payload, std::string& out);
  void answer(std::uint8_t command, std::string_view value);

  std::string port_;
  telnet::Codec codec_;
  machine::LineParams line_;      // as the program set it
  machine::LineParams in_force_;  // as the server answered
  std::optional<bool> dtr_, rts_;  // unknown until the program sets them
  bool controlling_ = false;
  bool refused_ = false;
  std::uint8_t line_errors_ = 0;  // for the next data byte
  machine::ModemInputs inputs_;
  std::string notice_;
};

}  // namespace com1vask::host
