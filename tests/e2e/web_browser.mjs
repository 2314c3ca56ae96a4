// The browser half of web_browser.sh: serves the web build, drives headless
// Chromium over the DevTools protocol on a pipe (no packages needed), and
// checks the page. Usage: node web_browser.mjs WEB_BUILD REAL_SONG WORK SCREENSHOT
// WORK holds the native renders {demo,real}.{compact,full}.{44100,48000}.raw.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { serve } from '../../web/serve.mjs';

const [webBuild, realSong, work, screenshot] = process.argv.slice(2);
const RATES = [44100, 48000];
const WORKLET_SECONDS = 2;
const TIMEOUT_MS = 120000;

const fail = (text) => {
  throw new Error(text);
};

// ---- The browser, and the protocol on its pipe -----------------------------
const profile = mkdtempSync(join(tmpdir(), 'zimla-chromium-'));
const browser = spawn('chromium', ['--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run',
  '--mute-audio', '--disable-crash-reporter', '--disable-breakpad', '--autoplay-policy=no-user-gesture-required', `--user-data-dir=${profile}`,
  '--remote-debugging-pipe', '--window-size=800,600', 'about:blank'],
  // A group of its own: its helper processes end with it.
  { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'], detached: true });
let browserLog = '';
browser.stderr.on('data', (chunk) => (browserLog = (browserLog + chunk).slice(-20000)));
// Ends the browser's whole process group and the test; the profile goes
// once no process of the group can write to it any more.
async function end(status) {
  const alive = () => {
    try {
      process.kill(-browser.pid, 0);
      return true;
    } catch {
      return false;
    }
  };
  if (alive()) process.kill(-browser.pid, 'SIGKILL');
  for (let i = 0; i < 100 && alive(); ++i) await new Promise((resolve) => setTimeout(resolve, 50));
  rmSync(profile, { recursive: true, force: true });
  process.exit(status);
}
process.on('SIGTERM', () => end(1));

let nextId = 1;
const waiting = new Map();
let received = '';
browser.stdio[4].on('data', (chunk) => {
  received += chunk;
  for (let end; (end = received.indexOf('\0')) >= 0;) {
    const message = JSON.parse(received.slice(0, end));
    received = received.slice(end + 1);
    const reply = waiting.get(message.id);
    if (!reply) continue;
    waiting.delete(message.id);
    if (message.error) reply.reject(new Error(`${reply.method}: ${message.error.message}`));
    else reply.resolve(message.result);
  }
});
function send(method, params = {}, sessionId) {
  const id = nextId++;
  browser.stdio[3].write(JSON.stringify({ id, method, params, ...(sessionId && { sessionId }) }) + '\0');
  return new Promise((resolve, reject) => waiting.set(id, { resolve, reject, method }));
}

let session;
// Evaluates an expression in the page and returns its value (awaited).
async function evaluate(expression, userGesture = false) {
  const { result, exceptionDetails } = await send('Runtime.evaluate',
    { expression, awaitPromise: true, returnByValue: true, userGesture }, session);
  if (exceptionDetails) fail(`in the page: ${exceptionDetails.exception?.description ?? exceptionDetails.text}`);
  return result.value;
}
async function until(expression, what, ms = 20000) {
  for (const start = Date.now(); Date.now() - start < ms;) {
    const value = await evaluate(expression);
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  fail(`timed out waiting for ${what}`);
}

// ---- What the page is asked to do -------------------------------------------
// Bytes travel as base64; the helpers are defined in the page once.
const PAGE_HELPERS = `
  window.testBase64 = (bytes) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 32768) text += String.fromCharCode(...bytes.subarray(i, i + 32768));
    return btoa(text);
  };
  window.testSong = async (url) => new Uint8Array(await (await fetch(url)).arrayBuffer());
  // One instance of the module for every render through its handles, as
  // the worklet has.
  window.testZimla = import('/zimla.js').then(async ({ imports, zimlaOf }) =>
    zimlaOf(await WebAssembly.instantiate(await WebAssembly.compileStreaming(fetch('/zimla.wasm')), imports)));
  window.testDrop = (name, bytes) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], name));
    document.getElementById('message').textContent = '';
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
  };
  true`;

// Players open at once in the page's instance, each { url, full, rate,
// frames, step }, rendered in turn `step` frames at a time as the worklet
// calls them, then closed; their frames back as base64, or 'refused: WHY'.
const handleRender = (players) => `(async () => {
  const zimla = await testZimla;
  const players = ${JSON.stringify(players)};
  const opened = [];
  try {
    for (const { url, full, rate } of players) opened.push(zimla.open(await testSong(url), { full, rate }));
  } catch (error) {
    opened.forEach((player) => player.close());
    return players.map(() => 'refused: ' + error.message);
  }
  const outs = players.map(({ frames }) => new Uint8Array(frames * 4));
  const done = players.map(() => 0);
  for (let busy = true; busy;) {
    busy = false;
    players.forEach(({ frames, step }, i) => {
      if (done[i] === frames) return;
      const block = opened[i].render(Math.min(step, frames - done[i]));
      if (block.length === 0) throw new Error(players[i].url + ': the player ended');
      outs[i].set(new Uint8Array(block.buffer, block.byteOffset, block.byteLength), done[i] * 4);
      done[i] += block.length / 2;
      busy = true;
    });
  }
  opened.forEach((player) => player.close());
  return outs.map(testBase64);
})()`;

// FRAMES frames of the worklet's output in an OfflineAudioContext at RATE,
// with a node for each of SONGS ({ url, full }) playing at once, each on two
// channels of its own; back as 16-bit samples in base64.
const workletRender = (songs, rate, frames) => `(async () => {
  const songs = ${JSON.stringify(songs)};
  const context = new OfflineAudioContext(2 * songs.length, ${frames}, ${rate});
  await context.audioWorklet.addModule('/worklet.js');
  const module = await WebAssembly.compileStreaming(fetch('/zimla.wasm'));
  const merger = new ChannelMergerNode(context, { numberOfInputs: 2 * songs.length });
  for (const [i, { url, full }] of songs.entries()) {
    const node = new AudioWorkletNode(context, 'zimla', { numberOfInputs: 0, outputChannelCount: [2],
      processorOptions: { module, song: await testSong(url), full } });
    const splitter = new ChannelSplitterNode(context, { numberOfOutputs: 2 });
    node.connect(splitter);
    splitter.connect(merger, 0, 2 * i);
    splitter.connect(merger, 1, 2 * i + 1);
  }
  context.destination.channelInterpretation = 'discrete';
  merger.connect(context.destination);
  const rendered = await context.startRendering();
  return songs.map((_, i) => {
    const [left, right] = [rendered.getChannelData(2 * i), rendered.getChannelData(2 * i + 1)];
    const out = new Int16Array(${frames} * 2);
    for (let f = 0; f < ${frames}; ++f) {
      out[2 * f] = Math.round(left[f] * 32768);
      out[2 * f + 1] = Math.round(right[f] * 32768);
    }
    return testBase64(new Uint8Array(out.buffer));
  });
})()`;

function compare(what, base64, native) {
  if (base64.startsWith('refused: ')) fail(`${what}: ${base64}`);
  const got = Buffer.from(base64, 'base64');
  if (got.length !== native.length) fail(`${what}: ${got.length} bytes, native ${native.length}`);
  const at = got.findIndex((byte, i) => byte !== native[i]);
  if (at >= 0) fail(`${what}: differs from native first at frame ${Math.floor(at / 4)}`);
  console.log(`ok: ${what}, ${got.length} bytes equal to native`);
}

async function main() {
  const server = await serve(webBuild, 0, { '/test/real.xm': realSong });
  const site = `http://127.0.0.1:${server.address().port}/`;
  try {
    const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
    ({ sessionId: session } = await send('Target.attachToTarget', { targetId, flatten: true }));
    await send('Page.enable', {}, session);
    await send('Page.navigate', { url: site }, session);
    await until(`document.readyState === 'complete' && !document.getElementById('demo').disabled`, 'the page');
    await evaluate(PAGE_HELPERS);

    const songs = { demo: '/demo.xm', real: '/test/real.xm' };
    const nativeOf = (song, mode, rate) => readFileSync(join(work, `${song}.${mode}.${rate}.raw`));
    // Song after song in one instance, each through a player of its own.
    for (const rate of RATES)
      for (const [song, url] of Object.entries(songs))
        for (const mode of ['compact', 'full']) {
          const native = nativeOf(song, mode, rate);
          const [got] = await evaluate(handleRender([{ url, full: mode === 'full', rate, frames: native.length / 4, step: 4096 }]));
          compare(`${song} song, ${mode}, ${rate} Hz, player handle`, got, native);
        }
    // Two players at once, in turns of different lengths, so that each
    // render overwrites the frames the other left in the module.
    const pair = [['demo', 'compact', 44100, 128], ['real', 'full', 48000, 1000]];
    const natives = pair.map(([song, mode, rate]) => nativeOf(song, mode, rate));
    const gots = await evaluate(handleRender(pair.map(([song, mode, rate, step], i) =>
      ({ url: songs[song], full: mode === 'full', rate, frames: natives[i].length / 4, step }))));
    pair.forEach(([song, mode, rate], i) => compare(`${song} song, ${mode}, ${rate} Hz, beside another player`, gots[i], natives[i]));
    // The worklet's nodes, two at once, at the context's rate.
    const together = [['demo', 'compact'], ['real', 'full']];
    for (const rate of RATES) {
      const frames = WORKLET_SECONDS * rate;
      const outs = await evaluate(workletRender(together.map(([song, mode]) => ({ url: songs[song], full: mode === 'full' })), rate, frames));
      together.forEach(([song, mode], i) =>
        compare(`${song} song, ${mode}, ${rate} Hz, worklet`, outs[i], nativeOf(song, mode, rate).subarray(0, frames * 4)));
    }

    // Playback from the page, as a person starts it.
    await evaluate(`document.getElementById('demo').click()`, true);
    const firstSound = await until(`document.body.dataset.firstSoundMs`, 'the first sound');
    const name = await evaluate(`document.getElementById('song').textContent`);
    if (name !== 'zimla demo song') fail(`the page shows the song as "${name}"`);
    const where = await until(`(t => /row [1-9]/.test(t) && t)(document.getElementById('where').textContent)`, 'the position to move');
    const rate = await evaluate(`(() => { const context = new AudioContext(); context.close(); return context.sampleRate; })()`);
    console.log(`ok: the demo plays at the browser's rate, ${rate} Hz (${where}); first sound ${firstSound} ms after the press, output latency included`);

    // Files that are not songs, then a song.
    const refusals = [
      ['notes.txt', `new TextEncoder().encode('not a song at all')`, 'not an XM module'],
      ['empty.xm', `new Uint8Array(0)`, 'empty'],
      ['huge.xm', `new Uint8Array(65 << 20)`, 'too large'],
    ];
    for (const [file, bytes, says] of refusals) {
      await evaluate(`testDrop('${file}', ${bytes})`, true);
      const message = await until(`document.getElementById('message').textContent`, `the message for ${file}`);
      if (!message.startsWith(file) || !message.includes(says) || message.includes('\n'))
        fail(`${file}: the page says "${message}"`);
      console.log(`ok: ${message}`);
    }
    await evaluate(`testSong('/test/real.xm').then((bytes) => testDrop('real.xm', bytes))`, true);
    await until(`document.getElementById('song').textContent !== '' && !document.getElementById('message').textContent`,
      'the dropped song to play');
    console.log(`ok: after them a dropped song plays: ${await evaluate(`document.getElementById('song').textContent`)}`);

    const { data } = await send('Page.captureScreenshot', { format: 'png' }, session);
    writeFileSync(screenshot, Buffer.from(data, 'base64'));
    console.log(`screenshot: ${screenshot}`);
  } finally {
    server.close();
  }
}

const timer = setTimeout(() => {
  console.error(`FAIL: no result within ${TIMEOUT_MS / 1000} s`);
  end(1);
}, TIMEOUT_MS);
main().then(
  () => {
    clearTimeout(timer);
    end(0);
  },
  (error) => {
    console.error(`FAIL: ${error.message}`);
    // Without a system bus it complains about D-Bus all the time; the rest may tell.
    const said = browserLog.split('\n').filter((line) => line && !line.includes('dbus')).slice(-20);
    if (said.length) console.error(`chromium said:\n${said.join('\n')}`);
    clearTimeout(timer);
    end(1);
  },
);
