#!/bin/bash
# What the demo sends to a live audio device is the offline render, byte for
# byte: the demo plays on SDL's disk driver with its terminal box fed from a
# pipe that stays open for 4 s, and everything the device got after the
# silence it plays while paused for the prefill must equal the start of
# `zimla render` of the same built-in song. Usage: live_equals_offline.sh
# BUILD_DIR [DEMO], where DEMO is another build's demo of the same song,
# played in place of BUILD_DIR's own.
set -euo pipefail
build=$(cd "$1" && pwd)
demo=${2:-$build/zimla-demo}
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY

CALLBACK=4096           # bytes the device asks for at a time (1,024 frames)
MIN_BYTES=$((3 * 176400)) # three seconds of 44,100 Hz 16-bit stereo

# Bytes before the first nonzero one, rounded down to whole frames; the size
# when the file is silent throughout.
leading_silence() {
  local size at
  size=$(stat -c %s "$1")
  at=$(cmp "$1" /dev/zero 2>/dev/null | sed -n 's/.* differ: byte \([0-9]*\),.*/\1/p' || true)
  [ -n "$at" ] || { echo "$size"; return; }
  echo $(( (at - 1) / 4 * 4 ))
}

rc=0
sleep 4 | SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/live.raw" \
  within 20 "$demo" >"$work/demo.out" 2>"$work/demo.err" || rc=$?
[ "$rc" -eq 0 ] || fail "the demo exited $rc: $(cat "$work/demo.err")"
grep -q 'Zimla ruleZ!' "$work/demo.out" || fail "the demo showed no box"
[ -s "$work/live.raw" ] || fail "the device got nothing"

# Ten seconds is more than the live run can have played.
"$build/zimla" render --compact -o "$work/render.raw" --seconds 10 || fail "zimla render failed"

live=$(stat -c %s "$work/live.raw")
rendered=$(stat -c %s "$work/render.raw")
liveLead=$(leading_silence "$work/live.raw")
renderLead=$(leading_silence "$work/render.raw")
[ "$renderLead" -lt "$rendered" ] || fail "the render is silent"
[ "$liveLead" -lt "$live" ] || fail "the device got only silence ($live bytes)"

# The song's own opening silence is in both; what the capture has beyond it is
# the device's, and must be whole callbacks of it.
device=$((liveLead - renderLead))
[ "$device" -ge 0 ] || fail "the capture starts $((-device)) bytes into the song"
[ $((device % CALLBACK)) -eq 0 ] || fail "$device bytes of device silence are not whole callbacks"
compared=$((live - device))
[ "$compared" -ge "$MIN_BYTES" ] || fail "only $compared bytes of the song were played"
[ "$compared" -le "$rendered" ] || fail "the capture ($compared bytes of song) outran the render"

cmp -n "$compared" -i "$device:0" "$work/live.raw" "$work/render.raw" \
  || fail "the live bytes differ from the render"
echo "live equals offline: $compared bytes ($((compared / 4)) frames, $((compared * 1000 / 176400)) ms)" \
  "after $device bytes ($((device / CALLBACK)) callbacks) of device silence; the song opens with $renderLead zero bytes"
