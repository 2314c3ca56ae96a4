// The Node half of npm_package.sh, run from a project that installed the
// package's tarball, so that `zimla` is the installed package.
// Usage: node npm_package.mjs NATIVE_DIR DEMO_SONG REAL_SONG CHANNELS SPEED BPM
// NATIVE_DIR holds the native renders {demo,real}.{compact,full}.{44100,48000}.raw
// (10 s), demo.{compact,full}.48000.f32.raw (10 s) and demo.full.44100.loops{1,2}.raw;
// CHANNELS, SPEED and BPM are the demo song's, from `zimla info`.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Player } from 'zimla';

const [native, demoSong, realSong, channels, speed, bpm] = process.argv.slice(2);
const songs = { demo: readFileSync(demoSong), real: readFileSync(realSong) };
const nativeOf = (name) => readFileSync(join(native, name));

const fail = (text) => {
  throw new Error(text);
};
const bytesOf = (samples) => Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength);
// `got` (samples) equals the native bytes `expected`, or a part of them.
function same(what, got, expected) {
  const bytes = bytesOf(got);
  if (bytes.length !== expected.length) fail(`${what}: ${bytes.length} bytes, expected ${expected.length}`);
  const at = bytes.findIndex((byte, i) => byte !== expected[i]);
  if (at >= 0) fail(`${what}: differs first at byte ${at}`);
  console.log(`ok: ${what}, ${bytes.length} bytes equal`);
}

// ---- Renders equal native, in both formats, however the calls are split.
for (const rate of [44100, 48000])
  for (const [song, image] of Object.entries(songs))
    for (const mode of ['compact', 'full']) {
      const expected = nativeOf(`${song}.${mode}.${rate}.raw`);
      const player = await Player.open(image, { mode, rate, repeats: -1 });
      same(`${song} song, ${mode}, ${rate} Hz`, player.render(expected.length / 4), expected);
      player.close();
    }
for (const mode of ['compact', 'full']) {
  const expected = nativeOf(`demo.${mode}.48000.f32.raw`);
  const player = await Player.open(songs.demo, { mode, rate: 48000, repeats: -1 });
  const frames = expected.length / 8;
  // Calls of every kind of length: one frame, less than the module's most,
  // more than it, and the rest.
  const parts = [1, 1000, 10000];
  parts.push(frames - parts.reduce((a, b) => a + b));
  const got = new Float32Array(frames * 2);
  let done = 0;
  for (const part of parts) {
    got.set(player.renderFloat(part), done * 2);
    done += part;
  }
  same(`demo song, ${mode}, 48000 Hz, floats in calls of ${parts.join(', ')} frames`, got, expected);
  player.close();
}

// ---- A pass's length, the end of the last pass, and passes changed while
// playing. The native renders are whole blocks, so they run on past a
// pass's end into the next pass by less than a block.
{
  const BLOCK_FRAMES = 884;
  const once = nativeOf('demo.full.44100.loops1.raw');
  const twice = nativeOf('demo.full.44100.loops2.raw');
  const endsIn = (frames, native) => frames <= native.length / 4 && frames > native.length / 4 - BLOCK_FRAMES;
  // The defaults: the full mode, 44,100 Hz, one pass.
  const player = await Player.open(songs.demo);
  if (player.name !== 'zimla demo song') fail(`the song's name is "${player.name}"`);
  const pass = player.render(twice.length / 4);
  if (pass.length / 2 !== Math.round(player.duration * 44100) || !endsIn(pass.length / 2, once))
    fail(`the pass lasts ${player.duration} s, ${pass.length / 2} frames rendered, native ${once.length / 4}`);
  same('demo song, one pass by default', pass, once.subarray(0, pass.length * 2));
  if (player.render(100).length !== 0) fail('after the last pass the player renders on');
  player.setRepeats(-1);
  if (player.render(100).length !== 200) fail('after setRepeats(-1) an ended player does not play on');
  player.close();

  const more = await Player.open(songs.demo);
  const start = more.render(10 * 44100);
  more.setRepeats(1);
  const rest = more.render(twice.length / 4);
  const both = new Int16Array(start.length + rest.length);
  both.set(start);
  both.set(rest, start.length);
  if (!endsIn(both.length / 2, twice)) fail(`two passes end at frame ${both.length / 2}, native ${twice.length / 4}`);
  same('demo song, two passes after setRepeats(1) during the first', both, twice.subarray(0, both.length * 2));
  more.close();
  console.log(`ok: one pass lasts ${player.duration.toFixed(3)} s, as rendered; none after it unless asked`);
}

