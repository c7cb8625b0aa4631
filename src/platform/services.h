// What the emulated PC needs from its surroundings: the host side provides the real ones,
// tests provide scripted ones (tests/support). None of these is seen by the program.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace com1vask::platform {

using Nanos = std::int64_t;
// No deadline: nothing is due (the machine's never).
inline constexpr Nanos never = INT64_MAX;

// Every time something is due, gathered: the earliest counts.
class Deadline {
 public:
  Deadline() = default;
  explicit Deadline(Nanos at) : at_(at) {}
  Deadline& add(Nanos t) {
    at_ = std::min(at_, t);
    return *this;
  }
  Nanos at() const { return at_; }
  bool none() const { return at_ == never; }

 private:
  Nanos at_ = never;
};

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time.
  virtual Nanos now() = 0;
  // Local time of day at monotonic time `at`, 0 up to 24 h (the BIOS tick count follows it).
  virtual Nanos time_of_day(Nanos at) = 0;
};

// The main thread's time when the program waits or has nothing to do.
class HostLoop {
 public:
  virtual ~HostLoop() = default;
  // Non-blocking: move bytes between host descriptors and the keyboard and link queues.
  // Called often (at least every 500 us of the program's busy loops), and never while an
  // interrupt handler runs, so a handler drains at most what had already arrived. May end
  // the run (see the host loop).
  virtual void pump() = 0;
  // Received bytes wait on the host side to enter the machine: data is still flowing.
  virtual bool input_waiting() = 0;
  // How many received characters wait on the host side, read already (0: the host cannot
  // say, and nothing is back-dated), and how many the last read that brought any gave.
  virtual std::size_t input_held() { return 0; }
  virtual std::size_t last_read() { return 0; }
  // Nothing has happened for a while: write out pending console output, then block until
  // a key or a signal may be waiting, or until `deadline` (never: no deadline). With
  // `link_wakes` the link's input ends the wait too; without it the kernel gathers a batch
  // meanwhile, read at the wake-up.
  virtual void idle(Nanos deadline, bool link_wakes) = 0;
  // Busy pacing (the delay port): return once the clock reads `deadline` or later.
  virtual void pace(Nanos deadline) = 0;
};

// The ANSI console the program prints to. Bytes are the program's own (code page 932,
// "\n" already turned into CR LF by the platform).
class Console {
 public:
  virtual ~Console() = default;
  virtual void write(std::string_view bytes) = 0;
  // The same at the clock's time `now` as the platform entry last read it (no clock read of
  // its own), for the platform's writes. Not machine time: while the machine catches up it
  // runs ahead of the clock's pace, and output would be held too long by it.
  virtual void write_at(std::string_view bytes, Nanos now) {
    (void)now;
    write(bytes);
  }
  // The same for bytes that need no filtering: plain bytes (is_plain_byte) and cursor
  // positions of digits (ESC [ row ; column H), such as the HEX view's. A console that
  // filters what it shows may pass them on as they are.
  virtual void write_plain_at(std::string_view bytes, Nanos now) { write_at(bytes, now); }
  virtual void flush() = 0;
  virtual int rows() = 0;
  virtual int columns() = 0;

  // Plain bytes may also be put, without a call, into a room the console keeps open while
  // it would pass them as they are: plain_room(n) gives where `n` bytes may go, or null
  // (no room: write_plain_at then); plain_put(n, now) says `n` bytes were put there, true
  // when they have waited long enough that the writer should flush().
  char* plain_room(std::size_t n) { return static_cast<std::size_t>(room_.end - room_.at) >= n ? room_.at : nullptr; }
  bool plain_put(std::size_t n, Nanos now) {
    if (!room_.dated) {
      room_.since = now;
      room_.dated = true;
    }
    room_.at += n;
    return now - room_.since >= room_.hold;
  }

  // A byte that is plain on its own: ASCII but ESC (which starts a sequence) and ENQ, SO
  // and SI (which make a terminal answer or change its character set, and are filtered).
  static constexpr bool is_plain_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    constexpr std::uint32_t kNotPlain = 1u << 0x05 | 1u << 0x0E | 1u << 0x0F | 1u << 0x1B;
    return b < 0x20 ? ((kNotPlain >> b) & 1u) == 0 : b < 0x80;
  }
  // One byte as the program prints it alone ("%c", "\n" as CR LF), at `now` as write_at: a
  // plain one into the plain room, without a call, where the room has space to spare (the
  // byte that would fill it goes through write_plain_at, which hands over at its size);
  // else through write_plain_at or write_at.
  void put_char(char c, Nanos now) {
    const char crlf[2] = {'\r', '\n'};
    const std::string_view bytes = c == '\n' ? std::string_view(crlf, 2) : std::string_view(&c, 1);
    if (!is_plain_byte(c)) return write_at(bytes, now);
    if (room_.end - room_.at <= 2) return write_plain_at(bytes, now);
    char* at = room_.at;
    if (c == '\n') *at++ = '\r';
    *at = c;
    if (plain_put(bytes.size(), now)) flush();
  }

 protected:
  // Kept by the console: bytes put at [start, at) are its to take in before anything else
  // it writes; no room while at == end.
  struct PlainRoom {
    char* start = nullptr;
    char* at = nullptr;
    char* end = nullptr;
    bool dated = false;  // since holds when the oldest byte waiting came
    Nanos since = 0;
    Nanos hold = 0;  // how long the oldest byte may wait
  };
  PlainRoom room_;
};

// DOS key bytes: an ordinary key's code, or 0 followed by the scan code.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  virtual bool has_byte() = 0;
  virtual std::uint8_t take_byte() = 0;  // only when has_byte()
  // Something waits for the program's next look (has_byte) to move on, such as a key to be
  // handed past it: the machine does not sleep before that look.
  virtual bool look_due() { return false; }
  // Where a keyboard says, without a call, that a look would find no byte and change
  // nothing (true there): kbhit, at every pass of the program's loop, answers from it. Null
  // (the default): every look asks has_byte().
  const bool* quiet_look() const { return quiet_; }

 protected:
  const bool* quiet_ = nullptr;
};

// A raw destination of a stream's bytes: a host file, the printer target.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // False when the bytes could not be written (a full disk, a printer that went away).
  virtual bool write(std::string_view bytes) = 0;
  virtual bool close() = 0;
  // The host descriptor behind it, for a crash handler's last write; -1 when there is none.
  virtual int descriptor() const { return -1; }
};

class Files {
 public:
  virtual ~Files() = default;
  // `name` as the program gave it; "PRN" is the printer device. Mode "a" appends, "w"
  // truncates. Null when the name cannot be opened.
  virtual std::unique_ptr<ByteSink> open(std::string_view name, std::string_view mode) = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Runs `command` as a child on the same console; calls `keep_going` at least every few
  // milliseconds until the child ends, so the machine keeps receiving. Returns its status.
  virtual int run(std::string_view command, const std::function<void()>& keep_going) = 0;
};

// LPT1's status register (base + 1).
class PrinterPort {
 public:
  virtual ~PrinterPort() = default;
  virtual std::uint8_t status() = 0;
};

}  // namespace com1vask::platform
