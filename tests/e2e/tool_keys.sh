#!/bin/bash
# zimla play on a pseudo-terminal (tmux), with SDL's disk driver as the audio
# output: space pauses the device position, the right arrow lands on the next
# order's first row and quick presses add up, a seek while paused shows at
# once, - lowers the level by the volume shown, a number key mutes its
# channel, n and p change the song, the status line and meters fit 40
# columns, --quiet leaves the meters out, and every way out (q, Ctrl+C,
# Ctrl+\, SIGHUP, SIGTERM) gives its exit status and leaves the terminal as
# it was. $1: the build directory.
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
require_tools tmux python3
# One tmux server per run, each on a socket of its own, ended by its id.
socket=
server=
trap 'stop "$server"; rm -rf "$work"' EXIT
song=$build/demo.xm
"$build/zimla" render "$song" -o "$work/render.raw" --seconds 20 2>/dev/null

# Starts zimla play in a fresh terminal of $columns columns (80 unless set)
# on the song, or on the arguments after the name; its exit status lands in
# $work/$1.status and the terminal settings before and after in .before and
# .after. Waits for the first status line.
start() {
  local name=$1
  shift
  [ $# -gt 0 ] || set -- "$song"
  stop "$server"
  socket=$work/$name.sock
  tmux -S "$socket" -f /dev/null new-session -d -x "${columns:-80}" -y 12 \
    "stty -g >'$work/$name.before'; SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='$work/$name.raw' \
     sh -c 'echo \$\$ >\"\$0\"; exec \"\$@\"' '$work/$name.pid' '$build/zimla' play $*; \
     echo \$? >'$work/$name.status'; stty -g >'$work/$name.after'; sleep 60"
  server=$(tmux -S "$socket" display-message -p '#{pid}')
  await_status '^ord '
}
screen() { tmux -S "$socket" capture-pane -p; }
# The last status line on the screen, and the line under it.
status_line() { screen | grep '^ord ' | tail -1; }
meter_line() { screen | grep -A1 '^ord ' | tail -1; }
keys() { tmux -S "$socket" send-keys "$@"; }
# Waits up to 10 s for the status line to match the pattern $1.
await_status() {
  for _ in $(seq 200); do status_line | grep -Eq "$1" && return; sleep 0.05; done
  fail "waited for '$1': $(status_line)"
}
# The time shown, in tenths of a second.
shown_time() { status_line | sed -E 's|.* ([0-9]+):([0-9]+)\.([0-9])/.*|\1 \2 \3|' | awk '{print ($1 * 60 + $2) * 10 + $3}'; }
# Waits for the run to end; checks its status and that the terminal is back.
ended() {
  local name=$1 status=$2
  for _ in $(seq 200); do [ -s "$work/$name.status" ] && break; sleep 0.05; done
  [ -s "$work/$name.status" ] || fail "$name: still playing: $(screen)"
  [ "$(cat "$work/$name.status")" = "$status" ] || fail "$name: exit status $(cat "$work/$name.status"), not $status"
  for _ in $(seq 40); do [ -s "$work/$name.after" ] && break; sleep 0.05; done
  cmp -s "$work/$name.before" "$work/$name.after" || fail "$name: the terminal was not put back"
}

# The line fits 80 columns and shows order, pattern, row, time and length,
# speed, BPM, volume; under it a meter for each of the song's 8 channels.
start show
screen | sed -n 3p | grep -Eq '^ord [0-9]+/5 pat [0-9]+ row [0-9]+/[0-9]+ [0-9]+:[0-9]{2}\.[0-9]/0:36\.7 spd 6 bpm 125 vol 100%$' \
  || fail "status line: $(screen)"
meter_line | grep -Eq '^([#.]{4} ){7}[#.]{4}$' || fail "meters: $(meter_line)"
screen | awk 'length > 80 {exit 1}' || fail "a line is wider than 80 columns"
# A number key mutes its channel, shown in the meters and the status line.
keys 2
await_status ' mute 2$'
meter_line | grep -Eq '^[#.]{4} mute [#.]{4} ' || fail "muted meters: $(meter_line)"
keys 2
await_status ' vol 100%$'
keys q
ended show 0

# In 40 columns the status line and the meters fit without wrapping: the
# screen holds one of each, each narrower than 40 columns.
columns=40 start narrow
sleep 1
[ "$(screen | grep -c '^ord ')" = 1 ] || fail "40 columns: $(screen)"
screen | awk 'length >= 40 {exit 1}' || fail "a line fills 40 columns: $(screen)"
status_line | grep -Eq '^ord [0-9]/5 row [0-9]+/[0-9]+ [0-9:.]+/0:36\.7' || fail "40 columns: $(status_line)"
meter_line | grep -Eq '^([#.]{4} ){7}[#.]{4}$' || fail "40-column meters: $(meter_line)"
keys q
ended narrow 0

# --quiet: the status line alone.
start quiet "$song" --quiet
sleep 0.5
[ -z "$(meter_line | grep -v '^ord ')" ] || fail "--quiet drew: $(meter_line)"
keys q
ended quiet 0

# Pause: the time stands while paused and moves on after.
start pause
await_status ' 0:00\.[1-9]/'
keys Space
await_status ' paused$'
paused_at=$(shown_time)
sleep 1
[ "$(shown_time)" = "$paused_at" ] || fail "the time moved while paused: $paused_at, then $(shown_time)"
keys Space
await_status '%$'
for _ in $(seq 200); do (( $(shown_time) > paused_at )) && break; sleep 0.05; done
(( $(shown_time) > paused_at )) || fail "the time stood after resuming: $(status_line)"
keys Enter
ended pause 0

# Seek: order 1 is heard from one of its first rows, the time moved to where
# the order begins; the left arrow goes back to order 0.
start seek
keys Right
await_status '^ord 1/5 '
status_line | grep -Eq '^ord 1/5 pat 1 row [0-9]/64 0:0[56]\.' || fail "next order: $(status_line)"
keys Left
await_status '^ord 0/5 '
status_line | grep -Eq '^ord 0/5 pat 0 row [0-9]/32 0:0[01]\.' || fail "previous order: $(status_line)"
keys C-c
ended seek 130

# Presses add up, each from the order asked for last: three at once go
# three orders on. Paused, a seek shows its time, order and row at once.
start presses
keys Right Right Right
await_status '^ord 3/5 '
keys Space
await_status ' paused$'
before=$(shown_time)
keys , ,
await_status ' paused$'
(( $(shown_time) == before - 200 )) || fail "paused seek: $before, then $(status_line)"
# Order 3 starts at 0:21.1; 20 s before it is row 9 of order 0.
status_line | grep -Eq '^ord 0/5 pat 0 row 9/32 ' || fail "paused seek's order and row: $(status_line)"
keys q
ended presses 0

# n and p: the next and the previous song, each announced as it starts.
start songs "$song" "$song" "$song"
keys n
for _ in $(seq 200); do screen | grep -q '^Playing 2/3 ' && break; sleep 0.05; done
screen | grep -q '^Playing 2/3 ' || fail "n: $(screen)"
keys p
for _ in $(seq 200); do [ "$(screen | grep '^Playing' | tail -1 | cut -c1-12)" = "Playing 1/3 " ] && break; sleep 0.05; done
[ "$(screen | grep '^Playing' | tail -1 | cut -c1-12)" = "Playing 1/3 " ] || fail "p: $(screen)"
keys q
ended songs 0

# Volume: two steps down show 90%, and the device then gets the render at
# 90% of its level, each sample within rounding.
start volume
keys - -
await_status 'vol 90%$'
sleep 3
keys 'C-\'
ended volume 131
python3 - "$work/volume.raw" "$work/render.raw" <<'PY' || fail "the level is not 90%"
import array, sys
played, rendered = (array.array('h', open(f, 'rb').read()) for f in sys.argv[1:])
start = next(i for i, v in enumerate(played) if v) - next(i for i, v in enumerate(rendered) if v)
level = round(90 * 0xFFFF / 100) / 0xFFFF
# The last second before the stop, clear of the change.
end = len(played) - 2 * 4410
while end > 0 and played[end - 1] == 0: end -= 1
window = range(end - 2 * 44100, end - 2 * 4410)
assert all(abs(played[i] - rendered[i - start] * level) <= 1 for i in window)
assert sum(abs(rendered[i - start]) for i in window) > 1000000
PY

# Signals from outside: SIGHUP and SIGTERM end it as a shell reports a kill.
start hangup
kill -HUP "$(cat "$work/hangup.pid")"
ended hangup 129
start term
kill -TERM "$(cat "$work/term.pid")"
ended term 143
echo "zimla play keys: ok"
