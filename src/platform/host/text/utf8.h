// UTF-8 as the terminal and the messages see it.
#pragma once

#include <string_view>

namespace com1vask::host {

// The length of the UTF-8 character at the start of `s` (1..4), 0 when `s` is a proper
// prefix of one, -1 when it starts none: overlong forms, surrogates and code points above
// U+10FFFF start none.
int utf8_length(std::string_view s);

}  // namespace com1vask::host
