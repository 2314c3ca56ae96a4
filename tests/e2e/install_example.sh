#!/bin/bash
# Installs the build into a temporary prefix and builds the examples against
# it twice, through find_package(zimla) and through pkg-config, and the C
# example once more in a CMake project of C alone. The memory-playing example
# plays a song on SDL's disk audio driver; the C example and the C++ player's
# pull frames, which must be what `zimla render` writes; a C program that
# starts a song links through pkg-config too. Last, the C example's project of
# C alone that builds zimla from the sources as its subdirectory: by default
# only the library, and with the programs turned on, every file of zimla's in
# zimla's own folders (in the build without sanitizers).
# $1: the build directory.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
source "$source/tests/e2e/lib/common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for file in include/zimla.h include/zimla.hpp lib/libzimla.a lib/cmake/zimla/zimlaConfig.cmake lib/pkgconfig/zimla.pc bin/zimla; do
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

# zimla as a subdirectory of a project that sets no build type: it builds
# the player's sources again (ctest gives the test the processors), without
# optimisation, which compiles fastest and must give the same bytes. It
# checks the build files, which work alike with the sanitizers, on sources
# the sanitized build's own tests run already: only the build without them
# makes it.
subdirectoryPull=()
if [[ -z $sanitize ]]; then
  cmake -S "$source/examples/subdirectory" -B "$work/sub-build" >/dev/null
  cmake --build "$work/sub-build" -j 4 >/dev/null
  built=$(cd "$work/sub-build" && find . -path ./CMakeFiles -prune -o -type f \( -name '*.a' -o -perm -u+x \) -print | sort)
  [[ $built == $'./pull_frames\n./zimla/libzimla.a' ]] || { echo "the subdirectory built more than the library:" $built; exit 1; }
  cmake --install "$work/sub-build" --prefix "$work/sub-prefix" >/dev/null
  [[ ! -e $work/sub-prefix ]] || { echo "the subdirectory installed:" $(find "$work/sub-prefix" -type f); exit 1; }
  subdirectoryPull=("$work/sub-build/pull_frames")
fi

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
# shellcheck disable=SC2046
g++ -std=c++20 $(pkg-config --cflags zimla) "$source/examples/render_song.cpp" -o "$work/pc-render-song" \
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
  (sleep 1; echo) | SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/out.raw" within 20 "$example" "$build/demo.xm" >/dev/null
  bytes=$(stat -c %s "$work/out.raw")
  (( bytes > 100000 )) || { echo "$example played only $bytes bytes"; exit 1; }
  if cmp -s -n "$bytes" "$work/out.raw" /dev/zero; then echo "$example played silence"; exit 1; fi
done
# Each example after the first three arguments, given the demo song and $2's
# arguments, pulls 3 s at rate $1 that are the first 3 s of `zimla render`
# with $3's options (in rendered-$1.raw), byte for byte, and says the
# position it reached.
expect_pulled_render() {
  local rate=$1 arguments=$2 options=$3 example bytes
  shift 3
  # shellcheck disable=SC2086
  "$work/prefix/bin/zimla" render "$build/demo.xm" -o "$work/rendered-$rate.raw" --seconds 3 --rate "$rate" $options
  for example in "$@"; do
    # shellcheck disable=SC2086
    "$example" "$build/demo.xm" $arguments >"$work/pulled.raw" 2>"$work/pulled.err"
    bytes=$(stat -c %s "$work/pulled.raw")
    (( bytes == 3 * rate * 4 )) || { echo "$example pulled $bytes bytes"; exit 1; }
    cmp -n "$bytes" "$work/pulled.raw" "$work/rendered-$rate.raw" || { echo "$example pulled other frames than the render"; exit 1; }
    grep -q '^reached order [0-9]*, row [0-9]*$' "$work/pulled.err" || { echo "$example: $(cat "$work/pulled.err")"; exit 1; }
  done
}
# The C example in 10 ms pieces; the C++ player at 48,000 Hz in the full
# mode, whose example the README shows whole.
readme=$(awk '/^## C\+\+$/ { section = 1 } section && /^```$/ && shown { exit } shown { print } section && /^```c\+\+$/ { shown = 1 }' "$source/README.md")
[[ $readme == "$(sed -n '/^#include <zimla.hpp>/,$p' "$source/examples/render_song.cpp")" ]] ||
  { echo "the README's C++ example is not examples/render_song.cpp"; exit 1; }
expect_pulled_render 44100 3 --compact "$work/cmake-build/pull_frames" "$work/c-build/pull_frames" "$work/pc-pull" \
  "${subdirectoryPull[@]}"
expect_pulled_render 48000 "48000 3" --full "$work/cmake-build/render_song" "$work/pc-render-song"

# The programs of zimla as a subdirectory: the demo song and its resource in
# zimla's build folder, not the parent's, and the command renders the song
# that this build renders.
if [[ -z $sanitize ]]; then
  cmake -S "$source/examples/subdirectory" -B "$work/sub-build" -DZIMLA_DEMO=ON -DZIMLA_TOOLS=ON >/dev/null
  cmake --build "$work/sub-build" -j 4 --target zimla-demo zimla-tool >/dev/null
  for file in demo.xm demo_song_resource.cpp zimla zimla-demo; do
    [[ -f $work/sub-build/zimla/$file ]] || { echo "subdirectory build: no zimla/$file"; exit 1; }
  done
  for file in demo.xm demo_song_resource.cpp; do
    [[ ! -e $work/sub-build/$file ]] || { echo "subdirectory build: $file in the parent's build folder"; exit 1; }
  done
  "$work/sub-build/zimla/zimla" render --compact -o "$work/sub-rendered.raw" --seconds 3 2>/dev/null
  cmp "$work/sub-rendered.raw" "$work/rendered-44100.raw" || { echo "the subdirectory's zimla renders another demo song"; exit 1; }
fi
echo "install and example: ok"
