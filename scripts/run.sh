#!/usr/bin/env bash
# Builds com1vask (installing what it needs) and starts it; arguments go to com1vask.
# With no --port it runs on the built-in loop-back plug.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" >&2
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target com1vask >/dev/null
exec "$top/build/com1vask" "$@"
