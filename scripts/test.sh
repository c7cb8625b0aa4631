#!/usr/bin/env bash
# Installs what the tests need, builds the three configurations of CMakePresets.json (the
# sanitizers, the normal one and Release; warnings as errors), runs every test in each, then
# makes the Debian package from the Release build and checks it, and runs the fuzz targets
# briefly. Prints one line per configuration and step, the output of what failed in full,
# and a summary; each step's whole log stays in its build tree. Ends with status 0 only if
# all passed. JOBS sets the parallelism (default: the number of processors).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
presets=(asan normal release)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=()
passed=0
# step NAME LOG COMMAND...: runs COMMAND with its output in LOG and prints one line for it.
step() {
  local name=$1 log=$2 start=$SECONDS
  shift 2
  mkdir -p "$(dirname "$log")"
  if "$@" >"$log" 2>&1; then
    printf '%-24s ok (%d s)\n' "$name" $((SECONDS - start))
    passed=$((passed + 1))
    return 0
  fi
  printf '%-24s FAILED (%d s), log: %s\n' "$name" $((SECONDS - start)) "$log"
  failed+=("$name")
  return 1
}
# The lines of a failed build that tell why, at most 200.
build_errors() {
  grep -E -B2 -A12 'error:|Error [0-9]|FAILED:|undefined reference|CMake Error' "$1" | head -200
}
# The whole output of each test that failed, from ctest's log in BUILD_DIR.
failed_tests() {
  local temp=$1/Testing/Temporary
  [ -f "$temp/LastTestsFailed.log" ] || { tail -40 "$2"; return; }
  cut -d: -f2- "$temp/LastTestsFailed.log" >"$scratch/failed"
  awk 'NR == FNR { want[$0] = 1; next }
       /^[0-9]+\/[0-9]+ Testing: / { name = substr($0, index($0, ": ") + 2); show = (name in want) }
       show { print }
       show && / time elapsed: / { print ""; show = 0 }' "$scratch/failed" "$temp/LastTest.log"
}

step "dependencies" "$scratch/deps.log" "$top/scripts/install-deps.sh" test ||
  { cat "$scratch/deps.log"; exit 1; }
declare -A built dir
for p in "${presets[@]}"; do
  # The preset names the build tree; the configure log says which it is.
  if step "$p: configure" "$scratch/$p-configure.log" cmake -S "$top" --preset "$p"; then
    dir[$p]=$(sed -n 's/^-- Build files have been written to: //p' "$scratch/$p-configure.log")
    mv "$scratch/$p-configure.log" "${dir[$p]}/configure.log"
    step "$p: build" "${dir[$p]}/build.log" cmake --build --preset "$p" -j"$jobs" &&
      built[$p]=1 || build_errors "${dir[$p]}/build.log"
  else
    cat "$scratch/$p-configure.log"
  fi
done
for p in "${presets[@]}"; do
  [ -n "${built[$p]:-}" ] || continue
  log=${dir[$p]}/test.log
  if step "$p: test" "$log" ctest --preset "$p" -j"$jobs"; then
    grep -E '^[0-9]+% tests passed' "$log" | sed 's/^/    /'
  else
    grep -E '^[0-9]+% tests passed' "$log" | sed 's/^/    /'
    failed_tests "${dir[$p]}" "$log"
  fi
done
if [ -n "${built[release]:-}" ]; then
  step "release: package" "${dir[release]}/package.log" "$top/scripts/check-package.sh" "${dir[release]}" ||
    cat "${dir[release]}/package.log"
fi
step "fuzz" "$top/build-fuzz/fuzz.log" "$top/scripts/fuzz.sh" 5 || cat "$top/build-fuzz/fuzz.log"

summary="=== ${passed} steps passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ] || summary+=": $(printf '%s, ' "${failed[@]}")"
echo "${summary%, }"
[ ${#failed[@]} -eq 0 ]
