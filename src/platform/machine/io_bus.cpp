#include "platform/machine/io_bus.h"

#include <cstdio>
#include <stdexcept>

namespace com1vask::machine {

std::vector<std::string> IoTrace::lines() const {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text_.size()) {
    std::size_t end = text_.find('\n', start);
    out.push_back(text_.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

void IoTrace::access(bool write, std::string_view name, std::uint8_t value) {
  if (!enabled_) return;
  char hex[4];
  std::snprintf(hex, sizeof hex, "%02X", value);
  text_ += write ? "W " : "R ";
  text_ += name;
  text_ += ' ';
  text_ += hex;
  text_ += '\n';
}

void IoTrace::note(std::string_view line) {
  if (!enabled_) return;
  text_ += line;
  text_ += '\n';
}

void IoBus::attach(std::uint16_t base, std::uint16_t count, IoDevice& device) {
  for (const Range& r : ranges_) {
    if (base < r.base + r.count && r.base < base + count) {
      throw std::logic_error("I/O ranges overlap");
    }
  }
  ranges_.push_back(Range{base, count, &device});
}

const IoBus::Range* IoBus::find(std::uint16_t port) const {
  for (const Range& r : ranges_) {
    // One comparison: a port below the base wraps to an offset past any count.
    if (static_cast<std::uint16_t>(port - r.base) < r.count) return &r;
  }
  return nullptr;
}

std::uint8_t IoBus::in(std::uint16_t port, Nanos now) {
  const Range* r = find(port);
  std::uint8_t value = 0xFF;
  if (r) value = r->device->read(static_cast<std::uint16_t>(port - r->base), now);
  if (trace_.enabled()) {
    trace_.access(false,
                  r ? r->device->register_name(static_cast<std::uint16_t>(port - r->base), false)
                    : unanswered_port_name(port),
                  value);
  }
  return value;
}

void IoBus::out(std::uint16_t port, std::uint8_t value, Nanos now) {
  const Range* r = find(port);
  // The name is taken before the write: "W LCR 03" clearing DLAB still names the LCR, and
  // "W DLL 0C" is named by the DLAB in force when it was written.
  if (trace_.enabled()) {
    trace_.access(true,
                  r ? r->device->register_name(static_cast<std::uint16_t>(port - r->base), true)
                    : unanswered_port_name(port),
                  value);
  }
  if (r) r->device->write(static_cast<std::uint16_t>(port - r->base), value, now);
}

std::string unanswered_port_name(std::uint16_t port) {
  char name[8];
  std::snprintf(name, sizeof name, "P%X", port);
  return name;
}

}  // namespace com1vask::machine
