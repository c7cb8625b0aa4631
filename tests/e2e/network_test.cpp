// Ports across the network and ports that come back: com1vask against ser2net (started
// by the test with its own configuration, on 127.0.0.1, in front of a pty the test holds),
// against a COM port control server in the test, and against a device unplugged and
// plugged in again.
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "e2e/harness.h"
#include "e2e/net_peers.h"

namespace e2e {
namespace {

std::string all_bytes() {
  std::string s;
  for (int v = 0; v < 256; ++v) s += static_cast<char>(v);
  return s;
}

// The log file's form of received bytes: CR and LF each a line end, and a line end after
// the 80th byte in a row without a CR.
std::string as_logged(std::string_view received) {
  std::string out;
  int row = 0;
  for (char c : received) {
    if (c == '\r') {
      out += "\r\n";
      row = 0;
      continue;
    }
    out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    if (++row == 80) {
      out += "\r\n";
      row = 0;
    }
  }
  return out;
}

Com1vaskOptions on_port(const std::string& port, std::vector<std::string> more = {}) {
  Com1vaskOptions o;
  o.peer = false;
  o.host_args = {"--port", port};
  o.host_args.insert(o.host_args.end(), more.begin(), more.end());
  o.lang = "C";  // every byte value typed goes out as it is
  return o;
}

// Reads `device` (anything with read_now()) while the screen is pumped, until `n` bytes.
template <typename Device>
std::string device_gets(Com1vask& app, Device& device, std::size_t n) {
  std::string got;
  auto r = app.term().wait_until(
      [&] {
        got += device.read_now();
        return got.size() >= n;
      },
      std::to_string(n) + " bytes at the device");
  if (!r) ADD_FAILURE() << r.message() << "\ngot [" << hex_bytes(got) << "]";
  return got;
}

testing::AssertionResult press_until_settings(Com1vask& app, Key key, const std::string& line) {
  app.term().press(key);
  return app.wait_settings(line);
}

// The typed bytes that reach the line as they are: printable ASCII and 0x80 to 0xFF.
std::string typeable_bytes() {
  std::string s;
  for (int v = 0x20; v < 0x7F; ++v) s += static_cast<char>(v);
  for (int v = 0x80; v < 0x100; ++v) s += static_cast<char>(v);
  return s;
}

// CPU time (user + system) the process has used, in clock ticks.
long cpu_ticks(pid_t pid) {
  const std::vector<std::string> fields = proc_stat(pid);
  return fields.size() > 12 ? std::stol(fields[11]) + std::stol(fields[12]) : 0;
}

// --- Through ser2net ---------------------------------------------------------------------

TEST(Ser2netRfc2217, EveryByteBothWaysAndTheSpeedReachesTheDevice) {
  TempDir dir;
  PeerPort device;
  Ser2net ser2net(dir, device.path());
  Com1vask app(on_port(ser2net.rfc2217_url()));
  EXPECT_NE(app.screen().title().find(ser2net.rfc2217_url()), std::string::npos) << app.screen().title();

  // Received: all 256 values, read back from the log file.
  app.term().press(Key::F12);
  ASSERT_TRUE(app.term().wait_for_text("LOG ON"));
  const std::string sent = all_bytes() + "<end>";
  device.write(sent);
  ASSERT_TRUE(app.term().wait_for_text("<end>"));
  app.term().press(Key::F12);
  ASSERT_TRUE(app.term().wait_for_text("LOG OFF"));
  const std::string want = as_logged(sent);
  EXPECT_TRUE(app.term().wait_until([&] { return app.dir().read("COM1VASK.LOG") == want; }, "the log"))
      << hex_bytes(app.dir().read("COM1VASK.LOG").value_or(""));

  // Typed: 0xFF and every other byte a key gives as it is.
  const std::string typed = typeable_bytes();
  app.term().send(typed);
  EXPECT_EQ(hex_bytes(device_gets(app, device, typed.size())), hex_bytes(typed));

  // F5: the device side's own settings read 19200.
  ASSERT_TRUE(press_until_settings(app, Key::F5, settings_line("19200bps")));
  EXPECT_TRUE(app.term().wait_until([&] { return device.speed() == 19200; }, "19200 at the device"))
      << device.describe_line();
  EXPECT_TRUE(app.term().wait_until([&] { return app.screen().title().find("19200") != std::string::npos; },
                                    "the title's rate"))
      << app.screen().title();

  // F7 to EVEN: ser2net answers even parity, which the title shows. (A Linux pty holds no
  // parity bit, so the device side's own settings cannot show it; the in-test server's
  // test sees the command itself.)
  for (const char* parity : {"ODD", "NONE", "EVEN"})
    ASSERT_TRUE(press_until_settings(app, Key::F7, settings_line("19200bps", "8bit", parity)));
  EXPECT_TRUE(app.term().wait_until([&] { return app.screen().title().find("19200 8E1") != std::string::npos; },
                                    "even parity in the title"))
      << app.screen().title();
  EXPECT_TRUE(app.quit_with_esc());
}

TEST(Ser2netTcp, BytesBothWaysAndSettingsKeysSaySoOnce) {
  TempDir dir;
  PeerPort device;
  Ser2net ser2net(dir, device.path());
  Com1vask app(on_port(ser2net.tcp_url()));
  EXPECT_NE(app.screen().title().find(ser2net.tcp_url()), std::string::npos) << app.screen().title();
  device.write("from-device\xFF<end>");
  ASSERT_TRUE(app.term().wait_for_text("from-device"));
  app.term().send("typed\xFF");
  EXPECT_EQ(hex_bytes(device_gets(app, device, 6)), hex_bytes("typed\xFF"));
  ASSERT_TRUE(press_until_settings(app, Key::F5, settings_line("19200bps")));
  ASSERT_TRUE(app.term().wait_for_text("settings cannot reach the port"));
  ASSERT_TRUE(press_until_settings(app, Key::F5, settings_line("9600bps")));
  app.term().settle();
  EXPECT_EQ(app.screen().count("settings cannot reach the port"), 1) << app.screen().dump();
  EXPECT_NE(device.speed(), 19200u);
  EXPECT_TRUE(app.quit_with_esc());
}

// --- Against the in-test server ------------------------------------------------------------

TEST(Rfc2217Server, KeysArriveAsComPortCommands) {
  ComPortServer server;
  Com1vaskOptions o = on_port(server.url());
  o.wait_ready = false;
  Com1vask app(o);
  ASSERT_TRUE(server.accept(app.term()));
  ASSERT_TRUE(app.term().wait_for(Com1vask::ready, "the title and the settings line"));
  // The program's start-up: 38400 8N1, then the masks.
  EXPECT_TRUE(server.wait_command(app.term(), std::string("\x01\x00\x00\x96\x00", 5)));
  EXPECT_TRUE(server.wait_command(app.term(), std::string("\x0A\x1E", 2)));
  // F7 three times: ODD, NONE, EVEN.
  for (const char* parity : {"ODD", "NONE", "EVEN"})
    ASSERT_TRUE(press_until_settings(app, Key::F7, settings_line("38400bps", "8bit", parity)));
  EXPECT_TRUE(server.wait_command(app.term(), std::string("\x03\x03", 2))) << "even parity";
  app.term().press(Key::F11);  // DTR pulse
  EXPECT_TRUE(server.wait_command(app.term(), std::string("\x05\x09", 2))) << "DTR off";
  EXPECT_TRUE(server.wait_command(app.term(), std::string("\x05\x08", 2))) << "DTR on again";
  app.term().press(Key::ShiftF11);  // break
  EXPECT_TRUE(server.wait_command(app.term(), std::string("\x05\x05", 2))) << "break on";
  EXPECT_TRUE(server.wait_command(app.term(), std::string("\x05\x06", 2))) << "break off";
  // 0xFF both ways, doubled on the wire.
  app.term().send("a\xFF");
  EXPECT_EQ(hex_bytes(server.wait_data(app.term(), 2)), hex_bytes("a\xFF"));
  server.write("srv\xFF\xFF<end>");
  EXPECT_TRUE(server.wait_for_text(app.term(), "<end>"));
  EXPECT_TRUE(app.quit_with_esc());
}

TEST(Rfc2217Server, ModemAndLineStateReachTheUart) {
  ComPortServer server;
  Com1vaskOptions o = on_port(server.url());
  o.wait_ready = false;
  Com1vask app(o);
  ASSERT_TRUE(server.accept(app.term()));
  ASSERT_TRUE(server.wait_for_text(app.term(), settings_line()));
  ASSERT_TRUE(server.wait_command(app.term(), std::string("\x0B\xFF", 2))) << "the modem-state mask";
  // CTS, RI and DCD on, DSR off; then F10's panel reads them.
  server.write(com_port_command(std::string("\x6B\xD0", 2)));
  app.term().pump(Millis{200});
  app.term().press(Key::F10);
  ASSERT_TRUE(server.wait_for_text(app.term(), "  RING : "));
  EXPECT_EQ(app.screen().span(3, 60, 72), "  CTS  : ON  ");
  EXPECT_EQ(app.screen().span(4, 60, 72), "  DRS  : OFF ");
  EXPECT_EQ(app.screen().span(5, 60, 72), "  DCD  : ON  ");
  EXPECT_EQ(app.screen().span(6, 60, 72), "  RING : ON  ");
  // A break reported by the server reaches the UART as a break, between the bytes around
  // it: the handler latches it and the ring gets no byte for it (a plain 0x00 would be
  // logged).
  app.term().press(Key::F12);
  ASSERT_TRUE(server.wait_for_text(app.term(), "LOG ON"));
  server.write("a" + com_port_command(std::string("\x6A\x10", 2)) + "b<end>");
  ASSERT_TRUE(server.wait_for_text(app.term(), "<end>"));
  app.term().press(Key::F12);
  ASSERT_TRUE(server.wait_for_text(app.term(), "LOG OFF"));
  EXPECT_EQ(hex_bytes(app.dir().read("COM1VASK.LOG").value_or("")), hex_bytes("ab<end>"));
  EXPECT_TRUE(app.quit_with_esc());
}

TEST(Rfc2217Server, ARefusalStillCarriesDataAndIsToldOnce) {
  ComPortServer server(true);
  Com1vaskOptions o = on_port(server.url());
  o.wait_ready = false;
  Com1vask app(o);
  ASSERT_TRUE(server.accept(app.term()));
  ASSERT_TRUE(server.wait_for_text(app.term(), "line settings cannot reach the port"));
  server.write("still-carried");
  EXPECT_TRUE(server.wait_for_text(app.term(), "still-carried"));
  app.term().send("typed");
  EXPECT_EQ(server.wait_data(app.term(), 5), "typed");
  ASSERT_TRUE(press_until_settings(app, Key::F5, settings_line("19200bps")));
  app.term().settle();
  EXPECT_EQ(app.screen().count("line settings cannot reach the port"), 1) << app.screen().dump();
  EXPECT_TRUE(server.stream().commands.empty()) << "commands sent to a server that refused them";
  EXPECT_TRUE(app.quit_with_esc());
}

// --- Coming back ---------------------------------------------------------------------------

TEST(Reconnect, ATtyTakenAwayForThreeSecondsComesBackWithItsSpeed) {
  TempDir devices;
  PluggablePty device((devices / "ttyUSB0").string());
  Com1vask app(on_port(device.path()));
  ASSERT_TRUE(press_until_settings(app, Key::F5, settings_line("19200bps")));
  ASSERT_TRUE(app.term().wait_until([&] { return device.speed() == 19200; }, "19200 at the device"));

  device.unplug();
  ASSERT_TRUE(app.term().wait_for_text(device.path() + ": reconnecting"));
  app.term().send("lost");  // typed while it is gone: dropped
  const long before = cpu_ticks(app.term().pid());
  app.term().pump(Millis{3000});
  const long used = cpu_ticks(app.term().pid()) - before;
  const long hz = sysconf(_SC_CLK_TCK);
  std::printf("CPU while the device was gone: %ld ticks of %ld in 3 s\n", used, 3 * hz);
  EXPECT_LT(used, 3 * hz / 10) << "more than 10 % of a core while waiting for the device";
  EXPECT_EQ(app.screen().count("reconnecting"), 1) << app.screen().dump();
  // The keys still work, and with no device every input line reads off.
  app.term().press(Key::F10);
  ASSERT_TRUE(app.term().wait_for_text("  RING : "));
  EXPECT_EQ(app.screen().span(3, 60, 72), "  CTS  : OFF ");
  EXPECT_EQ(app.screen().span(5, 60, 72), "  DCD  : OFF ");

  device.plug();
  ASSERT_TRUE(app.term().wait_for_text(device.path() + ": back"));
  EXPECT_TRUE(app.term().wait_until([&] { return device.speed() == 19200; }, "19200 re-applied"))
      << device.speed();
  app.term().send("after");
  EXPECT_EQ(device_gets(app, device, 5), "after");
  device.write("again<end>");
  EXPECT_TRUE(app.term().wait_for_text("again<end>"));
  EXPECT_EQ(app.screen().count(": back"), 1);
  EXPECT_TRUE(app.quit_with_esc());
}

TEST(Reconnect, Ser2netStoppedAndStartedAgain) {
  TempDir dir;
  PeerPort device;
  Ser2net ser2net(dir, device.path());
  Com1vask app(on_port(ser2net.rfc2217_url()));
  ASSERT_TRUE(press_until_settings(app, Key::F5, settings_line("19200bps")));
  ASSERT_TRUE(app.term().wait_until([&] { return device.speed() == 19200; }, "19200 at the device"));

  ser2net.stop();
  ASSERT_TRUE(app.term().wait_for_text(ser2net.rfc2217_url() + ": reconnecting"));
  app.term().send("lost");
  app.term().pump(Millis{1500});
  device.read_now();
  ASSERT_TRUE(ser2net.start());
  ASSERT_TRUE(app.term().wait_for_text(ser2net.rfc2217_url() + ": back"));
  // ser2net opens the device at its own 9600 for the new connection; 19200 comes again.
  EXPECT_TRUE(app.term().wait_until([&] { return device.speed() == 19200; }, "19200 re-applied"))
      << device.describe_line();
  app.term().send("after");
  EXPECT_EQ(device_gets(app, device, 5), "after");
  device.write("again<end>");
  EXPECT_TRUE(app.term().wait_for_text("again<end>"));
  EXPECT_TRUE(app.quit_with_esc());
}

TEST(Reconnect, NoReconnectKeepsTheClosedPort) {
  TempDir devices;
  PluggablePty device((devices / "ttyUSB0").string());
  Com1vask app(on_port(device.path(), {"--no-reconnect"}));
  device.unplug();
  ASSERT_TRUE(app.term().wait_for_text(device.path() + ": the port is closed"));
  device.plug();
  app.term().pump(Millis{1500});
  app.term().send("x");
  app.term().pump(Millis{300});
  EXPECT_EQ(device.read_now(), "") << "reopened though --no-reconnect";
  EXPECT_EQ(app.screen().count(": back"), 0);
  EXPECT_TRUE(app.quit_with_esc());
}

// --- Start-up refusals -------------------------------------------------------------------------

TEST(NetworkPortRefused, OneLineAndStatusOne) {
  const std::string nothing = "tcp://127.0.0.1:" + std::to_string(free_port());
  for (const std::string& port : {nothing, std::string("rfc2217://nohost.invalid:2217")}) {
    SessionOptions so;
    so.env = without_user_choices();
    Session s({binary_path(), "--port", port}, so);
    auto st = s.wait_exit(Millis{10000});
    ASSERT_TRUE(st.has_value()) << s.dump();
    ASSERT_TRUE(WIFEXITED(*st));
    EXPECT_EQ(WEXITSTATUS(*st), 1);
    const std::string out = s.output();
    EXPECT_EQ(out.rfind("com1vask: " + port + ": ", 0), 0u) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << hex_bytes(out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
  }
}

}  // namespace
}  // namespace e2e
