// What a port without modem lines (a pty, raw TCP, a tty whose driver has none) tells the
// user when the program works a line it does not have: DTR or RTS dropped (F11, Shift-F9),
// a break started (Shift-F11), the levels read (F10). Each key press is answered once: the
// edge that starts the action says it, the one that ends it (the pulse's line back on, the
// break's end) says nothing more. The program's own behaviour is unchanged.
#pragma once

#include <string>
#include <utility>

namespace com1vask::host {

class FixedLines {
 public:
  // `port`: the link's name, for the texts.
  explicit FixedLines(std::string port) : port_(std::move(port)) {}

  // Each returns the text for the user, or empty when there is nothing to say.
  std::string outputs(bool dtr, bool rts);
  std::string brk(bool on) const;
  std::string inputs_read() const;

 private:
  std::string port_;
  bool dtr_ = true;  // the levels last asked: a line said once for each drop
  bool rts_ = true;
};

}  // namespace com1vask::host
