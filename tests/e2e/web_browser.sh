#!/bin/bash
# The web page (scripts/web) in headless Chromium, through the npm package it
# uses as any site would (build-web/package/): 10 s of the demo song and of
# a real song, rendered in the page by the package's players, song after
# song in one instance and two players at once, equal the native `zimla
# render` byte for byte in both modes at 44,100 and 48,000 Hz; the package's
# audio nodes, two at once in an OfflineAudioContext at each rate, deliver
# the native floats; the node's controls over its port (pause, play, seeks,
# mute, a queued jump, repeats), applied at frames where the context is
# suspended, give the frames and the states of a player given them on the
# page's thread, and a pass's end is told at its frame; the demo button
# starts the sound (the time to the first sound is reported, not judged),
# and the pause button holds the position; files that are not songs, empty
# or too large give a one-line message (the module's reason for a file it
# refuses) and the next song plays. A screenshot of the page goes to
# BUILD_DIR/artefacts/web-page.png.
# Usage: web_browser.sh BUILD_DIR (the web build is build-web/ beside this
# repository's other builds, or $ZIMLA_WEB_BUILD).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
beside_build "$1" "${ZIMLA_WEB_BUILD:-}" build-web package/zimla.wasm "scripts/web --build-only" node chromium
webbuild=$other
real=/usr/share/games/flobopuyo/sfx/flobopuyo_game1.xm
[ -f "$real" ] || skip "flobopuyo's songs are not installed"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The native renders the page must equal: 10 s of each song in each mode at
# each rate, as 16-bit samples and as floats.
for rate in 44100 48000; do
  for mode in compact full; do
    for format in raw f32.raw; do
      flags=(--rate $rate --seconds 10)
      flags+=(--$mode)
      [ $format = f32.raw ] && flags+=(--float)
      "$build/zimla" render "$webbuild/demo.xm" "${flags[@]}" -o "$work/demo.$mode.$rate.$format" 2>/dev/null
      "$build/zimla" render "$real" "${flags[@]}" -o "$work/real.$mode.$rate.$format" 2>/dev/null
    done
  done
done
mkdir -p "$build/artefacts"
node "$root/tests/e2e/web_browser.mjs" "$webbuild" "$real" "$work" "$build/artefacts/web-page.png"
