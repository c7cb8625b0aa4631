// The terminal the program prints to, on a descriptor (standard output).
//
// Bytes written collect as they are; at flush() they pass the escape filter
// (ansi_filter.h), then the text decoding (text_decoder.h), and go out: both work on a
// stream, so one pass over what a catch-up wrote (often one byte per write) costs far less
// than a pass per write, and the result is the same. The host loop
// flushes before every wait and every sleep (while data flows, when a catch-up ends);
// write() itself flushes when 16 KiB have collected or the oldest byte has waited 1 ms (a
// long catch-up shows as it goes), and a terminal is handed, without a wait, what it takes
// of each 4 KiB as they collect. "\n" arrives here already as CR LF.
//
// A terminal that takes no output holds the write up (as it holds any program's); once the
// run's end has been asked and it still takes nothing for the end's grace (run_end.h), its
// output is dropped so the run can end.
//
// Writes to a terminal go through a description of its own (the same device opened again,
// non-blocking): a write is tried first and waited on only when the terminal took less, so
// a write costs one system call, and the user's descriptor, shared with their shell, keeps
// its blocking mode. Where stdout is no terminal (a pipe, a file) or cannot be opened again,
// every write waits for the descriptor to be writable first, as a blocking write could hang.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/system/fd_io.h"
#include "platform/host/terminal/ansi_filter.h"
#include "platform/host/terminal/byte_buffer.h"
#include "platform/host/terminal/c1_guard.h"
#include "platform/host/terminal/text_decoder.h"
#include "platform/host/system/run_end.h"
#include "platform/services.h"

namespace com1vask::host {

class TerminalConsole final : public platform::Console {
 public:
  // `guard`: the terminal's character set for the C1 guard; by default from the mode and
  // the locale (c1_guard.h).
  TerminalConsole(int fd, TextDecoder::Mode mode, platform::Clock& clock, AnsiFilter::Options filter = {},
                  std::optional<C1Guard::Charset> guard = std::nullopt);

  // False under NO_COLOR or TERM=dumb: the host's own texts then use no colour either.
  bool colour() const { return filter_.colour(); }
  void write(std::string_view bytes) override;
  // `now`: the caller's time, in place of a clock read per write.
  void write_at(std::string_view bytes, platform::Nanos now) override;
  // Bytes the filter, the decoding and the guard would pass as they are (services.h) go
  // straight to the output while none of them is inside a sequence or a character.
  void write_plain_at(std::string_view bytes, platform::Nanos now) override;
  void flush() override;
  // Flushes when the oldest byte waiting has waited `age` or longer.
  void flush_if_older(platform::Nanos now, platform::Nanos age);
  // The terminal's real size, read again after each SIGWINCH; 25 x 80 when it has none.
  int rows() override;
  int columns() override;
  // Reads the size again at the next call: a resize while a child owned the terminal's
  // foreground sent its SIGWINCH to the child's process group, not to us.
  void forget_size() { size_known_ = false; }

  // What decides when a held-up write is given up; null: never.
  void set_run_end(const RunEnd* end) { end_ = end; }
  // Whether writes go through the console's own non-blocking description of the terminal.
  bool writes_first() const { return own_.get() >= 0; }

  // The host's own bytes (a notice): past the filter and the decoding, flushed at once.
  void write_direct(std::string_view bytes);
  // The end of the run: a half character and lasting modes are settled, then flushed.
  void finish();

 private:
  void refresh_size();
  // The plain room (services.h): its bytes are taken into buffer_ and it is closed, before
  // anything else touches the output; it is opened again where plain bytes may go straight
  // on (nothing waits to be filtered, no sequence or character is open) and buffer_ is
  // below its flush size.
  void take_room();
  void open_room();
  // A write at `now`: the first since the output last went out in full dates it.
  void date(platform::Nanos now) {
    if (!waiting_) {
      oldest_ = now;
      waiting_ = true;
    }
  }
  // What has been written and not filtered yet: through the filter, the decoding and the
  // guard into buffer_.
  void settle();
  // Whether plain bytes appended to buffer_ now come out as the filtering would put them.
  bool passes_plain() const { return filter_.in_ground() && !decoder_.pending() && guard_.passes_ascii(); }
  // A hand-over: what the terminal takes now goes out, the rest waits for the next one or
  // a flush, unless it is still at the flush size (then it is written as at a flush).
  void flush_taken();
  // Writes `data`; with `wait`, all of it (waiting for the terminal as it takes it, see
  // wait_writable), else what the terminal takes without a wait. Returns how much of it is
  // done with: written, or dropped once the terminal is gone or given up.
  std::size_t write_out(std::string_view data, bool wait = true);
  // Waits up to a poll's slice for the terminal to take output. False: give up (the
  // descriptor failed, or the run's end dropped a write held up since `blocked_since`).
  bool wait_writable(int fd, platform::Nanos& blocked_since);

  // What every write touches first, together.
  ByteBuffer pending_;          // written, not filtered yet
  ByteBuffer buffer_;           // what goes out at the next flush
  // When the first byte written since the output last went out in full came (waiting_),
  // whether it is still in pending_ or buffer_, or was taken in by the filtering (a sequence
  // dropped, a character's start held): the hold counts from it as if every write had
  // waited in pending_ for the next flush.
  platform::Nanos oldest_ = 0;
  bool waiting_ = false;
  int fd_;
  platform::Clock& clock_;
  AnsiFilter filter_;
  TextDecoder decoder_;
  C1Guard guard_;  // after the decoding: no C1 control reaches the terminal
  UniqueFd own_;   // the same terminal, opened again non-blocking; -1: write to fd_
  bool never_waits_;  // fd_ is a file or /dev/null: written without a wait first
  std::size_t hand_size_;  // how much more collects between two hand-overs (flush_taken)
  std::size_t hand_at_;    // buffer_'s size at the next hand-over
  std::string filtered_;  // scratch between the filter and the decoder
  std::string decoded_;   // scratch between the decoder and the output
  std::unique_ptr<char[]> room_bytes_;  // the plain room's bytes
  std::size_t settle_from_ = 0;  // pending_'s size from which a plain write filters it first
  int rows_ = 25;
  int columns_ = 80;
  bool size_known_ = false;
  bool broken_ = false;  // the terminal went away: output is dropped
  const RunEnd* end_ = nullptr;
};

}  // namespace com1vask::host
