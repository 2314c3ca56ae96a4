# Windows that come and go while the demo looks for its box to close it on a
# stop signal: one vanishing between two of its requests must not end the
# program with Xlib's error exit. Several demos share one display, each
# stopped while another client creates and destroys windows without pause.
# Usage: demo_x11_signal_race.sh BUILD_DIR
set -euo pipefail
demo=$1/zimla-demo
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
require_tools Xvfb xwininfo python3
work=$(mktemp -d)
xvfb= churn= watchdog=
trap '[ -n "$watchdog" ] && kill "$watchdog" 2>/dev/null; stop "$churn"; [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT

suppress_leaks libdbus-1.so
start_xvfb

# Keeps 40 top-level windows alive, always replacing the oldest, as $churn.
# Started once the boxes are up: xwininfo cannot walk a tree that changes.
# Each replacement waits for the server and then half a millisecond, over
# a thousand a second: the demos' walks still meet windows that have gone,
# and the churn leaves the server and the processors to them.
start_churn() {
  python3 - <<'PY' &
import collections, ctypes, ctypes.util, time
x = ctypes.CDLL(ctypes.util.find_library("X11"))
p, ul, i, u = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint
x.XOpenDisplay.restype, x.XOpenDisplay.argtypes = p, [ctypes.c_char_p]
x.XDefaultRootWindow.restype, x.XDefaultRootWindow.argtypes = ul, [p]
x.XCreateSimpleWindow.restype = ul
x.XCreateSimpleWindow.argtypes = [p, ul, i, i, u, u, u, ul, ul]
x.XDestroyWindow.argtypes = [p, ul]
x.XSync.argtypes = [p, i]
display = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(display)
alive = collections.deque()
while True:
    alive.append(x.XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0))
    if len(alive) > 40:
        x.XDestroyWindow(display, alive.popleft())
    x.XSync(display, 0)
    time.sleep(0.0005)
PY
  churn=$!
}

boxes() { xwininfo -root -tree 2>/dev/null | grep -c '"\.:Visual Basic:\."' || true; }

for round in 1 2 3; do
  pids=()
  for n in 1 2 3 4; do
    SDL_AUDIODRIVER=dummy "$demo" </dev/null >"$work/$round.$n.out" 2>&1 &
    pids+=($!)
  done
  # Up to 30 s: four demos under the sanitizers, started at once beside the
  # suite's other tests, took more than 5 s to show their boxes once.
  for _ in $(seq 600); do [ "$(boxes)" -ge 4 ] && break; sleep 0.05; done
  [ "$(boxes)" -ge 4 ] || fail "round $round: the boxes did not appear"
  start_churn
  sleep 0.3
  kill -0 "$churn" 2>/dev/null || fail "the window churn stopped"
  signal=$([ $((round % 2)) -eq 1 ] && echo TERM || echo INT)
  kill "-$signal" "${pids[@]}"
  # A stop takes about a second here, and several when two cores are shared
  # with other tests under the sanitizers: the bound only tells a hang (a
  # demo killed, status 137) from a slow stop. The shell's own wait collects
  # each demo, so none is left a zombie that a poll would take for alive;
  # the watchdog writes nowhere, so its sleep holds no output open.
  ( sleep 60; kill -KILL "${pids[@]}" ) >/dev/null 2>&1 &
  watchdog=$!
  for i in "${!pids[@]}"; do
    rc=0
    wait "${pids[$i]}" || rc=$?
    out=$work/$round.$((i + 1)).out
    [ "$rc" -eq 0 ] || fail "round $round, SIG$signal: exit status $rc: $(cat "$out")"
    [ ! -s "$out" ] || fail "round $round: unexpected output: $(cat "$out")"
  done
  kill "$watchdog" 2>/dev/null || true
  watchdog=
  stop "$churn"
  churn=
  echo "round $round (SIG$signal): 4 demos exited 0"
done
echo "all rounds passed"
