#!/usr/bin/env bash
# The libraries the binary loads at every start: only those named (the C and C++ runtimes),
# each one a start's cost.
#   libraries_test.sh BINARY LIBRARY...
set -uo pipefail
binary=$1
shift
command -v readelf >/dev/null || { echo "readelf not installed"; exit 77; }
needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "FAIL: no libraries read from $binary"; exit 1; }
fail=0
for lib in $needed; do
  allowed=false
  for ok in "$@"; do [ "$lib" = "$ok" ] && allowed=true; done
  $allowed || { echo "FAIL: $binary loads $lib at every start"; fail=1; }
done
[ $fail -eq 0 ] && echo "libraries: ok ($(echo $needed))"
exit $fail
