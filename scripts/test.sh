#!/usr/bin/env bash
# Installs what the tests need, builds the normal and the sanitizer configuration, and runs
# every test in both; ends with CTest's summary.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$top/scripts/install-deps.sh"
cmake -S "$top" -B "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DCOM1VASK_SANITIZE=ON
cmake --build "$top/build-asan" -j"$jobs"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$top/build" -j"$jobs"
status=0
echo "=== sanitizer build (address, undefined) ==="
ctest --test-dir "$top/build-asan" --output-on-failure -j"$jobs" || status=1
echo "=== normal build ==="
ctest --test-dir "$top/build" --output-on-failure -j"$jobs" || status=1
echo "=== fuzz targets, briefly ==="
"$top/scripts/fuzz.sh" 5 || status=1
exit $status
