# What the end-to-end scripts share. A script sources this after `set -euo
# pipefail` and makes its scratch folder $work before it calls anything that
# writes there. It may define fail or skip again after sourcing.

fail() { echo "FAIL: $*" >&2; exit 1; }
# 77: the status ctest counts as skipped (SKIP_RETURN_CODE in tests/CMakeLists.txt).
skip() { echo "SKIP: $1"; exit 77; }
# For scripts whose pieces CI always installs and builds: there a missing
# piece is a failure, not a reason to skip.
missing_fails_in_ci() {
  [ "${CI:-}" = true ] || return 0
  skip() { fail "$1"; }
}
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Runs a command for at most $1 seconds, as timeout does (KILL 10 s after
# the TERM), with the same status; past the limit it says so, naming the
# command and the limit, on the command's standard error, which the caller
# shows with its failure.
within() {
  local limit=$1 rc=0
  shift
  timeout -k 10 "$limit" "$@" || rc=$?
  [ "$rc" -ne 124 ] || echo "timed out after $limit s: $*" >&2
  return "$rc"
}

# Skips the script unless every named program is installed.
require_tools() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
  done
}

# The start of a script that sets this build beside another one, which CI
# always makes: build is BUILD_DIR ($1), root the repository, lib this
# folder, and other the build named by $2 (an environment variable's value)
# or else $root/$3. Skips (fails in CI) unless the tools $6... are installed,
# other holds $4 (which $5 makes) and build has the zimla command.
beside_build() {
  build=$(cd "$1" && pwd)
  lib=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  root=$(cd "$lib/../../.." && pwd)
  other=${2:-$root/$3}
  local file=$4 maker=$5
  shift 5
  missing_fails_in_ci
  require_tools "$@"
  [ -e "$other/$file" ] || skip "no build in $other ($maker makes it)"
  [ -x "$build/zimla" ] || skip "no zimla command in $build"
}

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

# Keeps LeakSanitizer quiet about what the library $1 loses on its own.
suppress_leaks() {
  printf 'leak:%s\n' "$1" >"$work/lsan.supp"
  export LSAN_OPTIONS="suppressions=$work/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
}

# Starts Xvfb with the extra options given, as $xvfb, and makes it the display.
start_xvfb() {
  # -noreset: a server that resets when its last client leaves refuses the
  # next program that connects during the reset.
  Xvfb -displayfd 3 -nolisten tcp -noreset "$@" 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb=$!
  # Up to 30 s while the server lives: on a machine busy with builds and other
  # X servers a start took more than the 5 s this waited once, and a server
  # that cannot start ends at once, which the wait tells apart.
  for _ in $(seq 600); do [ -s "$work/display" ] && break; kill -0 "$xvfb" 2>/dev/null || break; sleep 0.05; done
  [ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=:$(cat "$work/display")
  unset WAYLAND_DISPLAY
}

# The id of the demo's box on the display, empty while there is none.
box_window() { xwininfo -root -tree 2>/dev/null | awk '/"\.:Visual Basic:\."/ {print $1; exit}'; }

# Starts a private PulseAudio server with a null sink, as $server, and a
# recorder of the sink's monitor into $work/recorded.raw, as $recorder.
# Everything the server and its clients keep lives in $work: its socket, its
# cookie, its state. No client may start a server of its own.
start_recorded_sound_server() {
  mkdir -m 700 "$work/run"
  export XDG_RUNTIME_DIR=$work/run
  printf 'autospawn = no\n' >"$work/client.conf"
  export PULSE_CLIENTCONFIG=$work/client.conf
  pulseaudio --daemonize=no --exit-idle-time=-1 -n \
    --load="module-null-sink sink_name=nullsink rate=44100 format=s16le channels=2" \
    --load=module-native-protocol-unix --log-target=stderr 2>"$work/pulse.log" &
  server=$!
  for _ in $(seq 100); do timeout 2 pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  timeout 2 pactl info >/dev/null 2>&1 || fail "the sound server did not start: $(tail -n 5 "$work/pulse.log")"
  # A low-latency recorder and a pause keep a fresh null sink from stalling a
  # new stream.
  parec -d nullsink.monitor --format=s16le --rate=44100 --channels=2 --raw --latency-msec=10 \
    >"$work/recorded.raw" 2>"$work/parec.err" &
  recorder=$!
  sleep 2.5
  kill -0 "$recorder" 2>/dev/null || fail "parec stopped: $(cat "$work/parec.err")"
}
