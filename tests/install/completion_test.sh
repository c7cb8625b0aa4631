#!/usr/bin/env bash
# The bash completion, run as bash runs it: each case is a command line typed up to the
# cursor, split into words the way bash splits them, and the completion's answer is checked.
# Usage: completion_test.sh COMPLETION_FILE COM1VASK
set -uo pipefail
completion=$1 binary=$2
library=/usr/share/bash-completion/bash_completion
[ -r "$library" ] || { echo "skipped: bash-completion is not installed"; exit 77; }
# shellcheck source=/dev/null
source "$library"
# shellcheck source=/dev/null
source "$completion"
fail=0
bad() { echo "FAIL: $*"; fail=1; }

# Fills COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT for LINE with the cursor at its
# end, splitting at blanks and at runs of ':' and '=' (from the default COMP_WORDBREAKS).
split_line() {
  local line=$1 token
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMP_WORDS=()
  for token in $line; do
    while [[ $token =~ ^([^:=]+|[:=]+)(.*)$ ]]; do
      COMP_WORDS+=("${BASH_REMATCH[1]}")
      token=${BASH_REMATCH[2]}
    done
  done
  [[ $line == *[[:blank:]] ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
}

# The sorted answers for LINE, one per line.
complete_line() {
  split_line "$1"
  COMPREPLY=()
  _com1vask "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]:-}"
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort
}

expect_exactly() {  # LINE EXPECTED...
  local line=$1; shift
  local want got
  want=$(printf '%s\n' "$@" | LC_ALL=C sort)
  got=$(complete_line "$line")
  [ "$got" = "$want" ] || bad "'$line' offers [$(echo $got)], not [$(echo $want)]"
}

expect_including() {  # LINE EXPECTED...
  local line=$1; shift
  local got w
  got=$(complete_line "$line")
  for w in "$@"; do
    grep -qxF -- "$w" <<<"$got" || bad "'$line' does not offer '$w' (offers: $(echo $got))"
  done
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
touch "$scratch/abc.cap"

# Every option --help lists is offered; options offered beyond it are named, not failed,
# while the program catches up with options this completion already knows.
help_options=$("$binary" --help | grep -oE -- '(^|[ ,])(-[a-zA-Z]|--[a-z0-9][a-z0-9-]*)' |
  sed 's/^[ ,]//' | LC_ALL=C sort -u)
[ -n "$help_options" ] || bad "no options found in $binary --help"
# shellcheck disable=SC2086
expect_including "$binary -" $help_options
extra=$(comm -13 <(echo "$help_options") <(complete_line "$binary --" | grep -v '^--$'))
[ -z "$extra" ] || echo "note: offered but not in --help: $(echo $extra)"

expect_exactly "$binary --cha" --charset
expect_exactly "$binary --capture-t" --capture-timestamps
expect_exactly "$binary --charset " auto cp932 raw utf8
expect_exactly "$binary --charset=u" utf8
expect_exactly "$binary --port l" loop
expect_exactly "$binary -p rfc" rfc2217://
expect_including "$binary --port " loop pty: rfc2217:// tcp://
expect_exactly "$binary --port pty:$scratch/a" "$scratch/abc.cap"
expect_exactly "$binary --capture $scratch/a" "$scratch/abc.cap"
expect_exactly "$binary --38400-is 9" 921600
expect_exactly "$binary -b 9" 9600 921600
expect_exactly "$binary --baud 9" 9600 921600
expect_exactly "$binary --baudrate 5" 57600
expect_exactly "$binary --newline " cr crlf
expect_exactly "$binary --flow " none rtscts
# -b offers the common rates slowest first (bash keeps the order: nosort), not as text sorts.
split_line "$binary -b "
COMPREPLY=()
_com1vask "${COMP_WORDS[0]}" "" "-b" 2>/dev/null
order="${COMPREPLY[*]}"
want="300 600 1200 2400 4800 9600 19200 38400 57600 115200 230400 460800 921600 1000000 1500000 2000000 3000000"
[ "$order" = "$want" ] || bad "-b offers [$order], not [$want]"

# --profile offers the configuration file's profiles, which --list names.
mkdir -p "$scratch/xdg/com1vask"
printf '[default]\nport = loop\n\n[lab]\nport = pty:/tmp/lab\n[esp32]\necho = true\n' >"$scratch/xdg/com1vask/config"
XDG_CONFIG_HOME=$scratch/xdg expect_exactly "$binary --profile " esp32 lab
XDG_CONFIG_HOME=$scratch/xdg expect_exactly "$binary --profile=l" lab
XDG_CONFIG_HOME=$scratch/nowhere expect_exactly "$binary --profile " ""
expect_exactly "$binary -- -" ""
expect_exactly "$binary MYLOG --no" --no-reconnect

# --port offers each port `--list` prints; a stand-in binary shows its output's form (a
# by-id link with its device, driver and description; a bare device) and the no-port line.
listed=$("$binary" --list | awk '$1 ~ /^\// { print $1 }')
# shellcheck disable=SC2086
[ -z "$listed" ] || expect_including "$binary --port " $listed
stub=$scratch/com1vask
cat >"$stub" <<'STUB'
#!/bin/sh
[ "$1" = --list ] || exit 1
if [ -n "${NO_PORTS:-}" ]; then
  echo "No serial ports found (none in /dev/serial/by-id, none with a device in /sys/class/tty)."
  exit 0
fi
echo "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0  -> /dev/ttyUSB0  ftdi_sio  FTDI FT232R (0403:6001)"
echo "/dev/ttyUSB0                                     ftdi_sio  FTDI FT232R (0403:6001)"
echo "/dev/ttyACM1                                     cdc_acm"
STUB
chmod +x "$stub"
expect_exactly "$stub --port /dev/serial" /dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0
expect_exactly "$stub --port /dev/tty" /dev/ttyACM1 /dev/ttyUSB0
NO_PORTS=1 expect_exactly "$stub --port " loop pty: rfc2217:// tcp://
# A path that no listed port starts with (a socat link, /dev/pts/N) completes as a file.
expect_exactly "$stub --port $scratch/a" "$scratch/abc.cap"
NO_PORTS=1 expect_exactly "$stub --port $scratch/a" "$scratch/abc.cap"

[ $fail -eq 0 ] && echo "completion: ok ($(wc -w <<<"$help_options") options in --help)"
exit $fail
