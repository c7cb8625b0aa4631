// The program's platform calls, each one entry into the bound Pc (see pc_access.h).
#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dos_stream.h"
#include "platform/pc_access.h"
#include "platform/printf_format.h"

namespace com1vask {

namespace {

using platform::PcAccess;

// Begins an entry on construction and ends it on destruction, so the delivery at the end
// of a call also happens when the call returns early. While an exception from the host (a
// run that is ending, a test's time limit) leaves the call, nothing more is delivered.
class Entry {
 public:
  Entry() : st_(PcAccess::bound()), throws_(st_.host_throws) { st_.begin(); }
  ~Entry() {
    if (st_.host_throws == throws_) st_.end();
  }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  auto* operator->() { return &st_; }

 private:
  decltype(PcAccess::bound()) st_;
  std::uint64_t throws_;
};

// What getvect gives for an empty entry: the machine's default for an IRQ vector, or one
// that returns at once.
void default_irq_handler() {
  Entry e;
  e->machine.default_vector(0x08, e->now());
}
void default_handler() {}

}  // namespace

unsigned char inportb(unsigned short port) {
  Entry e;
  if (port == machine::DelayPort::port) e->pace_delay_read();
  if (port >= machine::Bios::lpt1_base && port < machine::Bios::lpt1_base + machine::ParallelPort::ports) {
    e->note_printer_read();
  }
  return e->machine.in(port, e->now());
}

void outportb(unsigned short port, unsigned char value) {
  Entry e;
  e->machine.out(port, value, e->now());
}

void disable() {
  Entry e;
  e->machine.cpu().set_interrupts_enabled(false);
  // A CLI starts work on state shared with a handler (the receive ring): never idle there.
  // In the main flow it is the program taking a character out of its ring.
  e->note_activity();
  if (e->machine.cpu().depth() == 0) e->gate.taken();
}

void enable() {
  Entry e;
  e->machine.cpu().set_interrupts_enabled(true);
}

interrupt_handler getvect(int vector) {
  Entry e;
  if (interrupt_handler h = e->machine.cpu().vector(vector)) return h;
  return machine::Machine::is_irq_vector(vector & 0xFF) ? &default_irq_handler : &default_handler;
}

void setvect(int vector, interrupt_handler handler) {
  Entry e;
  e->machine.cpu().set_vector(vector, handler);
}

namespace {
// A linear address inside the BIOS data area (0x400..0x4FF), or -1.
long data_area_offset(unsigned segment, unsigned offset) {
  const unsigned long linear = (static_cast<unsigned long>(segment & 0xFFFF) << 4) + (offset & 0xFFFF);
  return linear >= 0x400 && linear < 0x500 ? static_cast<long>(linear - 0x400) : -1;
}
// The tick count's bytes in the data area.
bool is_tick_count(long at) { return at >= 0x6C && at < 0x70; }
}  // namespace

unsigned short peek(unsigned segment, unsigned offset) {
  Entry e;
  const long at = data_area_offset(segment, offset);
  if (at < 0) return 0;
  if (is_tick_count(at) || is_tick_count(at + 1)) e->note_ticks_read();
  return e->machine.bios().data_word(static_cast<std::uint16_t>(at), e->time_of_day());
}

std::uint32_t far_dword_ptr::operator*() const {
  Entry e;
  const long at = data_area_offset(segment, offset);
  if (at < 0) return 0;
  if (is_tick_count(at) || is_tick_count(at + 3)) e->note_ticks_read();
  return e->machine.bios().data_dword(static_cast<std::uint16_t>(at), e->time_of_day());
}

unsigned _ibmpc_bios_serialcom(unsigned cmd, unsigned port, unsigned char byte) {
  Entry e;
  auto& st = *e.operator->();
  return st.machine.bios_serial(cmd, port, byte, st.now(), [&st](machine::Nanos until) { return st.wait_until(until); });
}

int kbhit() {
  Entry e;
  if (!e->services.keyboard.has_byte()) return 0;
  // A waiting key is work for the program: the machine must not idle past it.
  e->note_activity();
  return 1;
}

int getch() {
  {
    Entry e;
    if (e->services.keyboard.has_byte()) {
      e->note_activity();
      return e->services.keyboard.take_byte();
    }
  }
  // Called without a key waiting: wait for one, idling and delivering meanwhile.
  for (;;) {
    Entry e;
    if (e->services.keyboard.has_byte()) {
      e->note_activity();
      return e->services.keyboard.take_byte();
    }
  }
}

namespace {
// "%c" alone: the key loop's and the log's received byte, one at every byte.
bool is_one_char(const char* fmt) { return fmt[0] == '%' && fmt[1] == 'c' && fmt[2] == '\0'; }
}  // namespace

int printf(const char* fmt, ...) {
  Entry e;
  va_list ap;
  va_start(ap, fmt);
  if (is_one_char(fmt)) {
    const char c = static_cast<char>(va_arg(ap, int));
    va_end(ap);
    e->services.console.write_at(platform::text_mode(c), e->wall());
    e->note_activity();
    return 1;
  }
  // The HEX view's writes go straight into the console's plain room where it is open.
  platform::Console& console = e->services.console;
  char piece[platform::kShortText];
  char* const room = console.plain_room(platform::kShortText);
  if (const platform::ShortText t = platform::format_short(room ? room : piece, true, fmt, ap); t.count >= 0) {
    va_end(ap);
    if (room && t.plain) {
      if (console.plain_put(t.size, e->wall())) console.flush();
    } else {
      if (room) std::memcpy(piece, room, t.size);
      const std::string_view bytes(piece, t.size);
      if (t.plain) console.write_plain_at(bytes, e->wall());
      else console.write_at(bytes, e->wall());
    }
    e->note_activity();
    return t.count;
  }
  std::string& text = e->text;
  text.clear();
  const int n = platform::format_into(text, true, fmt, ap);
  va_end(ap);
  if (n > 0) {
    e->services.console.write_at(text, e->wall());
    e->note_activity();
  }
  return n;
}

int console_rows() {
  Entry e;
  return e->services.console.rows();
}

FILE* fopen(const char* name, const char* mode) {
  Entry e;
  if (!name || !mode) return nullptr;
  const std::string m(mode);
  std::string base;
  if (m.find('a') != std::string::npos) {
    base = "a";
  } else if (m.find('w') != std::string::npos) {
    base = "w";
  } else {
    return nullptr;  // reading is not offered
  }
  const bool text = m.find('b') == std::string::npos;
  std::unique_ptr<platform::ByteSink> sink = e->services.files.open(name, base);
  if (!sink) return nullptr;
  e->streams.push_back(std::make_unique<FILE>(
      FILE{platform::DosStream(std::move(sink), platform::is_printer_device(name), text)}));
  e->note_activity();
  return e->streams.back().get();
}

int fprintf(FILE* stream, const char* fmt, ...) {
  Entry e;
  if (!stream || stream->stream.error()) return -1;
  va_list ap;
  va_start(ap, fmt);
  if (is_one_char(fmt)) {
    const char c = static_cast<char>(va_arg(ap, int));
    va_end(ap);
    e->note_activity();
    return stream->stream.write(std::string_view(&c, 1), e->wall()) ? 1 : -1;
  }
  std::string& text = e->text;
  text.clear();
  const int n = platform::format_into(text, false, fmt, ap);
  va_end(ap);
  if (n < 0) return n;
  e->note_activity();
  // A file's age counts on the clock: what is on disk follows the writes in real time.
  return stream->stream.write(text, e->wall()) ? n : -1;
}

int fclose(FILE* stream) {
  Entry e;
  auto& streams = e->streams;
  for (auto it = streams.begin(); it != streams.end(); ++it) {
    if (it->get() == stream) {
      const bool ok = (*it)->stream.close();
      streams.erase(it);
      e->note_activity();
      return ok ? 0 : -1;
    }
  }
  return -1;
}

int system(const char* command) {
  Entry e;
  auto& st = *e.operator->();
  st.services.console.flush();
  st.flush_files();
  const int status = st.call_host([&st, command] {
    return st.services.shell.run(command ? command : "", [&st] { st.keep_receiving(); });
  });
  st.note_activity();
  return status;
}

}  // namespace com1vask
