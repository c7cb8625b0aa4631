// Reading the keyboard as key codes.
//
// A key code is an unsigned 16-bit value: 0 for no key (or a lone 0 byte with no scan code
// waiting behind it), 1 to 255 for an ordinary key's character code (ESC is 0x1B), and the
// scan code times 256 for an extended key, which the keyboard delivers as a 0 byte followed
// by its scan code (F1 is 0x3B00).
#pragma once

namespace com1vask {

// The codes the program acts on.
enum : unsigned short {
  KEY_ESC = 0x001B,
  KEY_F1 = 0x3B00,
  KEY_F2 = 0x3C00,
  KEY_F3 = 0x3D00,
  KEY_F4 = 0x3E00,
  KEY_F5 = 0x3F00,
  KEY_F6 = 0x4000,
  KEY_F7 = 0x4100,
  KEY_F8 = 0x4200,
  KEY_F9 = 0x4300,
  KEY_F10 = 0x4400,
  KEY_F11 = 0x8500,
  KEY_F12 = 0x8600,
  KEY_SHF_F9 = 0x5C00,
  KEY_SHF_F10 = 0x5D00,
  KEY_SHF_F11 = 0x8700,
  KEY_SHF_F12 = 0x8800,
};

// Returns 0 at once when no key waits; otherwise takes one key and returns its code.
unsigned short getkey();

// Discards every key already waiting, then waits (polling without pause) for a fresh key and
// returns its code, so a key typed before the call never answers a prompt.
unsigned short wait_any_key();

}  // namespace com1vask
