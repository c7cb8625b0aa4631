#!/usr/bin/env bash
# `cmake --install` into a fresh prefix gives exactly the files a user and a packager expect,
# and the installed binary tells the project's version.
# Usage: install_tree_test.sh CMAKE BUILD_DIR VERSION
set -uo pipefail
cmake=$1 build=$2 version=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

if ! "$cmake" --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1; then
  cat "$prefix.log"; rm -f "$prefix.log"
  bad "cmake --install failed"
  exit 1
fi
rm -f "$prefix.log"

expected="bin/com1vask
share/bash-completion/completions/com1vask
share/doc/com1vask/LICENSE
share/doc/com1vask/README.md
share/man/man1/com1vask.1"
actual=$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
  bad "installed files differ from the expected ones:"
  diff <(echo "$expected") <(echo "$actual")
fi

[ -x "$prefix/bin/com1vask" ] || bad "bin/com1vask is not executable"
got=$("$prefix/bin/com1vask" --version 2>&1)
[ "$got" = "com1vask $version" ] || bad "installed --version says '$got', not 'com1vask $version'"
head -n 3 "$prefix/share/man/man1/com1vask.1" | grep -q "^\.TH COM1VASK 1 .*\"com1vask $version\"" ||
  bad "the man page's .TH line does not carry version $version"
bash -n "$prefix/share/bash-completion/completions/com1vask" || bad "the completion file is not valid bash"

[ $fail -eq 0 ] && echo "install tree: ok ($(echo "$actual" | wc -l) files, version $version)"
exit $fail
