#!/bin/bash
# The demo through a real sound server: a private PulseAudio server with a
# null sink, recorded from the sink's monitor while the demo plays on it.
# A new stream may lose its first few hundred frames and SDL does not drain
# on close, so the recording is placed in the render by its first sounding
# frames; from there on it must be the render exactly for at least three
# seconds. Usage: live_pulseaudio.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
for tool in pulseaudio pactl parec python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 0; }
done
work=$(mktemp -d)
server=
recorder=

fail() { echo "FAIL: $*" >&2; [ -s "$work/pulse.log" ] && tail -n 20 "$work/pulse.log" >&2; exit 1; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Ends process $1 with SIGTERM, then SIGKILL if it is still there 3 s later.
stop() {
  local pid=$1 start
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  start=$(now_ms)
  while kill -0 "$pid" 2>/dev/null && [ $(( $(now_ms) - start )) -lt 3000 ]; do sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
trap 'stop "$recorder"; stop "$server"; rm -rf "$work"' EXIT

# Everything the server and its clients keep lives in $work: its socket, its
# cookie, its state. No client may start a server of its own.
mkdir -m 700 "$work/run" "$work/home"
export XDG_RUNTIME_DIR=$work/run HOME=$work/home
unset PULSE_SERVER PULSE_SINK PULSE_SOURCE DISPLAY WAYLAND_DISPLAY
printf 'autospawn = no\n' >"$work/client.conf"
export PULSE_CLIENTCONFIG=$work/client.conf

# Under LeakSanitizer: SDL's device-watching thread never frees a query it
# makes of the server, inside libpulse.
printf 'leak:libpulse.so\n' >"$work/lsan.supp"
export LSAN_OPTIONS="suppressions=$work/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

pulseaudio --daemonize=no --exit-idle-time=-1 -n \
  --load="module-null-sink sink_name=nullsink rate=44100 format=s16le channels=2" \
  --load=module-native-protocol-unix --log-target=stderr 2>"$work/pulse.log" &
server=$!
for _ in $(seq 100); do timeout 2 pactl info >/dev/null 2>&1 && break; sleep 0.1; done
timeout 2 pactl info >/dev/null 2>&1 || fail "the sound server did not start"

# A low-latency recorder and a pause keep a fresh null sink from stalling the
# demo's new stream.
parec -d nullsink.monitor --format=s16le --rate=44100 --channels=2 --raw --latency-msec=10 \
  >"$work/recorded.raw" 2>"$work/parec.err" &
recorder=$!
sleep 2.5
kill -0 "$recorder" 2>/dev/null || fail "parec stopped: $(cat "$work/parec.err")"

rc=0
sleep 4 | SDL_AUDIODRIVER=pulseaudio timeout 20 "$build/zimla-demo" >"$work/demo.out" 2>"$work/demo.err" || rc=$?
[ "$rc" -eq 0 ] || fail "the demo exited $rc: $(cat "$work/demo.err")"
[ ! -s "$work/demo.err" ] || fail "unexpected messages from the demo: $(cat "$work/demo.err")"
grep -q 'Zimla ruleZ!' "$work/demo.out" || fail "the demo showed no box"
# Let the monitor hand over what the sink played last, then stop recording.
sleep 0.3
stop "$recorder"; recorder=
stop "$server"; server=

"$build/zimla" render -o "$work/render.raw" --seconds 10 || fail "zimla render failed"

python3 - "$work/recorded.raw" "$work/render.raw" <<'PY' || fail "the recording is not the render"
import sys

FRAME, SECOND = 4, 176400
WINDOW = 1024 * FRAME  # sounding frames that place the recording in the render
recorded, rendered = (open(name, 'rb').read() for name in sys.argv[1:])
recorded = recorded[:len(recorded) // FRAME * FRAME]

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

# The longest stretch from there on that is the render exactly.
length = min(len(recorded) - start, len(rendered) - offset)
same = 0
step = 1 << 16
while same < length:
    size = min(step, length - same)
    if recorded[start + same:start + same + size] == rendered[offset + same:offset + same + size]:
        same += size
    elif step > FRAME:
        step //= 2
    else:
        break
same = same // FRAME * FRAME
tail = recorded[start + same:]
lost = (offset - first_sound(rendered)) // FRAME
print(f"recording: {len(recorded)} bytes, first sound at byte {start}, "
      f"found at render byte {offset} ({lost} sounding frames of the stream's start missing)")
print(f"matched exactly: {same} bytes ({same // FRAME} frames, {same * 1000 // SECOND} ms); "
      f"then {len(tail)} bytes, {'all silent' if not any(tail) else 'some sounding'}")
if same < 3 * SECOND:
    sys.exit("less than three seconds match the render")
PY
echo "live through PulseAudio equals offline"
