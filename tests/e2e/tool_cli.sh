#!/bin/bash
# The zimla command as a person meets it: help and version, one-line errors
# for every bad input, WAV and raw output of the right size, a render that
# repeats itself exactly, playback on SDL's disk driver that stops on q and
# on SIGTERM, and the Debian games' XM songs when they are installed.
# $1: the build directory.
set -uo pipefail
build=$(cd "$1" && pwd)
zimla=$build/zimla
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
BLOCK=3536  # bytes in a block of 884 stereo 16-bit frames

"$zimla" --help >help.txt && grep -q '^  render' help.txt || fail "--help"
[[ $("$zimla" --version) == "zimla 0.1.0" ]] || fail "--version"
for command in render play info; do
  "$zimla" $command --help >help.txt && grep -q "^Usage: zimla $command" help.txt || fail "$command --help"
done
"$zimla" play --help | grep -q "^Keys, on a terminal:" || fail "play --help names no keys"

# Each bad input: exit status as given, exactly one line on standard error.
mkdir folder
head -c 3000 /dev/urandom >garbage.xm
: >empty.xm
{ printf 'Extended Module: '; head -c 500 /dev/urandom; } >exte.xm
expect_error() {
  local status=$1; shift
  "$zimla" "$@" >/dev/null 2>err.txt
  local got=$?
  [[ $got == "$status" ]] || fail "zimla $* exited $got, not $status"
  [[ $(wc -l <err.txt) == 1 ]] || fail "zimla $* said: $(cat err.txt)"
}
expect_error 1 info missing.xm
expect_error 1 info folder
expect_error 1 info /proc/self/mem
expect_error 1 info garbage.xm
expect_error 1 info empty.xm
expect_error 1 render missing.xm -o out.wav
expect_error 1 play garbage.xm
expect_error 2 render --bogus -o out.wav
expect_error 2 render -o out.mp3
expect_error 2 render -o out.wav --seconds abc
expect_error 2 render -o out.wav --seconds -1
expect_error 2 render -o out.wav --blocks 2.5
expect_error 2 render -o out.wav --seconds 1 --blocks 2
expect_error 2 render -o out.wav --loops 1.5
expect_error 2 render -o out.wav --loops 2 --seconds 1
expect_error 2 render -o out.wav --fade 0
expect_error 2 render -o out.wav --gain loud
expect_error 2 render
expect_error 2 render -o
expect_error 2 info a.xm b.xm
expect_error 2 render -o a.raw -o b.raw
expect_error 1 missing.xm
expect_error 2 play --at soon
expect_error 2 play --at 1 --start 2
expect_error 2 play --start 1:x
expect_error 2 play --seed -1
expect_error 1 play --start 200 "$build/demo.xm"
"$zimla" info >info.txt && grep -q '^Song: ' info.txt || fail "info without a song shows the built-in one"
"$zimla" render -o /dev/null --blocks 2 2>/dev/null || fail "render to /dev/null"
expect_error 2 frobnicate
expect_error 2
[[ -e out.wav ]] && fail "a failed render left out.wav"
# A song that starts like an XM file but is noise loads or is refused cleanly.
"$zimla" info exte.xm >/dev/null 2>err.txt
status=$?
[[ $status == 0 || ( $status == 1 && $(wc -l <err.txt) == 1 ) ]] || fail "info exte.xm: $status $(cat err.txt)"

