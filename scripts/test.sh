#!/usr/bin/env bash
# Installs what the tests need, runs the workflow presets of CMakePresets.json for the three
# configurations (the sanitizers, the normal one and Release; warnings as errors): each
# configures, builds and runs every test. Then makes the Debian package from the Release
# build and checks it, and runs the fuzz targets briefly. Prints one line per configuration
# and step, the tests' summary, what failed in full, and a summary; each workflow's whole
# log stays in its build tree (workflow.log). Ends with status 0 only if all passed. JOBS
# sets the parallelism of the builds and the tests (default: the number of processors).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export CMAKE_BUILD_PARALLEL_LEVEL=${JOBS:-$(nproc)} CTEST_PARALLEL_LEVEL=${JOBS:-$(nproc)}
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
  # A log in the scratch folder is shown or moved by the caller.
  if [[ $log == "$scratch"/* ]]; then
    printf '%-24s FAILED (%d s)\n' "$name" $((SECONDS - start))
  else
    printf '%-24s FAILED (%d s), log: %s\n' "$name" $((SECONDS - start)) "$log"
  fi
  failed+=("$name")
  return 1
}
# The part of workflow log LOG from step N on ("Executing workflow step N of ...").
from_step() { sed -n "/^Executing workflow step $2 of /,\$p" "$1"; }
# Why a workflow failed, from its log: the configure step's output in full, a build's
# error lines (at most 200), or the output of each test that failed and ctest's list of them.
workflow_failure() {
  local log=$1
  case $(grep -o '^Executing workflow step [0-9]' "$log" | tail -1) in
    *1) cat "$log" ;;
    *2) from_step "$log" 2 | grep -E -B2 -A12 'error:|Error [0-9]|FAILED:|undefined reference|CMake Error' | head -200 ;;
    *) from_step "$log" 3 | grep -v -E '^ *Start +[0-9]+: |Test +#[0-9]+: .* Passed ' ;;
  esac
}

step "dependencies" "$scratch/deps.log" "$top/scripts/install-deps.sh" test ||
  { cat "$scratch/deps.log"; exit 1; }
declare -A dir
for p in "${presets[@]}"; do
  log=$scratch/$p.log
  step "$p: configure, build, test" "$log" cmake --workflow --preset "$p"
  ok=$?
  # The preset names the build tree; the configure output says which it is.
  dir[$p]=$(sed -n 's/^-- Build files have been written to: //p' "$log" | tail -1)
  grep -E '^[0-9]+% tests passed' "$log" | sed 's/^/    /'
  [ $ok -eq 0 ] || workflow_failure "$log"
  if [ -n "${dir[$p]}" ]; then
    mv "$log" "${dir[$p]}/workflow.log"
    [ $ok -eq 0 ] || echo "    whole log: ${dir[$p]}/workflow.log"
  fi
  [ $ok -eq 0 ] || dir[$p]=
done
if [ -n "${dir[release]}" ]; then
  step "release: package" "${dir[release]}/package.log" "$top/scripts/check-package.sh" "${dir[release]}" ||
    cat "${dir[release]}/package.log"
fi
step "fuzz" "$scratch/fuzz.log" "$top/scripts/fuzz.sh" 5 || cat "$scratch/fuzz.log"
[ -d "$top/build-fuzz" ] && mv "$scratch/fuzz.log" "$top/build-fuzz/fuzz.log"

summary="=== ${passed} steps passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ] || summary+=": $(printf '%s, ' "${failed[@]}")"
echo "${summary%, }"
[ ${#failed[@]} -eq 0 ]
