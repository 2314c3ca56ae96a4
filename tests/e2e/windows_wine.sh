#!/bin/bash
# The Windows build (scripts/build-windows) under Wine, headless: its unit
# tests pass; zimla.exe renders the same bytes as the Linux `zimla render`,
# from its embedded song, a file and standard input; zimla-demo.exe shows
# its box on Xvfb, plays through a private PulseAudio server exactly what
# the Linux `zimla render` makes of the same song, and ends with status 0
# when OK is pressed; with no sound server it shows the box in silence and
# ends the same way. The unit tests run side by side with the command's and
# the silent demo's checks; the recording is taken after them, with nothing
# of this run beside it.
# Usage: windows_wine.sh LINUX_BUILD_DIR (the Windows build is build-win/
# beside this repository's other builds, or $ZIMLA_WINDOWS_BUILD).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
beside_build "$1" "${ZIMLA_WINDOWS_BUILD:-}" build-win zimla-demo.exe scripts/build-windows \
  wine wineserver Xvfb xwininfo xdotool pulseaudio pactl parec python3
winbuild=$other
[ -f "$winbuild/zimla.exe" ] || fail "the Windows build in $winbuild has no zimla.exe"
[ -f "$winbuild/windows-tests.txt" ] || fail "the Windows build has no list of its tests"

work=$(mktemp -d)
xvfb= server= recorder= demo= units=
# The prefix's server ends every Windows process of this run with it.
stop_wine() { timeout 10 wineserver -k 2>/dev/null || true; timeout 10 wineserver -w 2>/dev/null || true; }
# The run's server stays until stop_wine: one that ends by itself once its
# last process has gone can meet the next program as it connects
# ("recvmsg: Connection reset by peer").
start_wine() { wineserver -p </dev/null >>"$work/wineserver.log" 2>&1 || fail "wineserver did not start"; }
cleanup() {
  stop "$units"; stop "$demo"; stop_wine; stop "$recorder"; stop "$server"; stop "$xvfb"
  rm -rf "$work"
}
trap cleanup EXIT

# A prefix of our own beside the build; made once (about 700 MB). The server
# is found by the prefix folder's inode, which a folder made anew may share
# with one deleted while its server still ran: whatever server answers there
# is ended before this run starts its own. The prefix is made without a
# display, which takes a few seconds less; the desktop that wineboot starts
# would then serve every later window with no display, so it ends with its
# server before the run goes on.
export WINEPREFIX=$winbuild/wine-prefix WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
stop_wine
start_wine
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  within 120 wine wineboot --init </dev/null >"$work/wineboot.log" 2>&1 ||
    fail "the Wine prefix could not be made: $(tail -n 5 "$work/wineboot.log")"
  stop_wine
  start_wine
fi
mkdir -m 700 "$work/home"
export HOME=$work/home
unset WAYLAND_DISPLAY PULSE_SERVER PULSE_SINK PULSE_SOURCE

start_xvfb

# ---- Unit tests ------------------------------------------------------------
# Side by side, as many processes at once as there are cores, each within a
# limit that only tells a hang from a slow run, on two loaded cores as well.
# A long suite (marked so in the list) runs each of its tests in a process
# of its own, by GoogleTest's sharding, so that its long tests run side by
# side too; the long ones start first. $work/shards.txt has a line for each
# process: NAME SHARD SHARDS; its log is $work/NAME.SHARD.log, its status
# beside it.
while read -r name kind; do
  count=1
  if [ "$kind" = long ]; then
    # To a file, not a pipe: the server's own processes that a program
    # starts keep what it was given open.
    within 60 wine "$winbuild/$name.exe" --gtest_list_tests </dev/null >"$work/$name.list" 2>&1 ||
      fail "$name under Wine could not list its tests: $(tail -n 5 "$work/$name.list")"
    count=$(grep -c '^  ' "$work/$name.list") || fail "$name under Wine lists no tests"
  fi
  for (( shard = 0; shard < count; ++shard )); do echo "$name $shard $count"; done