// ---- The sound options: as the native render gives them; refused out of range.
{
  const expected = nativeOf('demo.sinc.raw');
  const player = await Player.open(songs.demo, { separation: 50, interpolation: 'sinc' });
  same('demo song, sinc at 50% separation', player.render(expected.length / 4), expected);
  if (player.setSeparation(201) || player.setInterpolation('nearest')) fail('a sound option out of range is taken');
  player.close();
  for (const settings of [{ separation: -1 }, { interpolation: 'nearest' }]) {
    let refused = false;
    try {
      (await Player.open(songs.demo, settings)).close();
    } catch {
      refused = true;
    }
    if (!refused) fail(`${JSON.stringify(settings)} opens a player`);
  }
  console.log('ok: the sound options render as natively and refuse what is out of range');
}

// ---- Seeks: exactly the continuous stream from there.
{
  const rate = 44100;
  const stream = nativeOf(`real.full.${rate}.raw`);
  const player = await Player.open(songs.real, { rate, repeats: -1 });
  const from = (seconds, frames) => stream.subarray(Math.round(seconds * rate) * 4, (Math.round(seconds * rate) + frames) * 4);
  player.render(2 * rate);
  for (const seconds of [6.25, 1.5, 3.000011]) {
    if (!player.seek({ seconds })) fail(`the seek to ${seconds} s failed`);
    same(`real song, the seek to ${seconds} s`, player.render(rate), from(seconds, rate));
  }
  if (player.seek({ seconds: -1 })) fail('a seek to -1 s succeeded');
  same('real song, after a refused seek the stream goes on', player.render(1000), from(4.000011, 1000));

  if (!player.seek({ order: 2 })) fail('the seek to order 2 failed');
  player.render(1);
  const { order, row } = player.state();
  if (order !== 2 || row !== 0) fail(`after the seek to order 2, row 0 the state is at order ${order}, row ${row}`);
  if (!player.seek({ order: 1, row: 5 }) || (player.render(1), player.position().row) !== 5) fail('the seek to order 1, row 5 failed');
  for (const place of [{ order: 12 }, { order: -1 }, { order: 0, row: 256 }])
    if (player.seek(place)) fail(`the seek to ${JSON.stringify(place)} succeeded`);
  player.close();
  console.log('ok: seeks by order and row reach them; seeks to places the song does not have are refused');
}

// ---- Mutes: the channels heard each alone add up to the mix.
{
  const rate = 48000, frames = 3 * rate;
  const all = await Player.open(songs.demo, { rate });
  const mix = all.renderFloat(frames);
  const sum = new Float32Array(mix.length);
  for (let solo = 0; solo < Number(channels); ++solo) {
    const player = await Player.open(songs.demo, { rate });
    for (let c = 0; c < 32; ++c) player.mute(c);
    player.mute(solo, false);
    player.renderFloat(frames).forEach((sample, i) => (sum[i] += sample));
    player.close();
  }
  let worst = 0, loud = 0;
  mix.forEach((sample, i) => {
    worst = Math.max(worst, Math.abs(sample - sum[i]));
    loud = Math.max(loud, Math.abs(sample));
  });
  // Within the rounding of the sum of floats.
  if (worst > 1e-5 || loud < 0.05) fail(`the channels alone add up to the mix within ${worst} (peak ${loud})`);
  all.close();
  console.log(`ok: the ${channels} channels, each alone, add up to the mix within ${worst.toExponential(1)}`);
}

