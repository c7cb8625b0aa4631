// The program's platform calls, each one entry into the bound Pc (see pc_access.h).
#include "platform/platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "platform/dos_stream.h"
#include "platform/pc_access.h"
#include "platform/printf_format.h"

namespace com1vask {

namespace {

using platform::PcAccess;
using State = PcAccess::State;

// One entry: begin(), the call's own work, then end() (the deliveries) once the work has
// returned. An exception from the host (a run that is ending, a test's time limit) leaves
// the call with nothing more delivered.
template <typename Work>
decltype(auto) entry(Work&& work) {
  State& st = PcAccess::bound();
  st.begin();
  if constexpr (std::is_void_v<std::invoke_result_t<Work&, State&>>) {
    work(st);
    st.end();
  } else {
    auto result = work(st);
    st.end();
    return result;
  }
}

// What getvect gives for an empty entry: the machine's default for an IRQ vector, or one
// that returns at once.
void default_irq_handler() {
  entry([](State& st) { st.machine.default_vector(0x08, st.now()); });
}
void default_handler() {}

}  // namespace

unsigned char inportb(unsigned short port) {
  return entry([port](State& st) {
    if (port == machine::DelayPort::port) st.pace_delay_read();
    if (port >= machine::Bios::lpt1_base && port < machine::Bios::lpt1_base + machine::ParallelPort::ports) {
      st.note_printer_read();
    }
    return st.machine.in(port, st.now());
  });
}

void outportb(unsigned short port, unsigned char value) {
  entry([port, value](State& st) { st.machine.out(port, value, st.now()); });
}

void disable() {
  entry([](State& st) {
    st.machine.cpu().set_interrupts_enabled(false);
    // A CLI starts work on state shared with a handler (the receive ring): never idle there.
    // In the main flow it is the program taking a character out of its ring.
    st.note_activity();
    if (st.machine.cpu().depth() == 0) st.gate.taken();
  });
}

void enable() {
  entry([](State& st) { st.machine.cpu().set_interrupts_enabled(true); });
}

interrupt_handler getvect(int vector) {
  return entry([vector](State& st) -> interrupt_handler {
    if (interrupt_handler h = st.machine.cpu().vector(vector)) return h;
    return machine::Machine::is_irq_vector(vector & 0xFF) ? &default_irq_handler : &default_handler;
  });
}

void setvect(int vector, interrupt_handler handler) {
  entry([vector, handler](State& st) { st.machine.cpu().set_vector(vector, handler); });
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
  return entry([segment, offset](State& st) -> unsigned short {
    const long at = data_area_offset(segment, offset);
    if (at < 0) return 0;
    if (is_tick_count(at) || is_tick_count(at + 1)) st.note_ticks_read();
    return st.machine.bios().data_word(static_cast<std::uint16_t>(at), st.time_of_day());
  });
}

std::uint32_t far_dword_ptr::operator*() const {
  return entry([this](State& st) -> std::uint32_t {
    const long at = data_area_offset(segment, offset);
    if (at < 0) return 0;
    if (is_tick_count(at) || is_tick_count(at + 3)) st.note_ticks_read();
    return st.machine.bios().data_dword(static_cast<std::uint16_t>(at), st.time_of_day());
  });
}

unsigned _ibmpc_bios_serialcom(unsigned cmd, unsigned port, unsigned char byte) {
  return entry([cmd, port, byte](State& st) {
    return st.machine.bios_serial(cmd, port, byte, st.now(),
                                  [&st](machine::Nanos until) { return st.wait_until(until); });
  });
}

int kbhit() {
  return entry([](State& st) {
    platform::Keyboard& keyboard = st.services.keyboard;
    if (const bool* quiet = keyboard.quiet_look(); quiet && *quiet) return 0;
    if (!keyboard.has_byte()) return 0;
    // A waiting key is work for the program: the machine must not idle past it.
    st.note_activity();
    return 1;
  });
}

int getch() {
  // Called without a key waiting: wait for one, idling and delivering meanwhile.
  for (;;) {
    const int key = entry([](State& st) {
      if (!st.services.keyboard.has_byte()) return -1;
      st.note_activity();
      return static_cast<int>(st.services.keyboard.take_byte());
    });
    if (key >= 0) return key;
  }
}

namespace {
// "%c" alone: the key loop's and the log's received byte, one at every byte.
bool is_one_char(const char* fmt) { return fmt[0] == '%' && fmt[1] == 'c' && fmt[2] == '\0'; }

int print_to_console(State& st, const char* fmt, va_list ap) {
  if (is_one_char(fmt)) {
    st.services.console.put_char(static_cast<char>(va_arg(ap, int)), st.wall());
    st.note_activity();
    return 1;
  }
  // The HEX view's writes go straight into the console's plain room where it is open.
  platform::Console& console = st.services.console;
  char piece[platform::kShortText];
  char* const room = console.plain_room(platform::kShortText);
  if (const platform::ShortText t = platform::format_short(room ? room : piece, true, fmt, ap); t.count >= 0) {
    if (room && t.plain) {
      if (console.plain_put(t.size, st.wall())) console.flush();
    } else {
      if (room) std::memcpy(piece, room, t.size);
      const std::string_view bytes(piece, t.size);
      if (t.plain) console.write_plain_at(bytes, st.wall());
      else console.write_at(bytes, st.wall());
    }
    st.note_activity();
    return t.count;
  }
  std::string& text = st.text;
  text.clear();
  const int n = platform::format_into(text, true, fmt, ap);
  if (n > 0) {
    st.services.console.write_at(text, st.wall());
    st.note_activity();
  }
  return n;
}

int print_to_file(State& st, FILE* stream, const char* fmt, va_list ap) {
  if (!stream || stream->stream.error()) return -1;
  if (is_one_char(fmt)) {
    const char c = static_cast<char>(va_arg(ap, int));
    st.note_activity();
    return stream->stream.write(std::string_view(&c, 1), st.wall()) ? 1 : -1;
  }
  std::string& text = st.text;
  text.clear();
  const int n = platform::format_into(text, false, fmt, ap);
  if (n < 0) return n;
  st.note_activity();
  // A file's age counts on the clock: what is on disk follows the writes in real time.
  return stream->stream.write(text, st.wall()) ? n : -1;
}
}  // namespace

int printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = entry([fmt, &ap](State& st) { return print_to_console(st, fmt, ap); });
  va_end(ap);
  return n;
}