# Reading stops where the song ends: /dev/zero is refused after its first
# bytes, and a song followed by endless zeros on standard input reads as the
# song alone; neither costs more than 64 MB.
python3 - "$zimla" "$build/demo.xm" <<'PY' || fail "reading is not bounded"
import os, subprocess, sys
zimla, song = sys.argv[1:]
def run(args, stdin):
    child = subprocess.Popen([zimla] + args, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    error = child.stderr.read().decode()
    assert usage.ru_maxrss < 64 * 1024, (args, usage.ru_maxrss)
    return os.waitstatus_to_exitcode(status), error
assert run(['info', '/dev/zero'], subprocess.DEVNULL) == (1, 'zimla: /dev/zero: not an XM module\n')
endless = subprocess.Popen(['sh', '-c', 'cat "$0" /dev/zero', song], stdout=subprocess.PIPE)
status, error = run(['info', '-'], endless.stdout)
endless.kill()
assert status == 0 and error == '', (status, error)
PY

# A song to embed that does not exist stops the configuration with its name.
source_dir=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
if cmake -S "$source_dir" -B "$work/configure" -DZIMLA_TESTS=OFF -DZIMLA_SONG="$work/missing.xm" >cmake.txt 2>&1; then
  fail "configured with a missing ZIMLA_SONG"
fi
grep -q "ZIMLA_SONG: no such song file: $work/missing.xm" cmake.txt || fail "configure said: $(tail -5 cmake.txt)"

# WAV: the canonical 44-byte header, then exactly N blocks.
"$zimla" render -o seven.wav --blocks 7 || fail "render --blocks 7"
"$zimla" render -o seven.raw --blocks 7 || fail "render raw"
[[ $(stat -c %s seven.raw) == $((7 * BLOCK)) ]] || fail "raw size $(stat -c %s seven.raw)"
[[ $(stat -c %s seven.wav) == $((44 + 7 * BLOCK)) ]] || fail "wav size"
expected=$(printf 'RIFF%08xWAVEfmt 10000000010002004
4ac44ac10b00040010006461746100000000' 0 | tr -d '\n')
header=$(od -An -tx1 -N44 seven.wav | tr -d ' \n')
riff=$(printf '%08x' $((36 + 7 * BLOCK)) | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/')
data=$(printf '%08x' $((7 * BLOCK)) | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/')
[[ $header == "52494646${riff}57415645666d74201000000001000200"44ac0000"10b10200"04001000"64617461${data}" ]] \
  || fail "wav header $header"
cmp -s <(tail -c +45 seven.wav) seven.raw || fail "wav data differs from raw"
"$zimla" render -o one.raw --seconds 1 && [[ $(stat -c %s one.raw) == $((50 * BLOCK)) ]] || fail "--seconds 1"
"$zimla" render -o - --blocks 7 | cmp -s - seven.raw || fail "render to standard output"

# Determinism: one pass of the embedded song is the prefix of a longer render.
"$zimla" render -o pass.raw 2>err.txt || fail "default render"
[[ $(wc -l <err.txt) == 1 ]] && grep -Eq '^zimla: pass.raw: [0-9]+:[0-9.]+ written; ' err.txt \
  || fail "a render's report: $(cat err.txt)"
passBlocks=$(($(stat -c %s pass.raw) / BLOCK))
(( passBlocks > 0 && passBlocks <= 2994 )) || fail "pass of $passBlocks blocks"
"$zimla" render -o longer.raw --blocks $((passBlocks + 50)) || fail "longer render"
cmp -s -n $(stat -c %s pass.raw) pass.raw longer.raw || fail "the render does not repeat itself"

# Playback on the disk driver: what the device got is the render, after the
# silence SDL plays before the ring is handed over; q and SIGTERM stop it.
xm="$build/demo.xm"
(sleep 2; echo q) | SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=disk.raw within 20 "$zimla" play "$xm" >/dev/null \
  || fail "play stopped by q"
# The input stays open, from a pipe of the script's own that it closes once
# the player has ended (the wait is for the player alone).
mkfifo input
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=disk2.raw timeout 20 "$zimla" play "$xm" <input >/dev/null &
player=$!
exec 3>input
sleep 1.5
kill -TERM $player
wait $player; status=$?
exec 3>&-
if [[ $status == 124 ]]; then fail "play went on after SIGTERM until its limit of 20 s"
elif [[ $status != 143 ]]; then fail "play stopped by SIGTERM exited $status, not 143"
fi
python3 - disk.raw pass.raw <<'PY' || fail "played bytes differ from the render"
import sys
played, rendered = (open(f, 'rb').read() for f in sys.argv[1:])
offset = next(i for i, b in enumerate(played) if b) - next(i for i, b in enumerate(rendered) if b)
n = min(len(played) - offset, len(rendered))
assert offset >= 0 and n > 100000 and played[offset:offset + n] == rendered[:n]
PY

# Input that never ends and holds no keys (/dev/zero) is waited on, not read
# as fast as it comes: the last 3.7 s of the song cost a small part of that
# in CPU time (it was all of it).
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=disk3.raw python3 - "$zimla" "$xm" <<'PY' || fail "play spins on endless input"
import os, subprocess, sys, time
zimla, song = sys.argv[1:]
start = time.monotonic()
child = subprocess.Popen([zimla, 'play', song, '--loops', '1', '--at', '33'], stdin=open('/dev/zero', 'rb'),
                         stdout=subprocess.DEVNULL)
_, status, usage = os.wait4(child.pid, 0)
wall, cpu = time.monotonic() - start, usage.ru_utime + usage.ru_stime
assert status == 0 and wall > 3, (status, wall)
assert cpu < wall / 4, (cpu, wall)
PY

# Without an audio output, play fails with the reason the demo gives.
SDL_AUDIODRIVER=no-such-driver "$zimla" play "$xm" </dev/null >/dev/null 2>play.err && fail "play without audio succeeded"
env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=no-such-driver "$build/zimla-demo" </dev/null >/dev/null 2>demo.err
reason=$(sed -n 's/^zimla: no audio output (\(.*\)); playing in silence$/\1/p' demo.err)
[[ -n $reason && $(cat play.err) == "zimla: no audio output ($reason)" ]] \
  || fail "no-audio messages: play '$(cat play.err)', demo '$(cat demo.err)'"

# Real songs: 30 seconds each, not silent, and info lists what is not played.
songs=$(find /usr/share/games -iname '*.xm' 2>/dev/null | sort)
[[ -z $songs ]] && echo "no Debian game songs installed; their checks are skipped"
for song in $songs; do
  "$zimla" render "$song" -o real.raw --seconds 30 || { fail "render $song"; continue; }
  [[ $(stat -c %s real.raw) == $((1497 * BLOCK)) ]] || fail "$song: 30 s are $(stat -c %s real.raw) bytes"
  cmp -s -n $((1497 * BLOCK)) real.raw /dev/zero && fail "$song renders silence"
  "$zimla" info "$song" >info.txt || fail "info $song"
  grep -Eq '^(Not played as written|The player plays everything)' info.txt || fail "info $song: no table"
done
if [[ -n $songs ]]; then
  for song in $songs; do "$zimla" info --compact "$song"; done >all-info.txt
  grep -q '^effect ' all-info.txt || fail "no real song lists an ignored effect"
fi

(( failures == 0 )) && echo "zimla command: ok"
exit $((failures > 0))
