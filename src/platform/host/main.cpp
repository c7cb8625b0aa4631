// The process's entry: reads the host options, opens the port, wires the emulated PC to
// this terminal, and runs the program on it. Every way out restores the terminal (the
// destructors, and the crash handlers of signals.h) and the port (the link's destructor).
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/system/clock.h"
#include "platform/host/terminal/console.h"
#include "platform/host/terminal/text_decoder.h"
#include "platform/host/process/files.h"
#include "platform/host/link/host_link.h"
#include "platform/host/text/notice_text.h"
#include "platform/host/host_loop.h"
#include "platform/host/terminal/keyboard.h"
#include "platform/host/options.h"
#include "platform/host/link/held_lines_link.h"
#include "platform/host/link/shared_link.h"
#include "platform/host/link/shared_socket.h"
#include "platform/host/link/tty/port_list.h"
#include "platform/host/process/printer_target.h"
#include "platform/host/text/safe_text.h"
#include "platform/host/process/shell.h"
#include "platform/host/program_keys.h"
#include "platform/host/system/signals.h"
#include "platform/host/terminal/terminal_charset.h"
#include "platform/host/terminal/terminal_mode.h"
#include "platform/host/link/wire_capture.h"
#include "platform/host/ports/port_kinds.h"
#include "platform/host/link/line_pace.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "terminal/terminal.h"

