// Text from the user (a command-line word, a path) made safe to show on a terminal in a
// one-line message: control bytes, DEL, C1 controls and bytes that are not UTF-8 are shown
// as escapes (\n, \r, \t, \e, else \xNN), so nothing the user typed can move the cursor,
// start an escape sequence or break the line. Printable ASCII and valid UTF-8 pass.
#pragma once

#include <string>
#include <string_view>

namespace com1vask::host {

std::string safe_text(std::string_view text);

}  // namespace com1vask::host
