#!/usr/bin/env bash
# The profile-guided Release build's training (cmake/pgo):
#   pgo_training_test.sh train TRAINER BINARY   the trainer runs BINARY through all its runs
#   pgo_training_test.sh bound TRAINER BINARY   a run that shows nothing, and a training past
#                                               its bound, fail within their bounds, told
#   pgo_training_test.sh fallback CMAKE SCRIPT  a training that cannot be made leaves a
#                                               plain build: a warning, no options, no profile
#   pgo_training_test.sh reproducible CMAKE SOURCE   a Release tree configured where a
#                                               reproducible build is asked for trains no profile
set -uo pipefail
mode=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

case $mode in
  train)
    trainer=$2 binary=$3
    out=$("$trainer" "$binary" "$scratch" 60 2>&1)
    rc=$?
    [ $rc -eq 0 ] || bad "the training failed ($rc): $out"
    grep -q "6 runs in" <<<"$out" || bad "the training did not make its 6 runs: $out"
    [ -s "$scratch/COM1VASK.LOG" ] || bad "the runs logged nothing"
    ;;
  bound)
    trainer=$2 binary=$3
    # A program that takes its port and shows nothing.
    printf '#!/bin/sh\nexec sleep 30\n' >"$scratch/silent"
    chmod +x "$scratch/silent"
    # fails_within WHAT PROGRAM BOUND TOLD SECONDS: the training of PROGRAM under BOUND fails,
    # says TOLD, and ends within SECONDS.
    fails_within() {
      local start=$SECONDS out
      if out=$("$trainer" "$2" "$scratch" "$3" 2>&1); then bad "$1 passed"; fi
      grep -q "$4" <<<"$out" || bad "$1: not told: $out"
      [ $((SECONDS - start)) -le "$5" ] || bad "$1 took $((SECONDS - start)) s"
    }
    fails_within "a run that showed nothing" "$scratch/silent" 60 "showed nothing within 5 s" 8
    fails_within "a training past its 1 s bound" "$binary" 1 "took longer than its bound" 4
    ;;
  fallback)
    cmake=$2 script=$3
    # A Release tree with a profile from an earlier training; the sources cannot be configured.
    mkdir -p "$scratch/src" "$scratch/build/CMakeFiles/x.dir" "$scratch/build/pgo"
    echo 'message(FATAL_ERROR "cannot")' >"$scratch/src/CMakeLists.txt"
    : >"$scratch/build/CMakeFiles/x.dir/a.cpp.gcda"
    echo "-fprofile-use" >"$scratch/build/pgo/flags.rsp"
    out=$("$cmake" -DSOURCE_DIR="$scratch/src" -DBINARY_DIR="$scratch/build" -DTRAIN_DIR="$scratch/build/pgo/train" \
      -DFLAGS_FILE="$scratch/build/pgo/flags.rsp" -DTRAINER=/bin/false -DBOUND=5 -DGENERATOR="Unix Makefiles" \
      -DCXX_COMPILER=c++ -DCXX_FLAGS= -DSTAGE="$scratch/build/include" -DUSE_FLAGS=-fprofile-use -P "$script" 2>&1)
    rc=$?
    out=$(tr -s ' \n' '  ' <<<"$out")  # CMake wraps a warning's lines
    [ $rc -eq 0 ] || bad "a failed training failed the build ($rc): $out"
    grep -q "no profile-guided optimization: configuring the instrumented build failed" <<<"$out" || bad "not told: $out"
    grep -q "plain optimized build" <<<"$out" || bad "the fallback is not named: $out"
    [ -f "$scratch/build/pgo/flags.rsp" ] && [ ! -s "$scratch/build/pgo/flags.rsp" ] ||
      bad "the options file is not empty: '$(cat "$scratch/build/pgo/flags.rsp" 2>&1)'"
    [ ! -e "$scratch/build/CMakeFiles/x.dir/a.cpp.gcda" ] || bad "the earlier profile is left in use"
    ;;
  reproducible)
    cmake=$2 source=$3
    configure() {
      "$cmake" -S "$source" -B "$scratch/$1" -DCMAKE_BUILD_TYPE=Release -DCOM1VASK_TESTS=OFF \
        -DCOM1VASK_BENCH=OFF "${@:2}" 2>&1
    }
    out=$(SOURCE_DATE_EPOCH=1700000000 configure auto)
    grep -q "no profile-guided optimization: a reproducible build is asked for" <<<"$out" || bad "not told: $out"
    grep -q -- "-fprofile-use" "$scratch/auto/CMakeCache.txt" "$scratch/auto"/pgo/* 2>/dev/null &&
      bad "a profile is used where a reproducible build is asked for"
    [ ! -e "$scratch/auto/pgo" ] || bad "the tree is set up to train: $(ls "$scratch/auto/pgo")"
    # Asked for outright, it still trains; without the variable AUTO trains as before.
    out=$(SOURCE_DATE_EPOCH=1700000000 configure on -DCOM1VASK_PGO=ON)
    grep -q "no profile-guided optimization" <<<"$out" && bad "COM1VASK_PGO=ON was left out: $out"
    out=$(env -u SOURCE_DATE_EPOCH "$cmake" -S "$source" -B "$scratch/plain" -DCMAKE_BUILD_TYPE=Release \
      -DCOM1VASK_TESTS=OFF -DCOM1VASK_BENCH=OFF 2>&1)
    grep -q "no profile-guided optimization" <<<"$out" && bad "AUTO left it out with no reason: $out"
    ;;
  *) echo "usage: $0 train|bound|fallback|reproducible ..." >&2; exit 2 ;;
esac
[ $fail -eq 0 ] && echo "pgo $mode: ok"
exit $fail
