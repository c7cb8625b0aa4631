#!/usr/bin/env bash
# Builds com1vask and the side-by-side harness, then measures com1vask beside picocom in
# interleaved rounds; with a sanitizer build present (build-asan), floods that one too.
# Extra arguments go to the harness: --quick for a smoke run of every section, another
# build beside this one with --com1vask LABEL=BINARY, --only paced,burst,idle,flood, ...
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
(cd "$top" && cmake --preset run >/dev/null)
cmake --build "$top/build" -j"${JOBS:-6}" --target com1vask com1vask_peer_bench >/dev/null
harness="$top/build/bench/com1vask_peer_bench"
"$harness" --com1vask "com1vask=$top/build/com1vask" "$@"
if [ -x "$top/build-asan/com1vask" ]; then
  cmake --build "$top/build-asan" -j"${JOBS:-6}" --target com1vask >/dev/null
  echo "== sanitizer build under the same flood =="
  "$harness" --com1vask "asan=$top/build-asan/com1vask" --only flood --rounds 3 "$@"
fi
