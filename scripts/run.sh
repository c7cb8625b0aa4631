#!/usr/bin/env bash
# Builds com1vask (the run preset: the normal build's tree, build/) and starts it; arguments
# go to com1vask. With no --port it runs on the built-in loop-back plug. Only a C++ compiler,
# CMake, make, pkg-config and libinih are needed, and installed only when one of them is
# missing; the test tools are not. The first build shows its progress; a later one is quiet
# unless it fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
have() { command -v "$1" >/dev/null; }
if ! have cmake || ! have make || ! { have c++ || have g++ || have clang++; } ||
  ! { have pkg-config && pkg-config --exists inih; }; then
  "$top/scripts/install-deps.sh" build >&2
fi
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
# The build runs in the source tree; com1vask itself runs where it was asked for, so the log
# file and relative port paths are the caller's directory's, as for an installed com1vask.
if [ ! -x "$top/build/com1vask" ]; then
  echo "com1vask: building in $top/build (the first time takes a minute) ..." >&2
  (cd "$top" && cmake --preset run >/dev/null && cmake --build --preset run >&2)
else
  log=$(mktemp)
  if ! (cd "$top" && cmake --preset run && cmake --build --preset run) >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    exit 1
  fi
  rm -f "$log"
fi
exec "$top/build/com1vask" "$@"
