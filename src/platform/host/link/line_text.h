// Line settings as the user reads them.
#pragma once

#include <string>

#include "platform/machine/serial_link.h"

namespace com1vask::host {

// "115200 8N1", "300 7E2", "28800 5M1.5": the rate and the frame, as the title and messages
// show them.
std::string line_text(const machine::LineParams& params);

}  // namespace com1vask::host
