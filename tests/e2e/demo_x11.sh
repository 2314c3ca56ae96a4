# The demo on an X display shows SDL's box; pressing Return, SIGTERM or SIGINT
# closes it, and the program exits 0 at once with the box's process gone too.
# Usage: demo_x11.sh BUILD_DIR
set -euo pipefail
demo=$1/zimla-demo
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
require_tools Xvfb xwininfo xdotool
work=$(mktemp -d)
xvfb=
trap '[ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT

# Under LeakSanitizer: D-Bus, which SDL's box touches, loses a buffer of its own.
suppress_leaks libdbus-1.so

start_xvfb

run_case() {
  local name=$1 pid window="" children start rc
  SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/$name.raw" "$demo" </dev/null >"$work/$name.out" 2>&1 &
  pid=$!
  for _ in $(seq 600); do window=$(box_window); [ -n "$window" ] && break; sleep 0.05; done
  [ -n "$window" ] || { kill -KILL "$pid"; fail "$name: no box appeared"; }
  children=$(pgrep -P "$pid" || true)
  sleep 0.5
  kill -0 "$pid" 2>/dev/null || fail "$name: ended with the box still up"
  case $name in
    Return) xdotool key --window "$window" Return 2>/dev/null ;;
    *) kill "-$name" "$pid" ;;
  esac
  start=$(now_ms)
  while kill -0 "$pid" 2>/dev/null; do
    [ $(( $(now_ms) - start )) -gt 1000 ] && { kill -KILL "$pid"; fail "$name: still running a second later"; }
    sleep 0.01
  done
  rc=0
  wait "$pid" || rc=$?
  [ "$rc" -eq 0 ] || fail "$name: exit status $rc"
  for child in $children; do
    ! kill -0 "$child" 2>/dev/null || fail "$name: the box's process $child outlived the program"
  done
  [ -z "$(box_window)" ] || fail "$name: the box is still on the display"
  [ ! -s "$work/$name.out" ] || fail "$name: unexpected output: $(cat "$work/$name.out")"
  echo "$name: exited 0 after $(( $(now_ms) - start )) ms"
}

for name in Return TERM INT; do run_case "$name"; done
echo "all cases passed"
