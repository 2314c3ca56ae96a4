// The browser half of web_browser.sh: serves the web build and checks the
// page in headless Chromium, through the npm package the page uses.
// Usage: node web_browser.mjs WEB_BUILD REAL_SONG WORK SCREENSHOT
// WORK holds the native renders {demo,real}.{compact,full}.{44100,48000}.raw
// and .f32.raw (floats).
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { serve } from '../../web/serve.mjs';
import { fail, runInChromium } from './lib/chromium.mjs';

const [webBuild, realSong, work, screenshot] = process.argv.slice(2);
const RATES = [44100, 48000];
const WORKLET_SECONDS = 2;

// ---- What the page is asked to do -------------------------------------------
// Bytes travel as base64; the helpers are defined in the page once.
const PAGE_HELPERS = `
  window.testBase64 = (samples) => {
    const bytes = new Uint8Array(samples.buffer, samples.byteOffset, samples.byteLength);
    let text = '';
    for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode(...bytes.subarray(i, i + 32768));
    return btoa(text);
  };
  window.testSong = async (url) => new Uint8Array(await (await fetch(url)).arrayBuffer());
  window.testPackage = import('zimla');
  window.testDrop = (name, bytes) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], name));
    document.getElementById('message').textContent = '';
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  };
  true`;

// The package's players, open at once in the page, each { url, mode, rate,
// frames, step }, rendered in turn `step` frames at a time, then closed;
// their frames back as base64, or 'refused: WHY'.
const playerRender = (players) => `(async () => {
  const { Player } = await testPackage;
  const players = ${JSON.stringify(players)};
  const opened = [];
  try {
    for (const { url, mode, rate } of players) opened.push(await Player.open(await testSong(url), { mode, rate, repeats: -1 }));
  } catch (error) {
    opened.forEach((player) => player.close());
    return players.map(() => 'refused: ' + error.message);
  }
  const outs = players.map(({ frames }) => new Int16Array(frames * 2));
  const done = players.map(() => 0);
  for (let busy = true; busy;) {
    busy = false;
    players.forEach(({ frames, step }, i) => {
      if (done[i] === frames) return;
      const block = opened[i].render(Math.min(step, frames - done[i]));
      if (block.length === 0) throw new Error(players[i].url + ': the player ended');
      outs[i].set(block, done[i] * 2);
      done[i] += block.length / 2;
      busy = true;
    });
  }
  opened.forEach((player) => player.close());
  return outs.map(testBase64);
})()`;

// The interleaved floats of channels 2i and 2i + 1 of a rendered buffer.
const PAGE_INTERLEAVE = `
  window.testInterleave = (rendered, i) => {
    const [left, right] = [rendered.getChannelData(2 * i), rendered.getChannelData(2 * i + 1)];
    const out = new Float32Array(left.length * 2);
    for (let f = 0; f < left.length; ++f) {
      out[2 * f] = left[f];
      out[2 * f + 1] = right[f];
    }
    return out;
  };
  // An OfflineAudioContext of FRAMES frames at RATE with COUNT stereo
  // inputs, each on two channels of its own.
  window.testContext = (count, frames, rate) => {
    const context = new OfflineAudioContext(2 * count, frames, rate);
    const merger = new ChannelMergerNode(context, { numberOfInputs: 2 * count });
    context.destination.channelInterpretation = 'discrete';
    merger.connect(context.destination);
    context.testConnect = (node, i) => {
      const splitter = new ChannelSplitterNode(context, { numberOfOutputs: 2 });
      node.connect(splitter);
      splitter.connect(merger, 0, 2 * i);
      splitter.connect(merger, 1, 2 * i + 1);
    };
    return context;
  };
  true`;

// FRAMES frames of the package's nodes in an OfflineAudioContext at RATE,
// one for each of SONGS ({ url, mode }) playing at once; back as floats in
// base64.
const nodeRender = (songs, rate, frames) => `(async () => {
  const { createZimlaNode } = await testPackage;
  const songs = ${JSON.stringify(songs)};
  const context = testContext(songs.length, ${frames}, ${rate});
  for (const [i, { url, mode }] of songs.entries())
    context.testConnect(await createZimlaNode(context, await testSong(url), { mode, repeats: -1 }), i);
  const rendered = await context.startRendering();
  return songs.map((_, i) => testBase64(testInterleave(rendered, i)));
})()`;

