/*
 * Keeps a fixed table in static storage that a signal handler can walk without taking a lock or
 * allocating. Registration claims a slot by an atomic exchange and removal frees it for the next
 * caller. The handler's pass skips entries whose data pointer is null, so a slot still being
 * filled is passed over.
 */
#include "platform/crash_buffers.h"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace com1vask::platform {
namespace {

constexpr std::size_t kSlots = 16;

// A slot is claimed by storing its buffer, and given up by storing null; the handler reads
// each pointer once.
struct Slot {
  std::atomic<bool> used{false};
  std::atomic<int> fd{-1};
  std::atomic<const char*> data{nullptr};
  std::atomic<const std::atomic<std::size_t>*> size{nullptr};
};
std::array<Slot, kSlots> g_slots;

static_assert(std::atomic<const char*>::is_always_lock_free);
static_assert(std::atomic<std::size_t>::is_always_lock_free);

}  // namespace

int add_crash_buffer(const CrashBuffer& buffer) {
  for (std::size_t i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (!g_slots[i].used.compare_exchange_strong(expected, true)) continue;
    g_slots[i].fd.store(buffer.fd);
    g_slots[i].size.store(buffer.size);
    // Stored last: a handler that sees this pointer also finds the descriptor and size set above.
    g_slots[i].data.store(buffer.data);
    return static_cast<int>(i);
  }
  return -1;
}

void remove_crash_buffer(int slot) {
  if (slot < 0 || static_cast<std::size_t>(slot) >= kSlots) return;
  g_slots[static_cast<std::size_t>(slot)].data.store(nullptr);
  g_slots[static_cast<std::size_t>(slot)].used.store(false);
}

void write_crash_buffers() {
  const int saved_errno = errno;
  for (Slot& slot : g_slots) {
    const char* data = slot.data.load();
    const std::atomic<std::size_t>* size = slot.size.load();
    if (data == nullptr || size == nullptr) continue;
    std::size_t left = size->load();
    const int fd = slot.fd.load();
    while (left > 0) {
      // A write may take only part: of 512 bytes with 200 taken, the next pass offers the
      // remaining 312.
      ssize_t n = ::write(fd, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  // The interrupted code may not yet have read its own errno.
  errno = saved_errno;
}

}  // namespace com1vask::platform
