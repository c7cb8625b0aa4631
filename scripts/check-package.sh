#!/usr/bin/env bash
# Makes the Debian package from a configured and built BUILD_DIR and checks it: its control
# fields (name, the project's version, maintainer, dependencies found by dpkg-shlibdeps), its
# files, lintian's verdict, and that the binary inside tells the package's version.
#   check-package.sh BUILD_DIR             the checks above; nothing is installed. The package
#                                          is kept as BUILD_DIR/com1vask_VERSION_ARCH.deb
#   check-package.sh --install BUILD_DIR   also dpkg -i, com1vask --version and man, dpkg -r
#                                          (as root, and only if com1vask is not installed)
set -uo pipefail
install=false
[ "${1:-}" = --install ] && { install=true; shift; }
build=$(cd "${1:?usage: check-package.sh [--install] BUILD_DIR}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "FAIL: no project version in $build/CMakeCache.txt"; exit 1; }
if ! (cd "$build" && cpack -G DEB -B "$scratch/out") >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  echo "FAIL: cpack could not make the package"
  exit 1
fi
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one .deb, got: ${debs[*]}"; exit 1; }
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = com1vask ] || bad "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || bad "Version is '$(field Version)', the project's is $version"
[ -n "$(field Maintainer)" ] || bad "no Maintainer"
depends=$(field Depends)
for lib in libc6 libstdc++6; do
  grep -qE "(^|, )${lib//+/\\+}( |,|\$)" <<<"$depends" || bad "Depends lacks $lib: '$depends'"
done
[ "$(basename "$deb")" = "com1vask_${version}_$(dpkg --print-architecture).deb" ] ||
  bad "file name $(basename "$deb")"

contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for f in ./usr/bin/com1vask ./usr/share/man/man1/com1vask.1.gz \
         ./usr/share/bash-completion/completions/com1vask ./usr/share/doc/com1vask/README.md \
         ./usr/share/doc/com1vask/copyright ./usr/share/doc/com1vask/changelog.gz; do
  grep -qxF "$f" <<<"$contents" || bad "the package lacks $f"
done
unexpected=$(grep -vE '^\./(usr/(bin|share/(man|doc|bash-completion))(/|$)|(usr/?|usr/share/)?$)' <<<"$contents")
[ -z "$unexpected" ] || bad "the package holds unexpected files:"$'\n'"$unexpected"

# Debian's own checks of policy; its notice about running as root is not a finding.
if ! lint=$(lintian --fail-on error,warning "$deb" 2>&1); then
  bad "lintian:"$'\n'"$lint"
fi

dpkg-deb -x "$deb" "$scratch/root"
got=$("$scratch/root/usr/bin/com1vask" --version 2>&1)
[ "$got" = "com1vask $version" ] || bad "the packaged binary says '$got'"

if $install; then
  if [ "$(id -u)" -ne 0 ]; then
    bad "--install needs root"
  elif dpkg-query -W -f='${Status}' com1vask 2>/dev/null | grep -q "install ok installed"; then
    bad "com1vask is already installed; not touching it"
  else
    if dpkg -i "$deb" >"$scratch/dpkg.log" 2>&1; then
      got=$(com1vask --version 2>&1)
      [ "$got" = "com1vask $version" ] || bad "installed com1vask --version says '$got'"
      [ "$(command -v com1vask)" = /usr/bin/com1vask ] || bad "com1vask is $(command -v com1vask)"
      man -w com1vask >/dev/null 2>&1 || bad "man com1vask finds no page"
      dpkg -r com1vask >>"$scratch/dpkg.log" 2>&1 || bad "dpkg -r failed: $(cat "$scratch/dpkg.log")"
      [ ! -e /usr/bin/com1vask ] || bad "/usr/bin/com1vask is left after dpkg -r"
      dpkg-query -W -f='${Status}' com1vask 2>/dev/null | grep -q "install ok installed" &&
        bad "com1vask still installed after dpkg -r"
    else
      bad "dpkg -i failed: $(cat "$scratch/dpkg.log")"
    fi
  fi
fi

# The package checked stays in the build tree for the user: BUILD_DIR/com1vask_VERSION_ARCH.deb.
kept=$build/$(basename "$deb")
cp "$deb" "$kept" || bad "cannot keep the package at $kept"
[ $fail -eq 0 ] && echo "package: ok ($kept, Depends: $depends)$($install && echo ', installed and removed')"
exit $fail
