// What reaches the terminal of the bytes written to the console: the escape sequences a DOS
// ANSI console understood pass (translated where a modern terminal differs), everything a
// modern terminal would act on beyond that is consumed whole and dropped. The console cannot
// tell the program's own output from received data, so one rule serves both.
//
// Passes:
//   CSI n A / B / C / D        cursor moves
//   CSI r;c H, CSI r;c f       cursor position (f is sent as H)
//   CSI n K                    erase in the line
//   CSI J, CSI 0 J, CSI 1 J,   erase below, above, the whole screen; CSI 2 J is followed
//   CSI 2 J                    by CSI H, as the DOS console homed the cursor when it
//                              cleared the screen. Any other J (CSI 3 J erases the
//                              scrollback) is dropped: only the screen may be cleared.
//   CSI ... m                  colours and attributes; without colour (NO_COLOR,
//                              TERM=dumb) only the attributes: the colour parameters are
//                              taken out, a background other than black or the default
//                              becomes reverse video (the program's black-on-red
//                              notices stay apart from the data), and a sequence of
//                              colours alone is dropped
//   CSI s, CSI u               save and restore the cursor position, sent as ESC 7 / ESC 8
//                              (every terminal has them); ESC 8 also restores the colours
//                              saved with ESC 7, so the colours in force are sent again
//   CSI = 7 h/l, CSI ? 7 h/l, CSI 7 h/l   line wrap on/off, sent as CSI ? 7 h/l
//   text and control bytes, except ENQ (the answerback query), SO and SI (character set
//   shifts), which are dropped
// Dropped whole: every other CSI sequence (device status and attribute queries, reports,
// window operations, scroll regions, other modes such as mouse or focus reporting), CSI
// sequences with intermediate bytes or sub-parameters, every other ESC sequence (ESC c,
// ESC Z, ESC 7/8, charset selection, keypad modes), and the strings OSC, DCS, APC, PM and
// SOS up to their terminator (ST, or BEL for OSC), however long; ESC, CAN and SUB end them
// too, and so does a line end (CR or LF, which then acts): a string cut off hides at most
// the rest of its line.
// Sequences may be split anywhere across calls; the parameters of one CSI sequence are
// limited to 64 bytes, beyond which it is dropped. What a sequence is, is the tokenizer's
// (escape_tokenizer.h); what passes of it, and as what, is this filter's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/terminal/escape_tokenizer.h"

namespace com1vask::host {

class AnsiFilter {
 public:
  struct Options {
    bool colour = true;
  };
  AnsiFilter() = default;
  explicit AnsiFilter(Options options) : colour_(options.colour) {}
  bool colour() const { return colour_; }

  // Appends what passes of `bytes` (translated) to `out`. Text, the cursor moves and (with
  // colour) colours take a short way past the tokenizer, with the same result.
  void filter(std::string_view bytes, std::string& out);
  // The same, every byte through the tokenizer: what filter() must equal.
  void filter_each(std::string_view bytes, std::string& out);
  // Outside any sequence: text and controls that pass and cursor moves would come out as
  // they are.
  bool in_ground() const { return tokenizer_.in_ground(); }
  // What undoes a lasting mode that passed (line wrap left off), for the end of the run.
  std::string at_exit() const;
  // The colours and attributes in force, as one SGR sequence starting from a reset.
  std::string current_sgr() const;

 private:
  static std::size_t plain_run(std::string_view bytes);
  static std::size_t cursor_move(std::string_view bytes);
  void token(const EscapeToken& t, std::string& out);
  void control(std::uint8_t b, std::string& out);
  void dispatch_csi(const EscapeToken& t, std::string& out);
  void line_wrap(const EscapeToken& t, std::string& out);
  void erase_screen(std::string_view params, std::string& out);
  void sgr(std::string_view params, std::string& out);
  void track_sgr(std::string_view params);

  bool colour_ = true;
  EscapeTokenizer tokenizer_;
  bool wrap_off_ = false;

  // SGR in force.
  int intensity_ = 0;  // 0 normal, 1 bold, 2 faint
  bool italic_ = false, underline_ = false, blink_ = false, reverse_ = false,
       conceal_ = false, strike_ = false;
  std::string fg_, bg_;  // e.g. "31", "38;5;208"; empty: default
  // track_sgr's list of parameters, kept so that the SGR the program sends after every line
  // costs no allocation; its views are into the sequence being tracked, used only then.
  std::vector<std::string_view> sgr_params_;
  bool marked_ = false;  // without colour: the reverse video in force stands for a background
};

// Whether the console may show colours: not when NO_COLOR is set to a non-empty value, nor
// when TERM is "dumb". Null means unset.
bool colour_wanted(const char* no_color, const char* term);

}  // namespace com1vask::host
