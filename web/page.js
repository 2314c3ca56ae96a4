// The page: picks a song (the demo, a file, a drop) and a mode, and plays it
// through the npm package's audio node, as any site would use the package;
// it shows the position being heard. The context is made once; each song
// gets a node of its own. Larger files are refused before they are read;
// see MAXIMUM_MEMORY in web/web.cmake.
// The page: picks a song (the demo, a file, a drop) and a mode, and plays it
// through the npm package's audio node, as any site would use the package.
// It shows what is heard: the order, row and time, a bar of the pass that
// seeks when moved, a meter for each channel and the pattern's rows around
// the one playing. The context is made once; each song gets a node of its
// own, and a song that cannot play leaves the one playing as it is. Larger
// files are refused before they are read; see MAXIMUM_MEMORY in
// web/web.cmake.
import { createZimlaNode } from 'zimla';

const MAX_FILE_BYTES = 64 << 20;
// Rows the pattern view shows above and below the one heard.
const ROWS_AROUND = 8;
const NOTE_KEY_OFF = 97;
const NOTE_NAMES = ['C-', 'C#', 'D-', 'D#', 'E-', 'F-', 'F#', 'G-', 'G#', 'A-', 'A#', 'B-'];
// The volume column's commands from 0x60 up, by their high nibble, as
// trackers show them: slides, fine slides, vibrato, panning, portamento.
const VOLUME_COMMANDS = '-+DUSVPLRM';

const $ = (id) => document.getElementById(id);
const demoSong = fetch('demo.xm').then((response) => response.arrayBuffer());
let context = null;
let node = null;
let plays = 0;            // songs asked for, so that only the last one plays
let paused = false;
let current = null;       // { image, label } of the song playing
let song = null;          // { duration, restart, patterns } of the song playing
let states = [];          // { frame, state } from the node, oldest first
let shown = null;         // the state shown last
let holding = false;      // the bar is held where the listener put it

function say(text) {
  $('message').textContent = text;
}

const hex = (value, digits) => value.toString(16).toUpperCase().padStart(digits, '0');

function clock(seconds) {
  const tenths = Math.floor(seconds * 10);
  return `${Math.floor(tenths / 600)}:${String(Math.floor(tenths / 10) % 60).padStart(2, '0')}.${tenths % 10}`;
}

// A cell as trackers write it: note, instrument, volume column, effect.
function cellText({ note, instrument, volume, effect, parameter }) {
  const noteText = note === 0 ? '...' : note === NOTE_KEY_OFF ? '===' : NOTE_NAMES[(note - 1) % 12] + Math.floor((note - 1) / 12);
  const volumeText = volume < 0x10 ? '..' : volume <= 0x50 ? hex(volume - 0x10, 2) : VOLUME_COMMANDS[(volume >> 4) - 6] + hex(volume & 15, 1);
  const effectText = effect === 0 && parameter === 0 ? '...' : effect.toString(36).toUpperCase() + hex(parameter, 2);
  return `${noteText} ${instrument ? hex(instrument, 2) : '..'} ${volumeText} ${effectText}`;
}

// The context is made on the first press, as browsers want a gesture for it,
// at the output's own rate, which the node plays at. A dropped file is no
// gesture to some of them: the sound then waits for the next click.
function audioContext() {
  context ??= new AudioContext({ latencyHint: 'interactive' });
  if (context.state !== 'running') {
    context.resume();
    if (context.state !== 'running') say('Click anywhere to let the browser start the sound.');
  }
  return context;
}

// Ends the song playing, if any, and what is shown of it.
function release() {
  node?.close();
  node = null;
  song = current = shown = null;
  states = [];
  $('stop').disabled = $('pause').disabled = $('seek').disabled = true;
  paused = false;
  $('pause').textContent = 'Pause';
  $('song').textContent = '';
  $('where').textContent = 'order \u2013, row \u2013';
  $('time').textContent = clock(0);
  $('length').textContent = '\u2013';
  $('seek').value = 0;
  $('meters').replaceChildren();
  $('pattern').replaceChildren();
}

function stop() {
  ++plays;
  release();
}

// What the page shows of a song, from its node before it plays: the length,
// the time where later passes start again (a seek to the restart point
// gives it, to within a block), and the channels.
async function songOf(made) {
  const duration = await made.duration();
  let restart = 0;
  if (duration > 0 && (await made.seek(await made.restart()))) restart = (await made.state()).seconds;
  await made.seek({ seconds: 0 });
  const { channels } = await made.state();
  return { duration, restart, channels: channels.length, patterns: new Map() };
}

// The time in the pass: later passes go round from the restart point.
function passTime(seconds) {
  const { duration, restart } = song;
  if (duration <= 0 || seconds < duration) return seconds;
  return restart + ((seconds - duration) % (duration - restart));
}

