// Reading the keyboard as key codes.
//
// A key code is an unsigned 16-bit value: 0 for no key (or a lone 0 byte with no scan code
// waiting behind it), 1 to 255 for an ordinary key's character code (ESC is 0x1B), and the
// scan code times 256 for an extended key, which the keyboard delivers as a 0 byte followed
// by its scan code (F1 is 0x3B00).
#pragma once

namespace com1vask {

// Returns 0 at once when no key waits; otherwise takes one key and returns its code.
unsigned short getkey();

// Discards every key already waiting, then waits (polling without pause) for a fresh key and
// returns its code, so a key typed before the call never answers a prompt.
unsigned short wait_any_key();

}  // namespace com1vask