// ---- The state, and a queued jump.
{
  const rate = 44100;
  const player = await Player.open(songs.demo, { rate, repeats: -1 });
  let state = player.state();
  if (state.order !== 0 || state.row !== 0 || state.seconds !== 0) fail(`before the first frame the state is ${JSON.stringify(state)}`);
  player.render(rate);
  state = player.state();
  const { order, row } = player.position();
  if (state.order !== order || state.row !== row) fail(`the state is at order ${state.order}, row ${state.row}, the position at ${order}, ${row}`);
  if (state.channels.length !== Number(channels) || state.speed !== Number(speed) || state.bpm !== Number(bpm))
    fail(`the state has ${state.channels.length} channels, speed ${state.speed}, BPM ${state.bpm}; the song ${channels}, ${speed}, ${bpm}`);
  // The end of the 20 ms block that holds the last frame.
  if (!(state.seconds >= 1 && state.seconds < 1.021)) fail(`after 1 s the state's time is ${state.seconds} s`);
  if (!state.channels.some((channel) => channel.volume > 0 && channel.note > 0)) fail('no channel sounds a note');

  if (!player.queueOrder(3)) fail('the jump to order 3 was refused');
  if (player.queueOrder(99) || player.queueOrder(1, 'sometime')) fail('a jump past the song or at an unknown boundary was queued');
  let frames = 0;
  for (; player.state().order !== 3 && frames < rate; frames += 128) player.render(128);
  state = player.state();
  // A row lasts 2.5 s / BPM x speed; the jump comes at the next one.
  const rowFrames = (2.5 / Number(bpm)) * Number(speed) * rate;
  if (state.order !== 3 || state.row > 1 || frames > rowFrames + 1024 || state.queuedOrder !== -1)
    fail(`${frames} frames after the jump was queued the state is ${JSON.stringify({ ...state, channels: undefined })}`);
  player.queueOrder(1, 'pattern-end');
  if (player.render(1000), player.state().queuedOrder !== 1) fail('the state does not show the queued jump');
  player.queueOrder(-1);
  if (player.render(1000), player.state().queuedOrder !== -1) fail('a negative order does not drop the queued jump');
  player.close();
  console.log(`ok: the state follows the song; a jump queued for the next row came ${frames} frames later`);
}

// ---- Patterns and the restart: the cells the state says are heard are the
// pattern's, and the next pass starts where restart says.
{
  const rate = 44100;
  const player = await Player.open(songs.demo, { rate, repeats: -1 });
  const patterns = new Map();
  let looks = 0;
  for (let frames = 0; frames < player.duration * rate; frames += 1000) {
    player.render(1000);
    const state = player.state();
    if (!patterns.has(state.pattern)) patterns.set(state.pattern, player.pattern(state.pattern));
    const cells = patterns.get(state.pattern)[state.row];
    if (cells?.length !== Number(channels)) fail(`pattern ${state.pattern}, row ${state.row}: ${cells?.length} cells`);
    state.channels.forEach(({ note, instrument }, c) => {
      if (cells[c].note !== note || cells[c].instrument !== instrument)
        fail(`pattern ${state.pattern}, row ${state.row}, channel ${c}: the cell ${JSON.stringify(cells[c])}, the state ${note}, ${instrument}`);
    });
    looks += state.channels.some(({ note }) => note > 0);
  }
  if (looks < 20) fail(`only ${looks} looks met notes`);
  for (const index of [-1, 99])
    if (player.pattern(index).length !== 0) fail(`pattern ${index} has cells`);
  const { order, row } = player.restart;
  player.seek({ seconds: 0 });
  player.render(Math.round(player.duration * rate) + 1);
  const heard = player.position();
  if (heard.order !== order || heard.row !== row)
    fail(`the next pass starts at order ${heard.order}, row ${heard.row}, restart says ${order}, ${row}`);
  player.close();
  console.log(`ok: the cells of ${patterns.size} patterns are those the state hears (${looks} looks every 1,000 frames met notes); the next pass starts at order ${order}, row ${row}`);
}

// ---- Refusals: Errors with the player's one-line reason; a closed player renders nothing.
{
  const refusals = [
    ['not a song', new TextEncoder().encode('not a song at all'), {}, 'not an XM module'],
    ['a rate of 4000 Hz', songs.demo, { rate: 4000 }, 'out of range'],
    ['an unknown mode', songs.demo, { mode: 'loud' }, 'out of range'],
    ['repeats of -2', songs.demo, { repeats: -2 }, 'out of range'],
  ];
  for (const [what, image, settings, says] of refusals) {
    const error = await Player.open(image, settings).then(() => null, (error) => error);
    if (!(error instanceof Error) || !error.message.includes(says) || error.message.includes('\n'))
      fail(`${what}: ${error ? `"${error.message}"` : 'opened'}`);
    console.log(`ok: ${what}: ${error.message}`);
  }
  const player = await Player.open(songs.demo);
  player.close();
  if (player.render(100).length !== 0 || player.seek({ seconds: 1 }) || player.state().channels.length !== 0)
    fail('a closed player plays on');
  player.close();
  console.log('ok: a closed player renders nothing and does nothing');
}
