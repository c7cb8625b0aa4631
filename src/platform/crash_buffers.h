// Stream buffers that a dying process writes out from its crash handler, so the bytes a
// program had already handed to a file are not lost with it.
//
// A process-wide table of fixed size by nature (a signal handler can reach nothing else);
// write_all() uses write(2) only and is async-signal-safe. A buffer is registered for the
// time it exists at a fixed address.
#pragma once

#include <atomic>
#include <cstddef>

namespace com1vask::platform {

struct CrashBuffer {
  int fd = -1;
  const char* data = nullptr;
  const std::atomic<std::size_t>* size = nullptr;
};

// A slot number, or -1 when the table is full (the buffer is then not written on a crash).
int add_crash_buffer(const CrashBuffer& buffer);
void remove_crash_buffer(int slot);
// Writes every registered buffer to its descriptor. From a signal handler.
void write_crash_buffers();

}  // namespace com1vask::platform