namespace {

using namespace com1vask;
using namespace com1vask::host;

TextDecoder::Mode console_mode(Charset charset) {
  switch (charset) {
    case Charset::utf8: return TextDecoder::Mode::mixed;
    case Charset::cp932: return TextDecoder::Mode::cp932;
    case Charset::raw: return TextDecoder::Mode::raw;
    case Charset::automatic: break;
  }
  // A Shift-JIS terminal shows the bytes itself; every other one is taken for UTF-8.
  return locale_is_shift_jis([](const char* name) { return std::getenv(name); }) ? TextDecoder::Mode::raw
                                                                                 : TextDecoder::Mode::mixed;
}

int fail(const std::string& line) {
  std::fprintf(stderr, "%s\n", safe_text(line).c_str());
  return 1;
}

// The characters the program had handed to the UART when it ended still go out, as a real
// UART finishes them after its program has gone (at most a FIFO's worth), and so do the
// bytes the link holds for a device that was slow to take them; bounded by `budget`.
void finish_sending(platform::Pc& pc, platform::Clock& clock, HostLink& link, platform::Nanos budget) {
  machine::Machine& m = pc.machine();
  const platform::Nanos give_up = clock.now() + budget;
  for (;;) {
    const platform::Nanos now = clock.now();
    m.advance(now);
    link.pump();
    const bool sent = m.uart().sending_finished() && (link.wait_events() & POLLOUT) == 0;
    if (sent || now >= give_up) return;
    // Until the UART's next character or the device taking more, whichever comes first.
    const platform::Nanos wait = std::clamp<platform::Nanos>(m.next_event(now) - now, 0, 1'000'000);
    const timespec pause{0, static_cast<long>(wait)};
    pollfd out{link.fd(), static_cast<short>(link.wait_events() & POLLOUT), 0};
    const bool watch = out.fd >= 0 && out.events != 0;
    ::ppoll(watch ? &out : nullptr, watch ? 1 : 0, &pause, nullptr);
  }
}

// Whether DTR and RTS reach a wire: not on a pty (pty:PATH, or a pty slave's path) nor on
// raw tcp://. A tty whose driver turns out to lack them says so itself.
bool port_has_modem_lines(const std::string& port) {
  if (port.starts_with("pty:") || port.starts_with("tcp://")) return false;
  struct stat st{};
  if (port_kind_of(port).prefix.empty() && ::stat(port.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
    return !(major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143);  // pty slaves
  return true;
}

// The port's link as the UART sees it: with the lines --lower-dtr and --lower-rts hold, and
// joined to the socket's clients and the --vt-keys (`shared`) when either is on.
struct Port {
  std::unique_ptr<HostLink> link;  // null on failure
  SharedLink* shared = nullptr;
  std::string error;
};

// The port's open begun: a tty is taken and its check that it is nobody's terminal goes on
// while the rest of the start is made (begin_link); nothing of it is read or set before
// finish_port.
BegunLink begin_port(const HostOptions& options, platform::Clock& clock, WireTap* tap) {
  const LinkOptions link_options{.rates = options.rates, .reconnect = options.reconnect,
                                 .rtscts = options.flow == Flow::rtscts};
  BegunLink begun = begin_link(options.port, clock, link_options, tap);
  if (!begun.finish) begun.error += port_error_hint(options.port, begun.error);
  return begun;
}

Port finish_port(const HostOptions& options, BegunLink& begun, platform::Clock& clock, SharedSocket* socket) {
  OpenedLink opened = begun.finish();
  begun.finish = nullptr;  // the claim it held goes with it
  if (!opened.link) return {nullptr, nullptr, opened.error + port_error_hint(options.port, opened.error)};
  Port port{std::move(opened.link), nullptr, {}};
  // A port without the lines has nothing to hold (start_notices tells it).
  if ((options.lower_dtr || options.lower_rts) && port_has_modem_lines(options.port))
    port.link = std::make_unique<HeldLinesLink>(std::move(port.link), options.lower_dtr, options.lower_rts);
  if (socket != nullptr || options.vt_keys) {
    auto joined = std::make_unique<SharedLink>(std::move(port.link), socket, clock);
    port.shared = joined.get();
    port.link = std::move(joined);
  }
  return port;
}

// Where --vt-keys' keys go in their turn: the shared link, once the UART of `running` (set
// when the PC is made) has sent what the program gave it.
ProgramKeys::DeviceLine device_line(SharedLink& shared, platform::Pc*& running) {
  return {[&shared](std::string_view bytes) { shared.send_typed(bytes); },
          [&running] { return running == nullptr || running->machine().uart().sending_finished(); },
          [&shared] { return shared.holds_typed(); }};
}

// What the program's 38400 is on the wire, and the lines or flow control the port lacks.
std::string start_notices(const HostOptions& options, const HostLink& link) {
  NoticeText notices;
  notices.add(start_rate_notice(options.rates));
  if (options.flow == Flow::rtscts && !port_kind_of(options.port).prefix.empty())
    notices.add("--flow rtscts: " + link.describe() + " has no RTS/CTS lines");
  if ((options.lower_dtr || options.lower_rts) && !port_has_modem_lines(options.port))
    notices.add(std::string(options.lower_dtr ? "--lower-dtr" : "--lower-rts") + ": " + link.describe() +
                " has no modem lines to hold");
  return notices.take();
}

int run(const HostOptions& options) {
  // Before everything that times its waits on it.
  SystemClock clock;
  // Everything that can refuse the start comes before the terminal is touched.
  std::unique_ptr<PrinterTarget> printer;
  if (options.printer) {
    printer = std::make_unique<PrinterTarget>(*options.printer, options.printer_status, clock);
    if (std::string error = printer->check(); !error.empty()) return fail(error);
  } else if (options.printer_status) {
    return fail("com1vask: --printer-status needs --printer");
  }
  // Before the link, which feeds it, and gone after it.
  std::unique_ptr<WireCapture> capture;
  if (options.capture) {
    WireCapture::Opened c = WireCapture::open(*options.capture, options.capture_timestamps, clock);
    if (!c.capture) return fail(c.error);
    capture = std::move(c.capture);
  }
  // The same: the links hand it what they receive.
  std::unique_ptr<SharedSocket> socket;
  if (options.socket) {
    SharedSocket::Opened s = SharedSocket::open(*options.socket, clock);
    if (!s.socket) return fail(s.error);
    socket = std::move(s.socket);
  }
  WireTaps taps(capture.get(), socket.get());
  // Taken first; what follows up to finish_port is made while its check goes on, and none
  // of it touches the terminal or the port.
  BegunLink begun = begin_port(options, clock, taps.tap());
  if (!begun.finish) return fail(begun.error);

  SignalWatch signals;
  TerminalMode mode(STDIN_FILENO);
  const TextDecoder::Mode charset = console_mode(options.charset);
  TerminalConsole console(STDOUT_FILENO, charset, clock,
                          AnsiFilter::Options{colour_wanted(std::getenv("NO_COLOR"), std::getenv("TERM"))});
  // Keys follow the charset too: only cp932 converts what is typed.
  // The program reads the start-up choices' keys first. With --vt-keys the cursor and
  // editing keys go to the device the way the socket's clients' bytes do, past the
  // program, each in its turn among the typed keys.
  std::optional<ProgramKeys> program_keys;
  KeyDecoder::DeviceKeys device_keys;
  if (options.vt_keys)
    device_keys = [&program_keys](std::string_view bytes, std::uint64_t before) {
      program_keys->device_key(bytes, before);
    };
  TerminalKeyboard keyboard(STDIN_FILENO, clock, charset == TextDecoder::Mode::cp932, std::move(device_keys));
  program_keys.emplace(keyboard, start_key_bytes(options));

  Port port = finish_port(options, begun, clock, socket.get());
  if (!port.link) return fail(port.error);
  HostLink& link = *port.link;
  SharedLink* shared = port.shared;
  platform::Pc* running = nullptr;  // made below, on the services
  if (options.vt_keys) program_keys->set_device_line(device_line(*shared, running));
  TerminalHostLoop loop(clock, console, keyboard, link);
  loop.set_capture(capture.get());
  if (socket) loop.set_socket_fd(socket->fd());
  HostFiles files(printer.get());
  // Told once the program's start is done.
  std::string rate_notice = start_notices(options, link);
  loop.set_file_notices([&files, &program_keys, &rate_notice] {
    NoticeText notices;
    if (program_keys->started()) notices.add(std::exchange(rate_notice, {}));
    notices.add(program_keys->take_notice());
    notices.add(files.take_notice());
    return notices.take();
  });
  HostShell shell(mode, console, keyboard, clock);
  console.set_run_end(&loop.run_end());
  shell.set_run_end(&loop.run_end());
  std::optional<HostPrinterPort> printer_port;
  if (printer) printer_port.emplace(*printer);

  if (!mode.enter_raw())
    return fail(std::string("com1vask: cannot put the terminal in raw mode: ") + std::strerror(errno));

  platform::Services services{clock, loop, console, *program_keys, files, shell, link,
                              printer_port ? &*printer_port : nullptr};
  // The window title names the port and the real line settings; the program's settings line
  // knows only the PC's rates.
  loop.start();
  const bool free_pace = options.free_pace.value_or(!port_has_line(options.port));
  platform::Pc pc(services, platform::PcConfig{options.rates, free_pace ? platform::Pace::free : platform::Pace::line});
  running = &pc;
  platform::PcBinding binding(pc);

  std::vector<std::string> words = options.program_args;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int status = 0;
  // Half a second for what waits to go out; ended from outside, the program was held in a
  // wait, most likely on a port that takes nothing: a moment only.
  platform::Nanos send_budget = 500'000'000;
  try {
    status = com1vask::main(static_cast<int>(words.size()), argv.data());
  } catch (const RunEnded&) {
    status = 0;  // ended from outside while the program waited: still a normal end
    send_budget = 100'000'000;
  }
  pc.close_streams();
  if (shared != nullptr) shared->stop_input();
  finish_sending(pc, clock, link, send_budget);
  loop.finish();
  console.finish();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const EnvLookup env = [](const char* name) { return std::getenv(name); };
  ParsedOptions parsed = parse_options(argc, argv, env);
  if (!parsed.options) return fail(parsed.error);
  const HostOptions& options = *parsed.options;
  if (options.help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (options.list) {
    std::fputs(format_port_list(list_ports()).c_str(), stdout);
    std::fputs(profile_listing(env).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::puts("com1vask " COM1VASK_VERSION);
    return 0;
  }
  return run(options);
}
