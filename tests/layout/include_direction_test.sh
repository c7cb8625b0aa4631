#!/usr/bin/env bash
# Checks the direction of every quoted include under SRC (src/ of the tree), the rules the
# build enforces by what each library exposes, so a wrong include is named here even where a
# relative path would let the compiler find it:
#   every include is rooted at src/ and names a file there (no "../", no bare names);
#   the machine includes only the machine;
#   the platform includes the platform and the machine, never the host or the program;
#   the program includes the program and platform/platform.h, platform/delays.h only;
#   the host includes no header of the program, and of the machine only its far end
#     (serial_link.h), but for ::main, which wires the program and the machine;
#   link/tty and link/net never include each other.
# Prints one line per wrong include and ends with status 1 if there was one.
#   include_direction_test.sh SRC
set -uo pipefail
src=$(cd "${1:?usage: include_direction_test.sh SRC}" && pwd)
wrong=0
bad() { echo "$1:$2: includes \"$3\": $4"; wrong=1; }

while IFS= read -r line; do
  file=${line%%:*}; rest=${line#*:}; number=${rest%%:*}
  header=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' <<<"${rest#*:}")
  [ -n "$header" ] || continue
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
         $header == platform/delays.h ]] ||
        bad "$at" "$number" "$header" "the program includes only its platform headers" ;;
  esac
done < <(grep -rn --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$src")
[ $wrong -eq 0 ] && echo "includes: every include goes the way the seams allow"
exit $wrong
