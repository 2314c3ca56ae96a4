#!/bin/bash
# The smallest demo (built with -DZIMLA_SMALL_DEMO=ON: scripts/test makes it
# in build-small-demo/ beside this repository's other builds, or it is
# $ZIMLA_SMALL_DEMO_BUILD) is at most 64 KB as built, stripped, and plays
# what this build's zimla renders of the same song, byte for byte.
# Usage: small_demo.sh BUILD_DIR
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
beside_build "$1" "${ZIMLA_SMALL_DEMO_BUILD:-}" build-small-demo zimla-demo "cmake -DZIMLA_SMALL_DEMO=ON"

LIMIT=65536
size=$(stat -c %s "$other/zimla-demo")
[ "$size" -le "$LIMIT" ] || fail "the small demo is $size bytes, more than $LIMIT"
echo "the small demo: $size bytes"
bash "$lib/../live_equals_offline.sh" "$build" "$other/zimla-demo"
