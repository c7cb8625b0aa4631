// The terminal window's title: the port and the line settings really in force, e.g.
// "COM1 /dev/ttyUSB0 115200 8N1", so the real rate is visible while the program's settings
// line shows its own text (which knows only the PC's rates).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/host_link.h"

namespace com1vask::host {

// A link that can tell the line settings in force: the last ones the device took.
class LineInForce {
 public:
  virtual ~LineInForce() = default;
  virtual machine::LineParams line_in_force() const = 0;
};

// "COM1 " + port + " " + rate and frame. Control characters in the port's name become '?',
// so the name can never end or extend the escape sequence that carries it.
std::string window_title_text(std::string_view port, const machine::LineParams& line);

// OSC 0 (window and icon title), ended by BEL, which xterm, tmux and libvterm all take.
std::string title_sequence(std::string_view text);

// xterm's title stack (also kept by tmux and most xterm-like terminals; ignored elsewhere):
// push the user's title before the first change, pop it at exit.
inline constexpr std::string_view kTitlePush = "\x1b[22;0t";
inline constexpr std::string_view kTitlePop = "\x1b[23;0t";

// Keeps the title in step with a link. The start-up calls update() after pumping the link
// (cheap when nothing changed) and writes what it returns to the console.
class WindowTitle {
 public:
  // The sequences to write now: the push and the first title at the first call, a new title
  // when the port's line settings changed, else empty. A link that cannot tell its line
  // settings gets a title with the port only.
  std::string update(const HostLink& link);
  // What to write at exit: the pop, when a title was ever set; else empty.
  std::string restore() const;

 private:
  bool pushed_ = false;
  std::optional<machine::LineParams> last_line_;  // skips rebuilding an unchanged title
  std::string last_;
};

// A link that keeps the window title in step: everything is passed to `inner`, and after
// each pump and line change a changed title is handed to `write` (the console's direct
// output). finish() (or the end of the object) hands over the pop of the user's title.
class TitledLink final : public HostLink {
 public:
  TitledLink(HostLink& inner, std::function<void(std::string_view)> write);
  ~TitledLink() override { finish(); }
  TitledLink(const TitledLink&) = delete;
  TitledLink& operator=(const TitledLink&) = delete;

  void set_line(const machine::LineParams& params) override;
  void set_outputs(bool dtr, bool rts) override { inner_.set_outputs(dtr, rts); }
  void set_break(bool on) override { inner_.set_break(on); }
  void send(std::uint8_t value) override { inner_.send(value); }
  std::optional<machine::RxChar> receive() override { return inner_.receive(); }
  machine::ModemInputs inputs() override { return inner_.inputs(); }
  int fd() const override { return inner_.fd(); }
  void pump() override;
  std::string describe() const override { return inner_.describe(); }
  std::string take_notice() override { return inner_.take_notice(); }
  std::string gone() const override { return inner_.gone(); }
  short events() const override { return inner_.events(); }
  std::int64_t wake_at() const override { return inner_.wake_at(); }

  // Writes the first title now (the start-up calls it once the terminal is set up).
  void start() { refresh(); }
  void finish();

 private:
  void refresh();
  HostLink& inner_;
  std::function<void(std::string_view)> write_;
  WindowTitle title_;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace com1vask::host