// The node's controls, each applied while the context is suspended at a
// frame, against a Player on the page's own thread given the same controls
// at the same frames: the frames and the state must be the same. A second
// node, playing once from near its end, must tell where its pass ends.
const nodeControls = (url, mode, rate) => `(async () => {
  const { Player, createZimlaNode } = await testPackage;
  const song = await testSong('${url}');
  const quanta = (n) => 128 * n;
  const steps = [
    [quanta(100), (p) => p.pause()],
    [quanta(150), (p) => p.play()],
    [quanta(200), (p) => p.seek({ seconds: 5 })],
    [quanta(260), (p) => p.mute(1)],
    [quanta(261), (p) => p.queueOrder(2, 'next-row')],
    [quanta(300), (p) => p.seek({ order: 1, row: 8 })],
    [quanta(400), (p) => p.setRepeats(0)],
  ];
  const frames = quanta(500);
  const context = testContext(2, frames, ${rate});
  const node = await createZimlaNode(context, song, { mode: '${mode}', repeats: -1 });
  context.testConnect(node, 0);
  const rows = [];
  node.addEventListener('state', ({ detail }) => rows.push(detail.frame));
  const once = await createZimlaNode(context, song, { mode: '${mode}' });
  context.testConnect(once, 1);
  const tail = 0.05;
  const duration = await once.duration();
  if (!(await once.seek({ seconds: duration - tail }))) throw new Error('the seek near the end failed');
  const ended = new Promise((resolve) => once.addEventListener('ended', ({ detail }) => resolve(detail.frame)));

  const reference = await Player.open(song, { mode: '${mode}', rate: ${rate}, repeats: -1 });
  const expected = new Float32Array(frames * 2);
  let done = 0, paused = false;
  const byNode = { states: [], results: [] };
  const player = { states: [], results: [] };
  const upTo = (frame) => {
    if (!paused) expected.set(reference.renderFloat(frame - done), done * 2);
    done = frame;
  };
  for (const [frame, control] of steps) {
    context.suspend(frame / ${rate}).then(async () => {
      const at = Math.round(context.currentTime * ${rate});
      if (at !== frame) throw new Error('suspended at frame ' + at + ', not ' + frame);
      byNode.states.push(JSON.stringify(await node.state()));
      byNode.results.push(await control(node));
      context.resume();
    });
  }
  const rendered = context.startRendering();
  for (const [frame, control] of steps) {
    upTo(frame);
    player.states.push(JSON.stringify(reference.state()));
    // Pausing a Player is not rendering it.
    if (control === steps[0][1] || control === steps[1][1]) {
      paused = control === steps[0][1];
      player.results.push(undefined);
    } else {
      player.results.push(control(reference));
    }
  }
  upTo(frames);
  const buffer = await rendered;
  return {
    got: testBase64(testInterleave(buffer, 0)), expected: testBase64(expected),
    node: JSON.stringify(byNode), player: JSON.stringify(player), rows: rows.length,
    ended: await ended, tailFrames: Math.round(duration * ${rate}) - Math.round((duration - tail) * ${rate}),
  };
})()`;

function compare(what, base64, native) {
  if (base64.startsWith('refused: ')) fail(`${what}: ${base64}`);
  const got = Buffer.from(base64, 'base64');
  if (got.length !== native.length) fail(`${what}: ${got.length} bytes, native ${native.length}`);
  const at = got.findIndex((byte, i) => byte !== native[i]);
  if (at >= 0) fail(`${what}: differs first at byte ${at}`);
  console.log(`ok: ${what}, ${got.length} bytes equal`);
}

