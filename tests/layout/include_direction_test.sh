#!/usr/bin/env bash
# Checks the direction of every include of the project's own headers under SRC (src/ of the
# tree): the quoted ones, and the angle-bracket ones that name a folder of SRC (<platform/...>
# finds the header as well, through the same include paths). The rules are the ones the build
# enforces by what each library exposes, so a wrong include is named here even where a
# relative path would let the compiler find it:
#   every include is rooted at src/ and names a file there (no "../", no bare names);
#   the machine includes only the machine;
#   the platform includes the platform and the machine, never the host or the program;
#   the program includes the program and platform/platform.h, delays.h, screen.h only;
#   the host includes no header of the program, of the machine only its far end
#     (serial_link.h), and of the platform only its seams (services.h, screen.h), and in
#     host/system and host/process the DOS streams (dos_stream.h, crash_buffers.h); but for
#     ::main, which wires the program, the platform and the machine;
#   link/tty and link/net never include each other.
# Prints one line per wrong include and ends with status 1 if there was one.
#   include_direction_test.sh SRC
set -uo pipefail
src=$(cd "${1:?usage: include_direction_test.sh SRC}" && pwd)
wrong=0
bad() { echo "$1:$2: includes \"$3\": $4"; wrong=1; }
# The folders at the top of SRC: an angle-bracket include that starts with one is the project's.
own=$(find "$src" -mindepth 1 -maxdepth 1 -type d -printf '%f|')
own="^(${own%|})/"
quoted='^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)"'
angled='^[[:space:]]*#[[:space:]]*include[[:space:]]*<([^>]*)>'

while IFS= read -r line; do
  file=${line%%:*}; rest=${line#*:}; number=${rest%%:*}
  if [[ ${rest#*:} =~ $quoted ]]; then
    header=${BASH_REMATCH[1]}
  elif [[ ${rest#*:} =~ $angled ]]; then
    header=${BASH_REMATCH[1]}
    [[ $header =~ $own ]] || continue
  else
    continue
  fi
  at=${file#"$src"/}
  if [[ $header == *..* || $header == ./* || $header != */* || ! -f $src/$header ]]; then
    bad "$at" "$number" "$header" "not a path of a file under src/"
    continue
  fi
  case $at in
    platform/machine/*)
      [[ $header == platform/machine/* ]] || bad "$at" "$number" "$header" "the machine includes only itself" ;;
    platform/host/*)
      if [[ $at != platform/host/main.cpp ]]; then
        [[ $header =~ ^(terminal|com1|printer)/ ]] && bad "$at" "$number" "$header" "the host never includes the program"
        [[ $header == platform/machine/* && $header != platform/machine/serial_link.h ]] &&
          bad "$at" "$number" "$header" "the host sees the machine's far end only"
        if [[ $header == platform/* && $header != platform/host/* && $header != platform/machine/* &&
              $header != platform/services.h && $header != platform/screen.h ]]; then
          [[ $at =~ ^platform/host/(system|process)/ &&
             $header =~ ^platform/(dos_stream|crash_buffers)\.h$ ]] ||
            bad "$at" "$number" "$header" "the host sees of the platform only its seams"
        fi
      fi
      [[ $at == platform/host/link/tty/* && $header == platform/host/link/net/* ]] &&
        bad "$at" "$number" "$header" "tty links never include network links"
      [[ $at == platform/host/link/net/* && $header == platform/host/link/tty/* ]] &&
        bad "$at" "$number" "$header" "network links never include tty links" ;;
    platform/*)
      [[ $header == platform/host/* || $header =~ ^(terminal|com1|printer)/ ]] &&
        bad "$at" "$number" "$header" "the platform never includes the host or the program" ;;
    terminal/* | com1/* | printer/*)
      [[ $header =~ ^(terminal|com1|printer)/ || $header == platform/platform.h ||
         $header == platform/delays.h || $header == platform/screen.h ]] ||
        bad "$at" "$number" "$header" "the program includes only its platform headers" ;;
  esac
done < <(grep -rn --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$src")
[ $wrong -eq 0 ] && echo "includes: every include goes the way the seams allow"
exit $wrong
