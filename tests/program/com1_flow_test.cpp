// The receive path under a long back-to-back stream, with the host waking late and the
// program's own loop taking varying time: every character reaches the ring, in order.
#include <string>

#include "program_fixture.h"

namespace com1vask::testing::program {
namespace {

class Com1Flow : public ProgramTest {
 protected:
  void SetUp() override {
    open_driver();
    m().trace().enable(false);
  }
  void TearDown() override { com1close(); }
};

TEST_F(Com1Flow, AStreamWithLateWakeUpsLosesNothing) {
  std::string sent(20000, ' ');
  unsigned x = 1;
  for (char& c : sent) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>('!' + (x >> 16) % 90);
  }
  // In pieces, as a pty delivers them, at about the line's rate (38400 bit/s: 260 us each).
  const Nanos char_time = 260'416;
  for (std::size_t i = 0; i < sent.size(); i += 37)
    pc_.link.arrive(pc_.clock.peek() + static_cast<Nanos>(i) * char_time, sent.substr(i, 37));
  std::string got;
  const Nanos end = pc_.clock.peek() + static_cast<Nanos>(2 * sent.size()) * char_time;
  while (pc_.clock.peek() < end && got.size() < sent.size()) {
    x = x * 1103515245u + 12345u;
    pc_.clock.step = 50 + (x >> 16) % 400;          // each entry costs 50..450 ns
    pc_.loop.idle_lateness = (x >> 8) % (5 * char_time);  // and a wake-up up to 5 characters late
    if (com1vask::kbhit()) com1vask::getch();
    if (Com1stat.Rchr_Ready) got += static_cast<char>(com1getc());
  }
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
}

}  // namespace
}  // namespace com1vask::testing::program
