#!/usr/bin/env bash
# Builds com1vask and starts it; arguments go to com1vask. With no --port it runs on the
# built-in loop-back plug. Only a C++ compiler, CMake and make are needed, and installed
# only when one of them is missing; the test tools are not.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
have() { command -v "$1" >/dev/null; }
if ! have cmake || ! have make || ! { have c++ || have g++ || have clang++; }; then
  "$top/scripts/install-deps.sh" build >&2
fi
echo "com1vask: building in $top/build (the first time takes a minute) ..." >&2
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build" -j"$(nproc)" --target com1vask >/dev/null
exec "$top/build/com1vask" "$@"
