#!/bin/bash
# Installs the build into a temporary prefix and builds both examples against
# it twice, through find_package(zimla) and through pkg-config, and the C
# example once more in a CMake project of C alone. The memory-playing example
# plays a song on SDL's disk audio driver; the C example pulls frames, which
# must be what `zimla render` writes; a C program that starts a song links
# through pkg-config too.
# $1: the build directory.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for file in include/zimla.h lib/libzimla.a lib/cmake/zimla/zimlaConfig.cmake lib/pkgconfig/zimla.pc bin/zimla; do
  [[ -f $work/prefix/$file ]] || { echo "not installed: $file"; exit 1; }
done

# A sanitized library needs its runtime in every program that links it.
sanitize=$(sed -n 's/^ZIMLA_SANITIZE:STRING=//p' "$build/CMakeCache.txt")
linkFlags=${sanitize:+-fsanitize=$sanitize}

cmake -S "$source/examples" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_EXE_LINKER_FLAGS="$linkFlags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
# No C++ compiler is known there: the package itself must name the C++ runtime.
cmake -S "$source/examples/c-only" -B "$work/c-build" -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DCMAKE_EXE_LINKER_FLAGS="$linkFlags" >/dev/null
cmake --build "$work/c-build" >/dev/null

export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
[[ $(pkg-config --modversion zimla) == 0.1.0 ]]
# What an embedding program gets: no display library, and no test device,
# injected failure or counter in the archive.
pkg-config --libs --static zimla | grep -qi x11 && { echo "pkg-config names X11: $(pkg-config --libs --static zimla)"; exit 1; }
if nm -C "$work/prefix/lib/libzimla.a" | grep -E ' [TDBRV] .*([Tt]est(Hooks|Device|Output)|[Hh]ook|BlockCount|ThreadCount|failAllocation)'; then
  echo "the installed archive holds test code"; exit 1
fi
# shellcheck disable=SC2046
g++ -std=c++20 $(pkg-config --cflags zimla) "$source/examples/play_from_memory.cpp" -o "$work/pc-example" \
  $linkFlags $(pkg-config --libs zimla)
# shellcheck disable=SC2046
gcc -std=c11 $(pkg-config --cflags zimla) "$source/examples/pull_frames.c" -o "$work/pc-pull" \
  $linkFlags $(pkg-config --libs zimla)

# The public header is C as well: a C program, linked through plain
# pkg-config, starts a song from an image the loader refuses and then stops.
cat >"$work/from_c.c" <<'END'
#include <zimla.h>
int main(void) {
    static const char image[] = "Extended Module: ";
    return PlayerStart(image, sizeof image, SOURCE_MEMORY) == 0 && PlayerStart(0, 0, 0) == 0 ? 0 : 1;
}
END
# shellcheck disable=SC2046
gcc -std=c11 $(pkg-config --cflags zimla) "$work/from_c.c" -o "$work/from-c" $linkFlags $(pkg-config --libs zimla)
SDL_AUDIODRIVER=dummy "$work/from-c" || { echo "the C program failed"; exit 1; }

# Each example plays the demo song for a second and stops at Enter.
for example in "$work/cmake-build/play_from_memory" "$work/pc-example"; do
  rm -f "$work/out.raw"
  (sleep 1; echo) | SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/out.raw" timeout 20 "$example" "$build/demo.xm" >/dev/null
  bytes=$(stat -c %s "$work/out.raw")
  (( bytes > 100000 )) || { echo "$example played only $bytes bytes"; exit 1; }
  if cmp -s -n "$bytes" "$work/out.raw" /dev/zero; then echo "$example played silence"; exit 1; fi
done
# 3 s pulled in 10 ms pieces are the first 3 s of the render, byte for byte.
"$work/prefix/bin/zimla" render "$build/demo.xm" -o "$work/rendered.raw" --seconds 3
for example in "$work/cmake-build/pull_frames" "$work/c-build/pull_frames" "$work/pc-pull"; do
  "$example" "$build/demo.xm" 3 >"$work/pulled.raw" 2>"$work/pulled.err"
  bytes=$(stat -c %s "$work/pulled.raw")
  (( bytes == 3 * 44100 * 4 )) || { echo "$example pulled $bytes bytes"; exit 1; }
  cmp -n "$bytes" "$work/pulled.raw" "$work/rendered.raw" || { echo "$example pulled other frames than the render"; exit 1; }
  grep -q '^reached order [0-9]*, row [0-9]*$' "$work/pulled.err" || { echo "$example: $(cat "$work/pulled.err")"; exit 1; }
done
echo "install and example: ok"
