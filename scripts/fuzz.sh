#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang and runs each for SECONDS (default 5),
# all at once, starting from the seed corpus in fuzz/corpus/<target>. A finding stops that
# target; its input is kept in build-fuzz/findings/ and the script fails. Without clang++
# there is nothing to run and the script says so.
#   scripts/fuzz.sh          the short run the test command makes
#   scripts/fuzz.sh 600      ten minutes per target
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-5}
# One target per fuzz/NAME_fuzz.cpp, as fuzz/CMakeLists.txt makes them.
targets=()
for source in "$top"/fuzz/*_fuzz.cpp; do
  targets+=("$(basename "$source" _fuzz.cpp)")
done
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, fuzz targets not run"
  exit 0
fi
# The fuzz workflow preset configures build-fuzz/ with clang and builds every target.
build="$top/build-fuzz"
mkdir -p "$build"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-${JOBS:-$(nproc)}}
if ! (cd "$top" && cmake --workflow --preset fuzz) >"$build/build.log" 2>&1; then
  echo "fuzz: the build failed (log: $build/build.log)"
  grep -E -B2 -A12 'error:|FAILED:|undefined reference|CMake Error' "$build/build.log" | head -100
  exit 1
fi
mkdir -p "$build/findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  # New inputs go to the scratch corpus (the first directory); the seeds stay as they are.
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$build/findings/$t-" "$work/$t" "$top/fuzz/corpus/$t" >"$work/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t.log" | grep -o '[0-9]*$' || echo '?')
    echo "fuzz $t: no finding in ${seconds} s ($runs runs)"
  else
    status=1
    echo "fuzz $t: FINDING (input in $build/findings/)"
    grep -E 'invariant broken|ERROR|SUMMARY' "$work/$t.log" | head -5 || tail -20 "$work/$t.log"
  fi
done
exit $status
