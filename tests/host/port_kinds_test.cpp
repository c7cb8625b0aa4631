// The table of port kinds: which kind a --port value is, and the texts made from the table.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/ports/port_kinds.h"

namespace com1vask::host {
namespace {

TEST(PortKinds, AValueIsTheKindOfItsPrefixAndAnyOtherIsATtyPath) {
  struct Case {
    const char* port;
    const char* form;
  };
  for (const Case& c : {Case{"loop", "loop"}, Case{"loopy", "a tty device path"}, Case{"pty:/tmp/com1", "pty:PATH"},
                        Case{"pty:", "pty:PATH"}, Case{"rfc2217://host:2000", "rfc2217://HOST:PORT"},
                        Case{"tcp://[::1]:2000", "tcp://HOST:PORT"}, Case{"/dev/ttyUSB0", "a tty device path"},
                        Case{"tpc://host:1", "a tty device path"}, Case{"./ttyS0-link", "a tty device path"}})
    EXPECT_EQ(port_kind_of(c.port).form, c.form) << c.port;
}

TEST(PortKinds, MessagesAndHelpListEveryKindInTheTablesOrder) {
  EXPECT_EQ(port_forms(), "loop, pty:PATH, a tty device path, rfc2217://HOST:PORT or tcp://HOST:PORT");
  EXPECT_EQ(port_option_help(),
            "  -p, --port PORT     loop (the default: a loop-back plug), pty:PATH (a new pty\n"
            "                      linked at PATH), a tty (/dev/tty*), rfc2217://HOST:PORT\n"
            "                      or tcp://HOST:PORT; also COM1VASK_PORT\n");
}

TEST(PortKinds, TheCompletionOffersAPrefixOfEachKindButTheTty) {
  for (const PortKind& k : port_kinds()) {
    // The empty prefix marks the tty kind, which has no fixed word to offer.
    if (k.prefix.empty()) {
      EXPECT_EQ(k.completion_word, "") << k.form << ": its completion is the listed ports";
      continue;
    }
    EXPECT_TRUE(k.prefix.starts_with(k.completion_word)) << k.form;
    // Addresses are compared, so both functions must hand out entries of one table; an equal copy
    // would fail.
    EXPECT_EQ(&port_kind_of(k.prefix), &k) << k.form;
  }
}

}  // namespace
}  // namespace com1vask::host
