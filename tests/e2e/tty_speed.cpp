// The line rate of a tty as the kernel holds it, standard or not, through termios2. Kept
// apart from the rest of the harness because <asm/termbits.h> clashes with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace e2e::detail {

// The output rate in bit/s, or 0 when it cannot be read.
unsigned tty_speed(int fd) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}

}  // namespace e2e::detail
