#!/bin/bash
# The npm package the web build packs (scripts/web --build-only), as a
# project gets it: its tarball holds the package's files, the project's
# version and no dependencies, and installs offline into a fresh project.
# There, in Node, the installed package renders what the native `zimla
# render` does, byte for byte, and its controls do what they say
# (npm_package.mjs); the README's Node example writes the native frames
# from where it seeks, and its page example plays in headless Chromium
# (npm_package_page.mjs); a program on both entries type-checks against the
# package's declarations with Debian's TypeScript (npm_package_types.mts).
# Usage: npm_package.sh BUILD_DIR (the web build is build-web/ beside this
# repository's other builds, or $ZIMLA_WEB_BUILD).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"
beside_build "$1" "${ZIMLA_WEB_BUILD:-}" build-web package/package.json "scripts/web --build-only" node npm tsc chromium
webbuild=$other here=$root/tests/e2e
real=/usr/share/games/flobopuyo/sfx/flobopuyo_game1.xm
[ -f "$real" ] || skip "flobopuyo's songs are not installed"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- The tarball.
version=$(sed -nE 's/^project\(zimla VERSION ([0-9.]+) .*/\1/p' "$root/CMakeLists.txt")
tarball=$webbuild/zimla-$version.tgz
[ -f "$tarball" ] || fail "no $tarball for the project's version $version"
tar -tzf "$tarball" | sed 's|^package/||' | sort >"$work/files"
for file in package.json node.js browser.js zimla.js worklet.js zimla.wasm node.d.ts browser.d.ts types.d.ts; do
  grep -qx "$file" "$work/files" || fail "the tarball has no $file: $(tr '\n' ' ' <"$work/files")"
done
tar -xzOf "$tarball" package/package.json >"$work/package.json"
node -e '
  const p = JSON.parse(require("fs").readFileSync(process.argv[1]));
  const problems = [p.name !== "zimla" && `name ${p.name}`, p.version !== process.argv[2] && `version ${p.version}`,
    p.type !== "module" && `type ${p.type}`, (p.dependencies || p.peerDependencies) && "dependencies"].filter(Boolean);
  if (problems.length) { console.error(`FAIL: package.json: ${problems.join(", ")}`); process.exit(1); }' "$work/package.json" "$version"
echo "ok: $(basename "$tarball"), $(stat -c %s "$tarball") bytes: $(tr '\n' ' ' <"$work/files")"

# ---- A fresh project that installs it, offline, with a cache of its own.
project=$work/project
mkdir "$project"
echo '{ "name": "zimla-user", "private": true, "type": "module" }' >"$project/package.json"
(cd "$project" && npm install --offline --no-audit --no-fund --cache "$work/npm-cache" "$tarball" >"$work/npm.log" 2>&1) ||
  fail "npm install: $(tail -n 5 "$work/npm.log")"
installed=$(cd "$project/node_modules" && ls)
[ "$installed" = zimla ] || fail "the project installed $installed"

# ---- The native renders the package must equal.
render() { "$build/zimla" render "$@" 2>/dev/null; }
for rate in 44100 48000; do
  for mode in compact full; do
    flags=(--rate $rate --seconds 10)
    flags+=(--$mode)
    render "$webbuild/demo.xm" "${flags[@]}" -o "$work/demo.$mode.$rate.raw"
    render "$real" "${flags[@]}" -o "$work/real.$mode.$rate.raw"
    [ $rate = 48000 ] && render "$webbuild/demo.xm" "${flags[@]}" --float -o "$work/demo.$mode.$rate.f32.raw"
  done
done
for loops in 1 2; do render "$webbuild/demo.xm" --full --loops $loops -o "$work/demo.full.44100.loops$loops.raw"; done
render "$webbuild/demo.xm" --blocks 50 --separation 50 --interpolation sinc -o "$work/demo.sinc.raw"
info() { "$build/zimla" info "$webbuild/demo.xm" | sed -nE "s/^$1: +([0-9]+).*/\1/p"; }

cp "$here/npm_package.mjs" "$project/"
(cd "$project" && node npm_package.mjs "$work" "$webbuild/demo.xm" "$real" "$(info Channels)" "$(info Speed)" "$(info BPM)")

# ---- The README's examples, as they stand there.
readme_example() {
  awk -v start="$1" 'index($0, start) == 1 { found = 1 } found && /^```js$/ { inside = 1; next }
    inside && /^```$/ { exit } inside' "$root/README.md"
}
cp "$webbuild/demo.xm" "$project/song.xm"
readme_example 'In Node,' >"$project/example.mjs"
(cd "$project" && node example.mjs) >"$work/example.out"
[ "$(cat "$work/example.out")" = "zimla demo song: 36.7 s" ] || fail "the Node example says: $(cat "$work/example.out")"
render "$webbuild/demo.xm" --full --rate 48000 --seconds 15 -o "$work/demo.15s.raw"
tail -c +$((10 * 48000 * 4 + 1)) "$work/demo.15s.raw" | head -c $((5 * 48000 * 4)) >"$work/from10s.raw"
cmp -s "$project/song.raw" "$work/from10s.raw" || fail "the Node example's frames are not the native ones from 0:10"
echo "ok: the README's Node example: $(cat "$work/example.out"), and 5 s from 0:10 equal to native"

readme_example 'In a page' >"$project/example.js"
cat >"$project/index.html" <<'HTML'
<!DOCTYPE html>
<script type="importmap">{ "imports": { "zimla": "./node_modules/zimla/browser.js" } }</script>
<button>Play</button>
<script type="module" src="example.js"></script>
HTML
node "$here/npm_package_page.mjs" "$project"

# ---- The declarations.
cp "$here/npm_package_types.mts" "$project/check.mts"
(cd "$project" && tsc --noEmit --strict --target es2022 --module node16 --lib es2022,dom check.mts) >"$work/tsc.log" 2>&1 ||
  fail "the declarations: $(head -n 20 "$work/tsc.log")"
echo "ok: a program on both entries type-checks against the declarations, and its wrong lines do not"
