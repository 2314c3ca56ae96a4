#!/bin/bash
# The full mode on the XM test cases beside the repository, whose other side
# is a recording of Fasttracker 2: every case the full mode is known to play
# must pass the cases' own scoring.
# $1: the build directory.
set -uo pipefail
build=$(cd "$1" && pwd)
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
cases=$(cd "$build/../.." && pwd)/shared/xm-cases
[ -x "$cases/score" ] || skip "no XM test cases at $cases"
output=$("$cases/score" "$build/zimla" -- --full 2>/dev/null)
echo "$output"
failures=0
while read -r name expected score verdict; do
  [ "$verdict" = FAIL ] || continue
  echo "FAIL: $name ($expected, $score)"
  failures=$((failures + 1))
done <<<"$output"
[ "$failures" -eq 0 ]
