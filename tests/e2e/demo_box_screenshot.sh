#!/bin/bash
# The demo's box as a person sees it on an X display: a window named
# ".:Visual Basic:." with a line of text and one button below it. The screen
# is kept as BUILD_DIR/artefacts/demo_box.png to be looked at; a mouse click
# on the button ends the program within a second with status 0, the box's own
# process gone too. (Return, SIGTERM and SIGINT are demo_x11.sh's cases.)
# Usage: demo_box_screenshot.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
require_tools Xvfb xwininfo xdotool import python3
work=$(mktemp -d)
xvfb=
demo=
trap '[ -n "$demo" ] && kill -KILL "$demo" 2>/dev/null; [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT

# Under LeakSanitizer: D-Bus, which SDL's box touches, loses a buffer of its own.
suppress_leaks libdbus-1.so

start_xvfb -screen 0 640x480x24

SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" "$build/zimla-demo" </dev/null >"$work/demo.out" 2>&1 &
demo=$!
window=
for _ in $(seq 600); do
  window=$(box_window)
  [ -n "$window" ] && break
  sleep 0.05
done
[ -n "$window" ] || fail "no window named .:Visual Basic:. appeared"
children=$(pgrep -P "$demo" || true)
geometry=$(xwininfo -id "$window")
field() { sed -n "s/^ *$1: *\([0-9-]*\)$/\1/p" <<<"$geometry"; }
left=$(field 'Absolute upper-left X'); top=$(field 'Absolute upper-left Y')
width=$(field Width); height=$(field Height)

# Reads the box's pixels: the background is the colour of its corner; the
# message is drawn in its upper half and the button is all that is drawn in its
# lower half, a frame with a face and a label. Prints the button's centre.
find_button() {
  python3 - "$work/box.rgb" "$width" "$height" <<'PY'
import sys
data, width, height = open(sys.argv[1], 'rb').read(), int(sys.argv[2]), int(sys.argv[3])
if len(data) != width * height * 3:
    sys.exit(f"a picture of {len(data)} bytes for {width}x{height}")
pixel = lambda x, y: data[(y * width + x) * 3:(y * width + x) * 3 + 3]
background = pixel(0, 0)

def drawn(rows):
    spots = [(x, y) for y in rows for x in range(width) if pixel(x, y) != background]
    if not spots:
        return None
    xs, ys = [x for x, _ in spots], [y for _, y in spots]
    return min(xs), min(ys), max(xs), max(ys)

text = drawn(range(height // 2))
button = drawn(range(height // 2, height))
if text is None:
    sys.exit("no message in the box")
if button is None:
    sys.exit("no button in the box")
x0, y0, x1, y1 = button
colours = {pixel(x, y) for y in range(y0, y1 + 1) for x in range(x0, x1 + 1)}
if not (20 <= x1 - x0 < width - 4 and 10 <= y1 - y0 < height // 2 and len(colours) >= 3):
    sys.exit(f"no button-like shape in the lower half: {button}, {len(colours)} colours")
print((x0 + x1) // 2, (y0 + y1) // 2)
PY
}

# The window may be mapped a moment before it is drawn.
centre=
for _ in $(seq 40); do
  import -window "$window" -depth 8 "rgb:$work/box.rgb" 2>/dev/null \
    && centre=$(find_button 2>"$work/find.err") && break
  sleep 0.05
done
[ -n "$centre" ] || fail "the box does not look like a message and a button: $(cat "$work/find.err")"
mkdir -p "$build/artefacts"
import -window root "$build/artefacts/demo_box.png" || fail "no screenshot"
kill -0 "$demo" 2>/dev/null || fail "the demo ended with the box up"

read -r x y <<<"$centre"
xdotool mousemove --sync $((left + x)) $((top + y)) click 1
start=$(now_ms)
while kill -0 "$demo" 2>/dev/null; do
  [ $(( $(now_ms) - start )) -gt 1000 ] && fail "still running a second after the click on OK"
  sleep 0.01
done
elapsed=$(( $(now_ms) - start ))
rc=0
wait "$demo" || rc=$?
demo=
[ "$rc" -eq 0 ] || fail "exit status $rc after the click: $(cat "$work/demo.out")"
for child in $children; do
  ! kill -0 "$child" 2>/dev/null || fail "the box's process $child outlived the program"
done
[ -z "$(box_window)" ] || fail "the box is still on the display"
[ ! -s "$work/demo.out" ] || fail "unexpected output: $(cat "$work/demo.out")"
echo "box ${width}x${height} at +$left+$top, OK at +$x+$y in it; the click ended the demo with 0 after $elapsed ms;" \
  "screenshot: $build/artefacts/demo_box.png"
