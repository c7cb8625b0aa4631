// Where the files the user names for output may be: the capture (--capture), the printer
// (--printer PATH) and the program's log. Each is a file, or a printer device, never a
// terminal: bytes from the device written to the user's own terminal would pass the escape
// filter (a window title set, answers typed back to the device), and any other tty is a
// port, for --port. Nothing is ever made under /dev: a name there that does not exist is a
// misspelt device.
//
// Symlinks in a shared directory (sticky and writable by all, as /tmp): one that another
// user made is not followed, the rule the kernel's fs.protected_symlinks keeps, kept here
// whatever the machine's setting.
#pragma once

#include <sys/types.h>

#include <string>

namespace com1vask::host {

// Whether the character device `device` is the terminal com1vask runs in: its standard
// input, output or error, or /dev/tty.
bool is_own_terminal(dev_t device);

// Why `path` cannot be written as an output file, or empty when it can. The reason reads
// after "OPTION PATH: ", e.g. "is a tty, not a file; to use it as a port, give --port PATH".
std::string output_file_problem(const std::string& path);

// open(2) for writing (`flags` with O_WRONLY and maybe O_CREAT, O_APPEND, O_TRUNC,
// O_NONBLOCK), never waiting in the open itself (a FIFO nobody reads fails with ENXIO; the
// descriptor is blocking afterwards unless `flags` asked otherwise), not following a
// symlink another user planted in a shared directory (ELOOP), and never making a file under
// /dev (ENOENT). -1 with errno set on failure.
int open_output(const std::string& path, int flags, mode_t mode);

}  // namespace com1vask::host
