// The page: picks a song (the demo, a file, a drop) and a mode, and plays it
// through the npm package's audio node, as any site would use the package;
// it shows the position being heard. The context is made once; each song
// gets a node of its own. Larger files are refused before they are read;
// see MAXIMUM_MEMORY in web/web.cmake.
import { createZimlaNode } from 'zimla';

const MAX_FILE_BYTES = 64 << 20;

const $ = (id) => document.getElementById(id);
const demoSong = fetch('demo.xm').then((response) => response.arrayBuffer());
let context = null;
let node = null;
let plays = 0;            // songs asked for, so that only the last one plays
let paused = false;
let current = null;       // { image, label } of the song chosen last
let states = [];          // { frame, state } from the node, oldest first

function say(text) {
  $('message').textContent = text;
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

function stop() {
  ++plays;
  node?.close();
  node = null;
  states = [];
  $('stop').disabled = $('pause').disabled = true;
  paused = false;
  $('pause').textContent = 'Pause';
}

// Rejects with the player's reason when the song cannot play.
async function play(image, label) {
  const pressed = performance.now();
  stop();
  const ticket = plays;
  current = { image, label };
  say('');
  const ctx = audioContext();
  const mode = document.querySelector('input[name=mode]:checked').value;
  const made = await createZimlaNode(ctx, image, { mode, repeats: -1 });
  if (ticket !== plays) return made.close();
  node = made;
  $('song').textContent = node.name || label;
  node.addEventListener('state', ({ detail }) => {
    // Until the first frames leave the speaker: the output's own latency.
    if (!states.length) {
      const ms = performance.now() - pressed + 1000 * (ctx.baseLatency + (ctx.outputLatency || 0));
      document.body.dataset.firstSoundMs = ms.toFixed(0);
    }
    states.push(detail);
  });
  node.connect(ctx.destination);
  $('stop').disabled = $('pause').disabled = false;
}

async function open(image, label) {
  try {
    await play(image, label);
  } catch (error) {
    refuse(`${label}: ${error.message}`);
  }
}

async function openFile(file) {
  if (file.size === 0) return refuse(`${file.name}: the file is empty`);
  if (file.size > MAX_FILE_BYTES) return refuse(`${file.name}: too large for an XM song (${(file.size / 2 ** 20).toFixed(0)} MB)`);
  open(new Uint8Array(await file.arrayBuffer()), file.name);
}

function refuse(text) {
  stop();
  $('song').textContent = '';
  say(text);
}

// The position at the frame the output plays now, not the one the node
// renders; while paused it stays.
function showPosition() {
  requestAnimationFrame(showPosition);
  if (!node || paused) return;
  const heard = context.getOutputTimestamp().contextTime * context.sampleRate;
  while (states.length > 1 && states[1].frame <= heard) states.shift();
  const at = states[0];
  if (!at || at.frame > heard) return;
  const seconds = at.state.seconds + (heard - at.frame) / context.sampleRate;
  const minutes = Math.floor(seconds / 60);
  $('where').textContent = `order ${at.state.order}, row ${at.state.row}, ${minutes}:${(seconds % 60).toFixed(1).padStart(4, '0')}`;
}

$('demo').onclick = async () => open(new Uint8Array(await demoSong), 'the demo song');
$('stop').onclick = stop;
$('pause').onclick = () => {
  paused = !paused;
  $('pause').textContent = paused ? 'Resume' : 'Pause';
  return paused ? node.pause() : node.play();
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
