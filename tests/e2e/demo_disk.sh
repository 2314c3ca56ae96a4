# The demo with SDL's disk driver and its terminal box fed from a pipe: it
# plays until the input ends, or until SIGTERM or SIGINT, then exits 0 at once
# with nothing left running. Usage: demo_disk.sh BUILD_DIR
set -euo pipefail
demo=$1/zimla-demo
work=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null || true; rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY

fail() { echo "FAIL: $*" >&2; exit 1; }

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Waits up to a second for process $1 to end; prints how long it took.
await_exit() {
  local pid=$1 start
  start=$(now_ms)
  while kill -0 "$pid" 2>/dev/null; do
    [ $(( $(now_ms) - start )) -gt 1000 ] && { kill -KILL "$pid"; fail "$2: still running a second later"; }
    sleep 0.01
  done
  echo $(( $(now_ms) - start ))
}

# One run: the box's input is a pipe held open for 1.5 s; then the case's
# ending ($2: eof, TERM or INT) is applied and the demo must be gone within a second.
run_case() {
  local name=$1 ending=$2 audio=$3 pid rc elapsed
  mkfifo "$work/$name.in"
  SDL_AUDIODRIVER=$audio SDL_DISKAUDIOFILE="$work/$name.raw" \
    "$demo" <"$work/$name.in" >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
  exec 3>"$work/$name.in"
  sleep 1.5
  kill -0 "$pid" 2>/dev/null || fail "$name: ended before its input did"
  if [ "$ending" = eof ]; then exec 3>&-; else kill "-$ending" "$pid"; fi
  elapsed=$(await_exit "$pid" "$name")
  rc=0
  wait "$pid" || rc=$?
  exec 3>&- 2>/dev/null || true
  [ "$rc" -eq 0 ] || fail "$name: exit status $rc"
  grep -q 'Zimla ruleZ!' "$work/$name.out" || fail "$name: no box on the terminal"
  grep -q '\.:Visual Basic:\.' "$work/$name.out" || fail "$name: box without its caption"
  echo "$name: exited 0 after ${elapsed} ms"
}

check_capture() {
  local file=$work/$1.raw size
  [ -f "$file" ] || fail "$1: nothing captured"
  size=$(stat -c %s "$file")
  [ "$size" -gt 0 ] || fail "$1: empty capture"
  [ $(( size % 4 )) -eq 0 ] || fail "$1: capture of $size bytes is not whole frames"
  # More than the leading silence: the song itself was played.
  [ "$(tr -d '\0' <"$file" | head -c 1 | wc -c)" -eq 1 ] || fail "$1: capture holds only silence"
  [ ! -s "$work/$1.err" ] || fail "$1: unexpected messages: $(cat "$work/$1.err")"
}

for ending in eof TERM INT; do
  run_case "$ending" "$ending" disk
  check_capture "$ending"
done

# Without any audio output the box still comes, in silence, with one line
# that says why.
run_case silent eof no-such-driver
[ "$(wc -l <"$work/silent.err")" -eq 1 ] || fail "silent: expected one line on stderr, got: $(cat "$work/silent.err")"
grep -q '^zimla: no audio output (.*); playing in silence$' "$work/silent.err" || fail "silent: $(cat "$work/silent.err")"
echo "all cases passed"
