#!/usr/bin/env bash
# Installs with apt-get what com1vask needs, only what is missing.
#   install-deps.sh build   building the terminal: a C++ compiler, CMake, make, pkg-config
#                           and libinih
#   install-deps.sh test    that, and what the tests, the benchmarks and the package need
#                           (the default)
set -euo pipefail

build_packages=(
  cmake
  g++
  make
  pkg-config
  libinih-dev      # the configuration file's profiles are read with libinih
)
# One a line, so that adding a package is a one-line change.
test_packages=(
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libvterm-dev
  socat
  tmux
  strace
  ser2net          # the network port tests start it with their own configuration
  picocom          # a peer the tests compare against
  tio              # peers the side-by-side benchmark measures too
  minicom
  lrzsz            # the file transfer tests: sz/rz, sx/rx on the device's side
  groff-base       # the man page check renders with groff -ww
  man-db
  bash-completion  # the completion check runs the completion as bash does
  dpkg-dev         # dpkg-shlibdeps: the package's dependencies
  file             # the package generator reads the binaries' type with it
  lintian          # the package check
  clang            # the fuzz targets (libFuzzer)
  libclang-rt-14-dev
)

case ${1:-test} in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [build|test]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if ! command -v apt-get >/dev/null; then
  echo "install-deps.sh: no apt-get here; install these yourself: ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
"${sudo_cmd[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
