#!/bin/bash
# The web page (scripts/web) in headless Chromium: 10 s of the demo song and
# of a real song, rendered in the page through the WebAssembly module's player
# handles the worklet uses, song after song in one instance and two players
# at once, equal the native `zimla render` byte for byte in both modes at
# 44,100 and 48,000 Hz; the worklet itself, two nodes at once in an
# OfflineAudioContext at each rate, delivers the same samples; the demo button starts the sound (the time to the first sound
# is reported, not judged); files that are not songs, empty or too large give
# a one-line message (the module's reason for a file it refuses) and the next
# song plays. A screenshot of the page goes to
# BUILD_DIR/artefacts/web-page.png.
# Usage: web_browser.sh BUILD_DIR (the web build is build-web/ beside this
# repository's other builds, or $ZIMLA_WEB_BUILD).
set -euo pipefail
build=$(cd "$1" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
webbuild=${ZIMLA_WEB_BUILD:-$root/build-web}

lib=$(cd "$(dirname "${BASH_SOURCE[0]}")/lib" && pwd)
source "$lib/common.sh"
# CI installs everything and builds the page, so there a missing piece is a
# failure, not a reason to skip.
skip() {
  [ "${CI:-}" != true ] || fail "$1"
  echo "SKIP: $1"
  exit 0
}
require_tools node chromium
[ -f "$webbuild/zimla.wasm" ] || skip "no web build in $webbuild (scripts/web --build-only makes it)"
[ -x "$build/zimla" ] || skip "no zimla command in $build"
real=/usr/share/games/flobopuyo/sfx/flobopuyo_game1.xm
[ -f "$real" ] || skip "flobopuyo's songs are not installed"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The native renders the page must equal: 10 s of each song in each mode at
# each rate.
for rate in 44100 48000; do
  for mode in compact full; do
    flag=
    [ "$mode" = full ] && flag=--full
    "$build/zimla" render "$webbuild/demo.xm" $flag --rate $rate --seconds 10 -o "$work/demo.$mode.$rate.raw"
    "$build/zimla" render "$real" $flag --rate $rate --seconds 10 -o "$work/real.$mode.$rate.raw"
  done
done
mkdir -p "$build/artefacts"
node "$root/tests/e2e/web_browser.mjs" "$webbuild" "$real" "$work" "$build/artefacts/web-page.png"
