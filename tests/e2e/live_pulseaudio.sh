#!/bin/bash
# The demo through a real sound server: a private PulseAudio server with a
# null sink, recorded from the sink's monitor while the demo plays on it.
# A new stream may lose its first few hundred frames and SDL does not drain
# on close, so the recording is placed in the render by its first sounding
# frames; from there on it must be the render exactly for at least three
# seconds. Usage: live_pulseaudio.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
lib=$(cd "$(dirname "${BASH_SOURCE[0]}")/lib" && pwd)
source "$lib/common.sh"
require_tools pulseaudio pactl parec python3
work=$(mktemp -d)
server=
recorder=

fail() { echo "FAIL: $*" >&2; [ -s "$work/pulse.log" ] && tail -n 20 "$work/pulse.log" >&2; exit 1; }
trap 'stop "$recorder"; stop "$server"; rm -rf "$work"' EXIT

mkdir -m 700 "$work/home"
export HOME=$work/home
unset PULSE_SERVER PULSE_SINK PULSE_SOURCE DISPLAY WAYLAND_DISPLAY

# Under LeakSanitizer: SDL's device-watching thread never frees a query it
# makes of the server, inside libpulse.
suppress_leaks libpulse.so

start_recorded_sound_server

rc=0
sleep 4 | SDL_AUDIODRIVER=pulseaudio within 20 "$build/zimla-demo" >"$work/demo.out" 2>"$work/demo.err" || rc=$?
[ "$rc" -eq 0 ] || fail "the demo exited $rc: $(cat "$work/demo.err")"
[ ! -s "$work/demo.err" ] || fail "unexpected messages from the demo: $(cat "$work/demo.err")"
grep -q 'Zimla ruleZ!' "$work/demo.out" || fail "the demo showed no box"
# Let the monitor hand over what the sink played last, then stop recording.
sleep 0.3
stop "$recorder"; recorder=
stop "$server"; server=

"$build/zimla" render --compact -o "$work/render.raw" --seconds 10 || fail "zimla render failed"

PYTHONPATH=$lib python3 -B - "$work/recorded.raw" "$work/render.raw" <<'PY' || fail "the recording is not the render"
import sys
from recording import FRAME, SECOND, WINDOW, describe_gaps, follow, load

recorded, rendered = load(*sys.argv[1:])

def first_sound(data):
    at = next((i for i, byte in enumerate(data) if byte), len(data))
    return at // FRAME * FRAME

start = first_sound(recorded)
window = recorded[start:start + WINDOW]
if len(window) < WINDOW:
    sys.exit(f"only {len(recorded) - start} bytes of sound were recorded")

# Every frame-aligned place in the render's first second where the window fits.
places = []
at = rendered.find(window, 0, SECOND + WINDOW)
while at >= 0:
    if at % FRAME == 0:
        places.append(at)
    at = rendered.find(window, at + 1, SECOND + WINDOW)
if len(places) != 1:
    sys.exit(f"the recording's first sound fits the render's first second {len(places)} times")
offset = places[0]

# From there on the recording must be the render exactly, except where the
# server ran dry: silence the player did not make, after which the render
# goes on. Stale or wrong sound from the player still ends the match.
same, gaps, inserted, dropped, end = follow(recorded, start, rendered, offset)
tail = recorded[end:]
lost = (offset - first_sound(rendered)) // FRAME
print(f"recording: {len(recorded)} bytes, first sound at byte {start}, "
      f"found at render byte {offset} ({lost} sounding frames of the stream's start missing)")
print(f"matched exactly: {same} bytes ({same // FRAME} frames, {same * 1000 // SECOND} ms); "
      f"{describe_gaps(gaps, inserted, dropped)}; then {len(tail)} bytes, "
      f"{'all silent' if not any(tail) else 'some sounding'}")
if same < 3 * SECOND:
    sys.exit("less than three seconds match the render")
PY
echo "live through PulseAudio equals offline"