done < <(grep ' long$' "$winbuild/windows-tests.txt"; grep -v ' long$' "$winbuild/windows-tests.txt") >"$work/shards.txt"
run_shard() {
  local name=$1 shard=$2 shards=$3 rc=0
  GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard within 300 wine "$winbuild/$name.exe" </dev/null \
    >"$work/$name.$shard.log" 2>&1 || rc=$?
  echo "$rc" >"$work/$name.$shard.status"
}
run_units() {
  local name shard shards running=0 cores
  cores=$(nproc)
  while read -r name shard shards; do
    if [ "$running" -ge "$cores" ]; then wait -n; running=$((running - 1)); fi
    run_shard "$name" "$shard" "$shards" &
    running=$((running + 1))
  done <"$work/shards.txt"
  wait
}
run_units &
units=$!

# The song the Windows build embedded, rendered by the Linux build.
song=$(cat "$winbuild/embedded-song.txt" 2>/dev/null || true)
[ -f "$song" ] || fail "the Windows build does not name its embedded song"
"$build/zimla" render "$song" --compact -o "$work/render.raw" --seconds 20 >/dev/null || fail "zimla render failed"

# ---- The command -----------------------------------------------------------
# The same bytes as Linux's render, by each way in and out: its embedded
# song to a file, a file named by its path, and standard input to standard
# output (bytes, not text, on Windows too: an XM header holds a Ctrl+Z).
within 60 wine "$winbuild/zimla.exe" render --compact -o "$work/embedded.raw" --seconds 20 </dev/null \
  >"$work/tool.log" 2>&1 || fail "zimla.exe render: $(cat "$work/tool.log")"
cmp -s "$work/embedded.raw" "$work/render.raw" || fail "zimla.exe: its embedded song's render is not Linux's"
"$build/zimla" render "$song" --compact -o "$work/render.wav" --seconds 5 >/dev/null || fail "zimla render failed"
within 60 wine "$winbuild/zimla.exe" render "$song" --compact -o "$work/file.wav" --seconds 5 </dev/null \
  >"$work/tool.log" 2>&1 || fail "zimla.exe render FILE: $(cat "$work/tool.log")"
cmp -s "$work/file.wav" "$work/render.wav" || fail "zimla.exe: the render of $song is not Linux's"
# A WAV file on a pipe has no length in its header: Linux's is on a pipe too.
"$build/zimla" render - --compact -o - --seconds 5 <"$song" >"$work/render-piped.wav" 2>/dev/null ||
  fail "zimla render - -o - failed"
within 60 wine "$winbuild/zimla.exe" render - --compact -o - --seconds 5 <"$song" >"$work/piped.wav" \
  2>"$work/tool.log" || fail "zimla.exe render - -o -: $(cat "$work/tool.log")"
cmp -s "$work/piped.wav" "$work/render-piped.wav" || fail "zimla.exe: the render from standard input to standard output is not Linux's"
# Live play needs a terminal's keys, which a Windows console has not.
! within 60 wine "$winbuild/zimla.exe" play --compact </dev/null >"$work/tool.log" 2>&1 ||
  fail "zimla.exe play: succeeded without live play"
grep -q "does not play live" "$work/tool.log" || fail "zimla.exe play: $(cat "$work/tool.log")"
echo "zimla.exe: renders Linux's bytes from its embedded song, a file and standard input; play says it does not play live"

# ---- The demo --------------------------------------------------------------
# Starts the demo, waits for its box, keeps it up for $2 seconds, presses
# Return on it and expects the demo to end with status 0 within 10 s. It
# runs under timeout itself, not within, so that $demo is the timeout
# process, which passes a stop on to the demo.
run_demo() {
  local name=$1 hold=$2 window="" start rc limit=60
  timeout "$limit" wine "$winbuild/zimla-demo.exe" </dev/null >"$work/$name.out" 2>&1 &
  demo=$!
  for _ in $(seq 300); do window=$(box_window); [ -n "$window" ] && break; sleep 0.05; done
  [ -n "$window" ] || fail "$name: no box appeared within 15 s"
  sleep "$hold"
  kill -0 "$demo" 2>/dev/null || fail "$name: ended with the box still up"
  within 10 xdotool windowfocus --sync "$window" key Return || fail "$name: could not press Return on the box"
  start=$(now_ms)
  while kill -0 "$demo" 2>/dev/null; do
    [ $(( $(now_ms) - start )) -gt 10000 ] && fail "$name: still running 10 s after OK"
    sleep 0.05
  done
  rc=0
  wait "$demo" || rc=$?
  demo=
  [ "$rc" -ne 124 ] || fail "$name: timed out after $limit s"
  [ "$rc" -eq 0 ] || fail "$name: exit status $rc"
  [ -z "$(box_window)" ] || fail "$name: the box is still on the display"
  echo "$name: box shown, closed with OK, exited 0 after $(( $(now_ms) - start )) ms"
}