runInChromium(async (open) => {
  const server = await serve(webBuild, 0, { '/test/real.xm': realSong });
  try {
    const page = await open(`http://127.0.0.1:${server.address().port}/`);
    await page.until(`document.readyState === 'complete' && !document.getElementById('demo').disabled`, 'the page');
    await page.evaluate(PAGE_HELPERS);
    await page.evaluate(PAGE_INTERLEAVE);

    const songs = { demo: '/demo.xm', real: '/test/real.xm' };
    const nativeOf = (song, mode, rate, kind = 'raw') => readFileSync(join(work, `${song}.${mode}.${rate}.${kind}`));
    // Song after song in one instance, each through a player of its own.
    for (const rate of RATES)
      for (const [song, url] of Object.entries(songs))
        for (const mode of ['compact', 'full']) {
          const native = nativeOf(song, mode, rate);
          const [got] = await page.evaluate(playerRender([{ url, mode, rate, frames: native.length / 4, step: 4096 }]));
          compare(`${song} song, ${mode}, ${rate} Hz, the package's Player against native`, got, native);
        }
    // Two players at once, in turns of different lengths, so that each
    // render overwrites the frames the other left in the module.
    const pair = [['demo', 'compact', 44100, 128], ['real', 'full', 48000, 1000]];
    const natives = pair.map(([song, mode, rate]) => nativeOf(song, mode, rate));
    const gots = await page.evaluate(playerRender(pair.map(([song, mode, rate, step], i) =>
      ({ url: songs[song], mode, rate, frames: natives[i].length / 4, step }))));
    pair.forEach(([song, mode, rate], i) => compare(`${song} song, ${mode}, ${rate} Hz, beside another player`, gots[i], natives[i]));
    // The package's nodes, two at once, at the context's rate, as floats.
    const together = [['demo', 'compact'], ['real', 'full']];
    for (const rate of RATES) {
      const frames = WORKLET_SECONDS * rate;
      const outs = await page.evaluate(nodeRender(together.map(([song, mode]) => ({ url: songs[song], mode })), rate, frames));
      together.forEach(([song, mode], i) =>
        compare(`${song} song, ${mode}, ${rate} Hz, the package's node against native floats`, outs[i],
          nativeOf(song, mode, rate, 'f32.raw').subarray(0, frames * 8)));
    }
    // The node's controls over its port.
    for (const [song, mode, rate] of [['demo', 'compact', 48000], ['real', 'full', 44100]]) {
      const what = `${song} song, ${mode}, ${rate} Hz, the node's controls`;
      const controls = await page.evaluate(nodeControls(songs[song], mode, rate));
      compare(`${what} (pause, play, seeks, mute, queued jump, repeats) against a Player given them`,
        controls.got, Buffer.from(controls.expected, 'base64'));
      if (controls.node !== controls.player) fail(`${what}: the node's states and results ${controls.node}, the Player's ${controls.player}`);
      if (!controls.node.includes('"results":[null,null,true,null,true,true,null]')) fail(`${what}: the controls gave ${controls.node}`);
      if (controls.rows < 10) fail(`${what}: only ${controls.rows} state events`);
      if (controls.ended !== controls.tailFrames) fail(`${what}: the pass ended at frame ${controls.ended}, not ${controls.tailFrames}`);
      console.log(`ok: ${what}: the states equal the Player's, ${controls.rows} state events, the pass ended at frame ${controls.ended}`);
    }

    // Playback from the page, as a person starts it.
    await page.evaluate(`document.getElementById('demo').click()`, true);
    const firstSound = await page.until(`document.body.dataset.firstSoundMs`, 'the first sound');
    const name = await page.evaluate(`document.getElementById('song').textContent`);
    if (name !== 'zimla demo song') fail(`the page shows the song as "${name}"`);
    const where = await page.until(`(t => /row [1-9]/.test(t) && t)(document.getElementById('where').textContent)`, 'the position to move');
    const rate = await page.evaluate(`(() => { const context = new AudioContext(); context.close(); return context.sampleRate; })()`);
    console.log(`ok: the demo plays at the browser's rate, ${rate} Hz (${where}); first sound ${firstSound} ms after the press, output latency included`);
    // Paused, the position stays; resumed, it moves on.
    await page.evaluate(`document.getElementById('pause').click()`, true);
    const held = await page.evaluate(`new Promise((r) => setTimeout(r, 300)).then(() => document.getElementById('where').textContent)`);
    const still = await page.evaluate(`new Promise((r) => setTimeout(r, 500)).then(() => document.getElementById('where').textContent)`);
    if (held !== still) fail(`paused, the position moved from "${held}" to "${still}"`);
    await page.evaluate(`document.getElementById('pause').click()`, true);
    await page.until(`document.getElementById('where').textContent !== ${JSON.stringify(still)}`, 'the position to move on');
    console.log(`ok: paused at "${still}", and on again after Resume`);

    // What the page shows of the song: its length, meters that move, and
    // the pattern's rows around the one heard, that one marked with the
    // song's cells.
    const text = (id) => `document.getElementById('${id}').textContent`;
    const duration = await page.evaluate(`testSong('/demo.xm').then(async (bytes) => {
      const player = await (await testPackage).Player.open(bytes);
      const duration = player.duration;
      player.close();
      return duration;
    })`);
    const tenths = Math.floor(duration * 10);
    const length = `${Math.floor(tenths / 600)}:${String(Math.floor(tenths / 10) % 60).padStart(2, '0')}.${tenths % 10}`;
    if ((await page.evaluate(text('length'))) !== length) fail(`the page shows the length as "${await page.evaluate(text('length'))}", not ${length}`);
    const levels = await page.evaluate(`(async () => {
      const levels = [];
      for (let i = 0; i < 10; ++i, await new Promise((r) => setTimeout(r, 100)))
        levels.push([...document.getElementById('meters').children].map((meter) => Number(meter.style.getPropertyValue('--level'))));
      return levels;
    })()`);
    if (levels[0].length !== 8 || !levels.flat().some((level) => level > 0) || new Set(levels.map(String)).size < 3)
      fail(`the meters show ${JSON.stringify(levels)}`);
    const views = await page.evaluate(`(async () => {
      const { Player } = await testPackage;
      const player = await Player.open(await testSong('/demo.xm'));
      const views = [];
      for (let i = 0; i < 6; ++i, await new Promise((r) => setTimeout(r, 150))) {
        const view = document.getElementById('pattern');
        const [pattern, row] = (view.dataset.shows ?? '-1:-1').split(':').map(Number);
        views.push({ where: ${text('where')}, pattern, row, lines: view.textContent.split('\\n').length,
          marked: view.querySelector('mark')?.textContent ?? '', cells: player.pattern(pattern)[row] ?? [] });
      }
      player.close();
      return views;
    })()`);
    for (const { where, row, lines, marked, cells } of views) {
      const heard = where.match(/row (\d+)/)?.[1];
      const parts = marked.slice(3).split(' \u2502 ');
      const hex = (value) => value.toString(16).toUpperCase().padStart(2, '0');
      if (Number(heard) !== row || !marked.startsWith(hex(row) + ' ') || lines !== 17 || parts.length !== cells.length || cells.length !== 8 ||
          cells.some(({ note, instrument }, c) => parts[c].startsWith('...') !== (note === 0) || parts[c].slice(4, 6) !== (instrument ? hex(instrument) : '..')))
        fail(`at "${where}" the pattern view marks "${marked}" (${lines} lines) for the cells ${JSON.stringify(cells)}`);
    }
    if (new Set(views.map(({ row }) => row)).size < 3) fail(`the pattern view stays at rows ${views.map(({ row }) => row)}`);
    console.log(`ok: the length shows as ${length}, the meters move, the pattern view marks the row heard (${views.map(({ row }) => row).join(', ')})`);

    // The bar seeks, forward and back, and the position shown follows.
    for (const seconds of [20, 3]) {
      await page.evaluate(`(bar => { bar.value = ${seconds}; bar.dispatchEvent(new Event('change')); })(document.getElementById('seek'))`, true);
      const shown = await page.until(`(t => { const [m, s] = t.split(':').map(Number); return 60 * m + s >= ${seconds} && 60 * m + s < ${seconds + 2} && t; })(${text('time')})`,
        `the position to follow the seek to ${seconds} s`);
      const bar = Number(await page.evaluate(`document.getElementById('seek').value`));
      if (!(bar >= seconds && bar < seconds + 2.5)) fail(`after the seek to ${seconds} s the bar is at ${bar}`);
      console.log(`ok: the bar seeks to ${seconds} s: ${shown}, ${await page.evaluate(text('where'))}`);
    }

    // Files that are not songs leave the song playing, and say why; then a song.
    const refusals = [
      ['notes.txt', `new TextEncoder().encode('not a song at all')`, 'not an XM module'],
      ['cut.xm', `testSong('/demo.xm').then((bytes) => bytes.subarray(0, 60))`, 'ends before'],
      ['empty.xm', `new Uint8Array(0)`, 'empty'],
      ['huge.xm', `new Uint8Array(65 << 20)`, 'too large'],
    ];
    for (const [file, bytes, says] of refusals) {
      await page.evaluate(`Promise.resolve(${bytes}).then((bytes) => testDrop('${file}', bytes))`, true);
      const message = await page.until(text('message'), `the message for ${file}`);
      if (!message.startsWith(file) || !message.includes(says) || message.includes('\n'))
        fail(`${file}: the page says "${message}"`);
      const before = await page.evaluate(text('where'));
      await page.until(`${text('where')} !== ${JSON.stringify(before)} && ${text('song')} === 'zimla demo song'`, `the song to play on after ${file}`);
      console.log(`ok: ${message}; the demo plays on`);
    }
    await page.evaluate(`testSong('/test/real.xm').then((bytes) => testDrop('real.xm', bytes))`, true);
    await page.until(`!['', 'zimla demo song'].includes(${text('song')}) && !${text('message')}`, 'the dropped song to play');
    console.log(`ok: after them a dropped song plays: ${await page.evaluate(`document.getElementById('song').textContent`)}`);

    await page.until(`document.querySelector('#pattern mark')`, 'the pattern view of the dropped song');
    await page.screenshot(screenshot);
    console.log(`screenshot: ${screenshot}`);
  } finally {
    server.close();
  }
});
