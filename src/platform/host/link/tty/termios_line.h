// A host tty's line settings as the link needs them: the kernel's termios2 (so any rate can
// be asked for, not only the standard ones), raw mode with parity and break marks, and the
// line parameters the UART decoded.
//
// The pure part maps values to termios fields and is what the tests check; the TermiosLine
// object applies them to a device and reads back what the driver really took. This module
// never includes <termios.h>: glibc's struct termios clashes with the kernel's header that
// declares termios2.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/machine/serial_link.h"

namespace com1vask::host {

// The termios2 fields the link sets or checks (the control characters other than VMIN and
// VTIME, and the line discipline, are kept as the device had them).
struct TermiosFields {
  std::uint32_t iflag = 0;
  std::uint32_t oflag = 0;
  std::uint32_t cflag = 0;
  std::uint32_t lflag = 0;
  std::uint32_t ispeed = 0;
  std::uint32_t ospeed = 0;
  std::uint8_t vmin = 0;
  std::uint8_t vtime = 0;
  friend bool operator==(const TermiosFields&, const TermiosFields&) = default;
};

// Raw mode: no input or output processing, no echo, no signals, no software flow control,
// no hardware flow control unless `rtscts` (--flow rtscts: the driver then drives RTS and
// sends only while CTS is on; otherwise the program drives RTS itself), receiver on, modem
// status ignored for open and read (CLOCAL). Input checking and marking are on (INPCK|PARMRK, not IGNPAR, IGNBRK,
// BRKINT or ISTRIP), so a break reads as FF 00 00, a character X received with a parity or
// framing error as FF 00 X, and a real FF as FF FF. Rate, frame and HUPCL are left as found.
TermiosFields raw_mode(TermiosFields fields, bool rtscts = false);

// The kernel's Bxxx code for a standard rate, or 0 when the rate has none (B0, which hangs
// up, is never the answer: 0 bit/s has no code).
std::uint32_t standard_rate_code(std::uint32_t bits_per_second);

// `fields` with the line parameters set: CS5..CS8, CSTOPB for two stop bits and for 1.5
// (what a UART sends with 5 data bits), PARENB with PARODD for odd, CMSPAR|PARODD for mark,
// CMSPAR for space; the rate as its Bxxx code, else BOTHER with ospeed; the input rate
// follows the output rate. Everything else stays.
TermiosFields with_line(TermiosFields fields, const machine::LineParams& params);

// Why the settings read back from the driver are not the ones asked for, or empty when they
// are. A rate within 2 % of the one asked for counts as taken (a UART receiver tolerates
// that much; drivers round to what their clock divides to). With `check_frame` false the
// data bits and parity are not compared: a pty carries whole bytes, and Linux keeps its
// slave at CS8 without parity whatever is asked.
std::string readback_mismatch(const machine::LineParams& wanted, const TermiosFields& got,
                              bool check_frame = true);

// The settings of the tty behind `fd` (the master side of a pty reads its slave's), or none
// when it is not a tty. For looking only: nothing is changed.
std::optional<TermiosFields> read_termios(int fd);

// Takes over a tty's settings. The settings found are kept and put back when the object
// ends. Each call says what it did: empty on success, else the reason, and on failure the
// device keeps the settings it had before the call.
class TermiosLine {
 public:
  // Reads the device's settings; null with `error` set when the descriptor is not a tty
  // ("not a tty") or cannot be read.
  static std::unique_ptr<TermiosLine> take(int fd, std::string& error);
  ~TermiosLine();  // puts the saved settings back
  TermiosLine(const TermiosLine&) = delete;
  TermiosLine& operator=(const TermiosLine&) = delete;

  // --flow rtscts: raw mode from now on keeps RTS/CTS flow control on (raw_mode).
  void set_rtscts(bool on) { rtscts_ = on; }
  std::string make_raw();
  // Sets the line parameters over raw mode, then reads back what the driver took; when it
  // refused (the call failed, or the read-back differs), the settings from before the call
  // are written back and the reason returned.
  std::string apply(const machine::LineParams& params);

 private:
  struct Saved;
  TermiosLine(int fd, bool is_pty, std::unique_ptr<Saved> saved);
  int fd_;
  bool is_pty_;  // a pty's slave side: apply() does not check the data bits and parity
  bool rtscts_ = false;
  std::unique_ptr<Saved> saved_;
};

}  // namespace com1vask::host