# Silence: with no sound server waveOutOpen fails, so the player goes no
# further than the open (no buffer is ever prepared), and the box still comes.
mkdir -m 700 "$work/silent"
XDG_RUNTIME_DIR=$work/silent PULSE_SERVER=unix:$work/silent/none WINEDEBUG=+winmm \
  run_demo silent 1
grep -q 'winmm:waveOutOpen' "$work/silent.out" || fail "silent: the demo did not try to open the output"
! grep -q 'winmm:waveOutPrepareHeader' "$work/silent.out" ||
  fail "silent: the output opened without a sound server"

# Sound: a private PulseAudio server with a null sink, recorded from its
# monitor, started while the unit tests still run.
start_recorded_sound_server

# ---- The unit tests' results -----------------------------------------------
wait "$units"
units=
report_suite() {
  local name=$1 shards=$2 shard log status passed=0 longest=0 ms which=
  for (( shard = 0; shard < shards; ++shard )); do
    log=$work/$name.$shard.log
    [ "$shards" -eq 1 ] || which=" (its test $(( shard + 1 )) of $shards)"
    status=$(cat "$work/$name.$shard.status")
    [ "$status" = 0 ] || fail "$name$which under Wine ended with status $status: $(tail -n 30 "$log")"
    passed=$(( passed + $(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log") ))
    ms=$(sed -n 's/^\[==========\] .* ran\. (\([0-9]*\) ms total).*/\1/p' "$log")
    [ "$ms" -le "$longest" ] || longest=$ms
  done
  # Each shard of a long suite runs one test; were the sharding lost on the
  # way, each would run them all.
  [ "$shards" -eq 1 ] || [ "$passed" -eq "$shards" ] ||
    fail "$name under Wine: $passed tests passed in $shards processes, one each expected"
  if [ "$shards" -eq 1 ]; then
    echo "$name: $passed tests passed in $longest ms"
  else
    echo "$name: $passed tests passed, each in a process of its own, the longest in $longest ms"
  fi
}
while read -r name shard shards; do
  [ "$shard" -ne 0 ] || report_suite "$name" "$shards"
done <"$work/shards.txt"

# With nothing else of this run going on, as a recording needs.
run_demo sound 5
sleep 0.3
stop "$recorder"; recorder=
stop "$server"; server=

# A recording that is not the render is kept in BUILD_DIR/artefacts to be studied.
keep_recording() {
  mkdir -p "$build/artefacts"
  cp "$work/recorded.raw" "$build/artefacts/windows_wine-recorded.raw"
  fail "sound: the recording is not the render (kept as $build/artefacts/windows_wine-recorded.raw)"
}
PYTHONPATH=$lib python3 -B - "$work/recorded.raw" "$work/render.raw" <<'PY' || keep_recording
import sys
from recording import SECOND, WINDOW, FRAME, describe_gaps, follow, load, place, silent_run

recorded, rendered = load(*sys.argv[1:])

# Wine's stream to the server loses, and now and then garbles, a few hundred
# frames as it starts, so the recording is placed in the render half a second
# after its first sound, within the render's first second and a half.
first = silent_run(recorded, 0)
start = first + SECOND // 2 // FRAME * FRAME
if len(recorded) - start < WINDOW:
    sys.exit(f"only {len(recorded) - first} bytes of sound were recorded")
offset = place(recorded, start, rendered, 0)
if offset < 0:
    sys.exit("the recording is nowhere in the render's first second and a half")

# From there on the recording must be the render exactly, except where the
# server ran dry.
matched, gaps, inserted, dropped, at = follow(recorded, start, rendered, offset)
rest = len(recorded) - at
print(f"sound: first sound at recorded byte {first}; from half a second later the recording is "
      f"the render from byte {offset} on: {matched} bytes ({matched * 1000 // SECOND} ms) equal; "
      f"{describe_gaps(gaps, inserted, dropped)}; then {rest} bytes, "
      f"{'all silent' if not any(recorded[at:]) else 'not silent'}")
if matched < 3 * SECOND:
    sys.exit("less than three seconds of the recording are the render")
PY
echo "the Windows build under Wine plays what the Linux build renders"
