#!/usr/bin/env bash
# Builds com1vask and the side-by-side harness, then measures com1vask beside picocom on the
# same socat pty wiring; with a sanitizer build present (build-asan), floods that one too.
# Extra arguments go to the harness (e.g. --samples 50 --idle 5 --flood 20).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target com1vask com1vask_peer_bench >/dev/null
harness="$top/build/bench/com1vask_peer_bench"
"$harness" --com1vask "$top/build/com1vask" "$@"
if [ -x "$top/build-asan/com1vask" ]; then
  cmake --build "$top/build-asan" -j"$(nproc)" --target com1vask >/dev/null
  echo "== sanitizer build under the same flood =="
  "$harness" --com1vask "$top/build-asan/com1vask" --only-flood "$@"
fi
