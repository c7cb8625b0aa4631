#!/usr/bin/env bash
# Installs what the tests need, builds three configurations with warnings as errors (the
# sanitizers, the normal one and Release), runs every test in each, then makes the Debian
# package from the Release build and checks it. Ends with status 0 only if all passed.
# JOBS sets the parallelism (default: the number of processors).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
"$top/scripts/install-deps.sh" test

required=(-DCOM1VASK_WERROR=ON -DCOM1VASK_TESTS=ON -DCOM1VASK_BENCH=ON)
cmake -S "$top" -B "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DCOM1VASK_SANITIZE=ON "${required[@]}"
cmake --build "$top/build-asan" -j"$jobs"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${required[@]}"
cmake --build "$top/build" -j"$jobs"
cmake -S "$top" -B "$top/build-release" -DCMAKE_BUILD_TYPE=Release "${required[@]}"
cmake --build "$top/build-release" -j"$jobs"

status=0
run_tests() {  # TITLE BUILD_DIR
  echo "=== $1 ==="
  ctest --test-dir "$2" --output-on-failure --no-tests=error -j"$jobs" || status=1
}
run_tests "sanitizer build (address, undefined)" "$top/build-asan"
run_tests "normal build" "$top/build"
run_tests "release build" "$top/build-release"

# Further checks, one line each.
echo "=== Debian package ==="
"$top/scripts/check-package.sh" "$top/build-release" || status=1
echo "=== fuzz targets, briefly ==="
"$top/scripts/fuzz.sh" 5 || status=1
exit $status
