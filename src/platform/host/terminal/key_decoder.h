// Terminal input to the DOS key bytes the program reads: an ordinary key's code, or 0
// followed by the PC scan code of an extended key.
//
// Understood: the CSI and SS3 forms of xterm (with the modifier parameter, CSI 1;m P and
// the like), of tmux and screen, of the Linux console (CSI [ A..E for F1..F5, CSI 25~..34~
// for Shift-F1..F8) and of rxvt (CSI 11~..15~, and the $ ^ @ endings for Shift, Ctrl and
// both), CSI u and xterm's CSI 27;m;c~ for modified ordinary keys, the application keypad,
// ESC + key as Alt + key, and ESC ESC + sequence (rxvt's Alt forms).
//
// ESC alone is the Escape key only when nothing follows it within the timeout (about 50 ms);
// the timeout runs from the latest byte of an unfinished sequence, and bytes that arrive
// later than that start a new key. A sequence may be split across reads
// anywhere. A sequence that is not understood is consumed whole and gives 00 00: the key
// code 0, complete in itself, so the next key's byte is never taken as its scan code and
// no stray ESC (which ends the run) ever comes from it.
//
// Single bytes: Backspace (7F, or 08) gives 08, as on a PC; Enter (0D) gives 0D; Ctrl-J
// gives 0A; NUL (Ctrl-@, Ctrl-Space) gives 00 03 as on a PC; every other byte, Ctrl-C
// (03), Ctrl-Z (1A) and Ctrl-\ (1C) included, is its own code. Bytes 80..FF pass unchanged
// (typed UTF-8 goes out as UTF-8, a Shift-JIS terminal's keys as Shift-JIS), or, where the
// keys are to be code page 932 (--charset cp932), are taken as UTF-8 and give their code
// page 932 bytes.
//
// With a device sink (--vt-keys), the cursor and editing keys (arrows, Home, End, Insert,
// Delete, Page Up and Down, plain or with Ctrl or Alt) are not DOS keys: they go to the
// sink as a VT terminal sends them (ESC [ A, ESC [ 1 ; 5 D, ESC [ 3 ~ ...), and Shift-F1
// sends a lone ESC there; the program sees none of them. ESC itself stays the program's.
// Each comes with its place among the other keys, which the keyboard keeps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/host/text/cp932_encoder.h"
#include "platform/services.h"

namespace com1vask::host {

class KeyDecoder {
 public:
  static constexpr platform::Nanos kEscapeTimeout = 50'000'000;

  // Where the keys that go to the device itself are handed, whole key by whole key, each
  // with the number of key bytes this decoder gave before it (so its place among them is
  // known).
  using DeviceKeys = std::function<void(std::string_view bytes, std::uint64_t keys_before)>;

  // `cp932_keys`: the terminal types UTF-8, which the keys give as code page 932.
  // `device`: the sink of --vt-keys (null: every key is the program's).
  explicit KeyDecoder(bool cp932_keys = false, DeviceKeys device = nullptr);

  // Decodes `bytes` read at time `now`, appending the key bytes to `out`.
  void feed(std::string_view bytes, platform::Nanos now, std::string& out);
  // Settles an unfinished sequence once its timeout has passed at `now`.
  void expire(platform::Nanos now, std::string& out);
  // When an unfinished sequence settles, if one waits.
  std::optional<platform::Nanos> deadline() const;
  // An unfinished sequence waits (inline: asked at every look for a key).
  bool unfinished() const { return !pending_.empty(); }

 private:
  enum class Parse { incomplete, done };
  void decode(std::string_view bytes, platform::Nanos now, std::string& out);
  void settle_expired(platform::Nanos now, std::string& out);
  // Takes the keys of the device sink out of `out` from `from` on, and hands them to it.
  void divert(std::string& out, std::size_t from);
  Parse parse(std::string& out, std::size_t& consumed, bool final_call);
  void settle(std::string& out);

  void single(unsigned char b, std::string& out);

  std::unique_ptr<Cp932Encoder> encoder_;  // null: bytes 80..FF pass unchanged
  DeviceKeys device_;
  std::uint64_t given_ = 0;  // key bytes given so far, the device keys not counted
  std::string pending_;  // an unfinished sequence, starting with ESC
  platform::Nanos started_ = 0;  // when its latest byte came
  bool skipping_ = false;        // skipping the rest of an overlong sequence
};

}  // namespace com1vask::host