// Rejects with the player's reason when the song cannot play; the song
// playing before plays on until the new one can.
async function play(image, label) {
  const pressed = performance.now();
  const ticket = ++plays;
  const ctx = audioContext();
  const mode = document.querySelector('input[name=mode]:checked').value;
  const made = await createZimlaNode(ctx, image, { mode, repeats: -1, paused: true });
  const shownOf = ticket === plays && (await songOf(made));
  if (ticket !== plays) return made.close();
  release();
  say('');
  node = made;
  current = { image, label };
  song = shownOf;
  $('song').textContent = node.name || label;
  $('length').textContent = song.duration > 0 ? clock(song.duration) : 'no end';
  $('seek').max = Math.max(song.duration, 0);
  $('seek').disabled = song.duration <= 0;
  for (let c = 0; c < song.channels; ++c) $('meters').append(document.createElement('span'));
  let first = true;
  node.addEventListener('state', ({ detail }) => {
    // Until the first frames leave the speaker: the output's own latency.
    if (first) {
      first = false;
      const ms = performance.now() - pressed + 1000 * (ctx.baseLatency + (ctx.outputLatency || 0));
      document.body.dataset.firstSoundMs = ms.toFixed(0);
    }
    states.push(detail);
  });
  node.connect(ctx.destination);
  await node.play();
  $('stop').disabled = $('pause').disabled = false;
}

async function open(image, label) {
  try {
    await play(image, label);
  } catch (error) {
    say(`${label}: ${error.message}`);
  }
}

async function openFile(file) {
  if (file.size === 0) return say(`${file.name}: the file is empty`);
  if (file.size > MAX_FILE_BYTES) return say(`${file.name}: too large for an XM song (${(file.size / 2 ** 20).toFixed(0)} MB)`);
  open(new Uint8Array(await file.arrayBuffer()), file.name);
}

// The rows around the one heard, that one marked; a pattern's rows are
// asked for once, when it first plays.
function showRows({ pattern, row }) {
  const { patterns } = song;
  if (!patterns.has(pattern)) {
    patterns.set(pattern, null);
    node.pattern(pattern).then((rows) => patterns.set(pattern, rows.map((cells, i) => `${hex(i, 2)} ${cells.map(cellText).join(' \u2502 ')}`)));
  }
  const lines = patterns.get(pattern);
  if (!lines) return;
  const around = (from, to) => Array.from({ length: to - from }, (_, i) => lines[from + i] ?? '').join('\n');
  const heard = document.createElement('mark');
  heard.textContent = lines[row] ?? '';
  $('pattern').replaceChildren(around(row - ROWS_AROUND, row) + '\n', heard, '\n' + around(row + 1, row + 1 + ROWS_AROUND));
  $('pattern').dataset.shows = `${pattern}:${row}`;
}

// What is heard at the frame the output plays now, not the one the node
// renders; while paused it stays. Each part is drawn again only when what
// it shows changed.
function showPosition() {
  requestAnimationFrame(showPosition);
  if (!node || paused) return;
  const heard = context.getOutputTimestamp().contextTime * context.sampleRate;
  while (states.length > 1 && states[1].frame <= heard) states.shift();
  const at = states[0];
  if (!at || at.frame > heard) return;
  const { state } = at;
  const seconds = passTime(state.seconds + (heard - at.frame) / context.sampleRate);
  if (!holding) {
    $('time').textContent = clock(seconds);
    $('seek').value = seconds;
  }
  if (state === shown) return;
  const where = `order ${state.order}, row ${state.row}`;
  if ($('where').textContent !== where) $('where').textContent = where;
  if ($('pattern').dataset.shows !== `${state.pattern}:${state.row}`) showRows(state);
  const meters = $('meters').children;
  state.channels.forEach(({ volume }, c) => meters[c]?.style.setProperty('--level', Math.min(volume / 64, 1)));
  shown = state;
}

$('demo').onclick = async () => open(new Uint8Array(await demoSong), 'the demo song');
$('stop').onclick = stop;
$('pause').onclick = () => {
  paused = !paused;
  $('pause').textContent = paused ? 'Resume' : 'Pause';
  return paused ? node.pause() : node.play();
};
// Held, the bar shows the time it points at; let go, the song seeks there.
// The states sent before the seek are dropped, so that the bar stays there
// until the sound from there is heard.
$('seek').oninput = () => {
  holding = true;
  $('time').textContent = clock(Number($('seek').value));
};
$('seek').onchange = async () => {
  const seeking = node;
  await seeking?.seek({ seconds: Number($('seek').value) });
  if (seeking === node) states = [];
  holding = false;
};
$('file').onchange = () => {
  if ($('file').files.length) openFile($('file').files[0]);
  $('file').value = '';
};
for (const radio of document.querySelectorAll('input[name=mode]'))
  radio.onchange = () => node && open(current.image, current.label);
const drop = $('drop');
drop.ondragover = (event) => {
  event.preventDefault();
  drop.classList.add('over');
};
drop.ondragleave = () => drop.classList.remove('over');
drop.ondrop = (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  if (event.dataTransfer.files.length) openFile(event.dataTransfer.files[0]);
};
demoSong.then(
  () => ($('demo').disabled = false),
  (error) => say(`The demo song could not be loaded: ${error.message}`),
);
document.addEventListener('pointerdown', () => {
  if (context && context.state !== 'running') context.resume().then(() => say(''));
});
requestAnimationFrame(showPosition);
