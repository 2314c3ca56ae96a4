# Shared set-up of scripts/run and scripts/test; sourced, not run.
# Usage: zimla_require_packages PACKAGE...;
# zimla_build DIR [CMAKE_OPTION...] [--target TARGET...] (without targets, all)

ZIMLA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Installs the Debian packages that are missing, as root; otherwise names the
# one command that would install them and stops.
zimla_require_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages; install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-noninteractive}
  # scripts/test's tests hold $ZIMLA_TESTS_LOCK shared while they run, and an
  # install waits for them: dpkg's syncs stall the disk, and a recording from
  # a real-time sound server then has gaps.
  local lock=()
  [ -z "${ZIMLA_TESTS_LOCK:-}" ] || lock=(flock "$ZIMLA_TESTS_LOCK")
  "${lock[@]}" apt-get update
  "${lock[@]}" apt-get install -y "${missing[@]}"
}

ZIMLA_BUILD_PACKAGES=(pkg-config libsdl2-dev libx11-dev)

# The sanitized builds' type: optimised, with the line tables (-g1) that a
# sanitizer's report reads for its files and lines; the whole of the debug
# information would almost double the build's time.
ZIMLA_SANITIZED_BUILD=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

zimla_build() {
  local dir=$1 options=() targets=()
  shift
  while [ $# -gt 0 ] && [ "$1" != --target ]; do options+=("$1"); shift; done
  [ $# -eq 0 ] || targets=("$@")
  cmake -S "$ZIMLA_ROOT" -B "$ZIMLA_ROOT/$dir" -DZIMLA_WERROR=ON "${options[@]}"
  cmake --build "$ZIMLA_ROOT/$dir" -j "$(nproc)" "${targets[@]}"
}
