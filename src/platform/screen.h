// The screen layout the program and the host share: both write on the program's message line.
#pragma once

namespace com1vask {

// The screen row of the program's message line (its printer prompts); the host shows its
// own notices (a port gone, a rate refused) on it too.
inline constexpr int MESSAGE_ROW = 22;

}  // namespace com1vask