int console_rows() {
  return entry([](State& st) { return st.services.console.rows(); });
}

FILE* fopen(const char* name, const char* mode) {
  return entry([name, mode](State& st) -> FILE* {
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
    std::unique_ptr<platform::ByteSink> sink = st.services.files.open(name, base);
    if (!sink) return nullptr;
    st.streams.push_back(std::make_unique<FILE>(std::move(sink), platform::is_printer_device(name), text));
    st.note_activity();
    return st.streams.back().get();
  });
}

int fprintf(FILE* stream, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = entry([stream, fmt, &ap](State& st) { return print_to_file(st, stream, fmt, ap); });
  va_end(ap);
  return n;
}

int fclose(FILE* stream) {
  return entry([stream](State& st) {
    auto& streams = st.streams;
    for (auto it = streams.begin(); it != streams.end(); ++it) {
      if (it->get() == stream) {
        const bool ok = (*it)->stream.close();
        streams.erase(it);
        st.note_activity();
        return ok ? 0 : -1;
      }
    }
    return -1;
  });
}

int system(const char* command) {
  return entry([command](State& st) {
    st.services.console.flush();
    st.flush_files();
    const int status = st.services.shell.run(command ? command : "", [&st] { st.keep_receiving(); });
    st.note_activity();
    return status;
  });
}

}  // namespace com1vask
