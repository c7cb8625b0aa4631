// What the program shows, prints and reads, as plain data for every layer of tests (the
// program against the emulated PC, the host side, the built binary in a terminal). Texts
// are as a reader knows them: UTF-8, without the colour sequences and line ends around
// them, so a test that checks bytes adds those and a test that reads the screen uses the
// text as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace com1vask::testing::data {

// ---- Texts on the screen ------------------------------------------------------------------
inline constexpr std::string_view kTitle = "COM1 Vask ( F1:HELP,  ESC:Quit )  2005.11.05 Halvo.";

// The settings line for the given field texts, e.g. ("38400bps", "8bit", "NONE", "1bit",
// "OFF").
inline std::string settings_text(std::string_view speed, std::string_view data, std::string_view parity,
                                 std::string_view stop, std::string_view echo) {
  return " ---  speed:" + std::string(speed) + ",  Data:" + std::string(data) + ",  Parity:" + std::string(parity) +
         ",  Stop:" + std::string(stop) + ",  LocalEcho:" + std::string(echo) + "  ---";
}

// The help screen's lines, one a key, in order.
inline constexpr std::string_view kHelpLines[] = {
    "F1 : HELP",
    "F2 : Display  select  HEX / Normal",
    "F3 : New Line select  CR  / CR+LF",
    "F4 : CR code ( HEX )  ON  / OFF",
    "F5 : Speed            select",
    "F6 : Data bit length  select",
    "F7 : Parity           select",
    "F8 : Stop bit         select",
    "F9 : Local Echo       ON  / OFF",
    "F10: Display Line-level (CTS,DSR,,,)",
    "F11: DTR OFF (300mSec)",
    "F12: Write Log-file   ON  / OFF",
    "SHF-F9:  RTS OFF (300mS)",
    "SHF-F10: Print out    ON  / OFF",
    "SHF-F11: Out Break signal (300mSec)",
    "SHF-F12: to DOS (child process)",
    "ESC: Quit",
};

// The notices of the switch keys.
inline constexpr std::string_view kHexView = " -----  HEX  -----";
inline constexpr std::string_view kNormalView = " -----  Normal  -----";
inline constexpr std::string_view kNewLineCrLf = " -----  New Line : CR+LF  -----";
inline constexpr std::string_view kNewLineCr = " -----  New Line : CR  -----";
inline constexpr std::string_view kCrEndsRowOn = " -----  CR ON (HEX)  -----";
inline constexpr std::string_view kCrEndsRowOff = " -----  CR OFF (HEX)  -----";
inline constexpr std::string_view kLogOn = " --- LOG ON ---";
inline constexpr std::string_view kLogOff = " --- LOG OFF ---";
inline constexpr std::string_view kPrnOn = " --- PRN ON ---";
inline constexpr std::string_view kPrnOff = " --- PRN OFF ---";
// Printing could not start (the console gets one blank more after it).
inline constexpr std::string_view kPrinterNotReady = " --- Printer NOT Ready ! ---";

// The notices before and after the child shell.
inline constexpr std::string_view kShellStart =
    "チャイルドプロセスで command.com を起動します。　exit で戻ります。";
inline constexpr std::string_view kShellBack = "チャイルドプロセスから復帰しました。";

// The printer's operator messages (the time-out, not-ready and cannot-use texts begin with
// a line feed on the console: the program writes them from row 23).
inline constexpr std::string_view kTimedOut = "プリンタがデータを受け付けなくなりました！";
inline constexpr std::string_view kCancel = "  印字を中止しますか？　(Y/N)";
inline constexpr std::string_view kNotConnected = "  プリンタが接続されていません！";
inline constexpr std::string_view kNoPaper =
    "  紙がありません！　紙を補給してからＲＥＴキーを押して下さい。（中止はＥＳＣ）";
inline constexpr std::string_view kNotReady = "プリンタの準備ができていません！　ＲＥＴキーを押して下さい。";
inline constexpr std::string_view kCannotUse = "プリンタが使用できません！　ＲＥＴキーを押して下さい。";

// ---- Bytes to the printer -----------------------------------------------------------------
// The ESC/P set-up written when the printer stream opens: initialise, left margin 8,
// 12 cpi, 24/180 inch line spacing.
inline constexpr std::string_view kPrinterSetup = "\x1b@\x1bl\x08\x1bM\x1b\x33\x18";

// ---- Key codes as the program reads them (0 then the scan code for an extended key) ----------
inline constexpr std::uint16_t kEsc = 0x1B, kRet = 0x0D;
inline constexpr std::uint16_t kF1 = 0x3B00, kF2 = 0x3C00, kF3 = 0x3D00, kF4 = 0x3E00;
inline constexpr std::uint16_t kF5 = 0x3F00, kF6 = 0x4000, kF7 = 0x4100, kF8 = 0x4200;
inline constexpr std::uint16_t kF9 = 0x4300, kF10 = 0x4400, kF11 = 0x8500, kF12 = 0x8600;
inline constexpr std::uint16_t kShfF9 = 0x5C00, kShfF10 = 0x5D00, kShfF11 = 0x8700;
inline constexpr std::uint16_t kShfF12 = 0x8800;

}  // namespace com1vask::testing::data
