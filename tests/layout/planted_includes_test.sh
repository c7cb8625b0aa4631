#!/usr/bin/env bash
# The include check against includes planted in a copy of SRC: each row is a file, the include
# planted in it and the reason the check must give. Every row must be named, and a copy with
# an include that is allowed must pass.
#   planted_includes_test.sh CHECK SRC
set -uo pipefail
check=${1:?usage: planted_includes_test.sh CHECK SRC}
src=$(cd "${2:?usage: planted_includes_test.sh CHECK SRC}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

rows=(
  'com1/receive.cpp|"platform/pc.h"|the program includes only its platform headers'
  'com1/receive.cpp|<platform/pc.h>|the program includes only its platform headers'
  'terminal/key_loop.cpp|<platform/dos_stream.h>|the program includes only its platform headers'
  'platform/host/system/clock.cpp|"platform/pc.h"|the host sees of the platform only its seams'
  'platform/host/process/shell.cpp|"platform/platform.h"|the host sees of the platform only its seams'
  'platform/host/link/queued_link.cpp|"platform/dos_stream.h"|the host sees of the platform only its seams'
  'platform/host/link/queued_link.cpp|<platform/machine/uart16550.h>|the host sees the machine'"'"'s far end only'
  'platform/machine/uart16550.cpp|<platform/services.h>|the machine includes only itself'
  'platform/pc.cpp|"terminal/keys.h"|the platform never includes the host or the program'
  'printer/printer_status.cpp|"../platform/pc.h"|not a path of a file under src/'
)
failed=0
for row in "${rows[@]}"; do
  IFS='|' read -r file include reason <<<"$row"
  rm -rf "$scratch/src"
  cp -r "$src" "$scratch/src"
  [ -f "$scratch/src/$file" ] || { echo "FAIL: $file is not in the tree"; failed=1; continue; }
  sed -i "1i #include $include" "$scratch/src/$file"
  out=$(bash "$check" "$scratch/src")
  status=$?
  if [ $status -eq 0 ] || ! grep -qF "$file:1: includes \"${include:1:-1}\": $reason" <<<"$out"; then
    echo "FAIL: $include in $file not named as \"$reason\" (status $status):"
    echo "$out"
    failed=1
  fi
done
# Allowed: the program's message row, the DOS streams from the host's files.
rm -rf "$scratch/src"
cp -r "$src" "$scratch/src"
sed -i '1i #include "platform/screen.h"' "$scratch/src/com1/receive.cpp"
sed -i '1i #include <platform/dos_stream.h>' "$scratch/src/platform/host/process/shell.cpp"
out=$(bash "$check" "$scratch/src") || { echo "FAIL: allowed includes refused:"; echo "$out"; failed=1; }
[ $failed -eq 0 ] && echo "planted includes: each named with its rule (${#rows[@]} rows)"
exit $failed
