// The page: picks a song (the demo, a file, a drop) and a mode, plays it
// through the worklet, and shows the position being heard. The module is
// compiled and the context made once; each song gets a node of its own.
// Larger files are refused before they are read; see MAXIMUM_MEMORY in
// platform/web/web.cmake.
const MAX_FILE_BYTES = 64 << 20;

const $ = (id) => document.getElementById(id);
const module = WebAssembly.compileStreaming(fetch('zimla.wasm'));
const demoSong = fetch('demo.xm').then((response) => response.arrayBuffer());
let context = null;
let node = null;
let current = null;       // { image, label } of the song chosen last
let positions = [];       // { frame, order, row } from the worklet, oldest first
let startFrame = -1;

function say(text) {
  $('message').textContent = text;
}

// The context is made on the first press, as browsers want a gesture for it,
// at the output's own rate, which the worklet plays at. A dropped file is no
// gesture to some of them: the sound then waits for the next click.
async function audioContext() {
  if (!context) {
    context = new AudioContext({ latencyHint: 'interactive' });
    await context.audioWorklet.addModule('worklet.js');
  }
  if (context.state !== 'running') {
    context.resume();
    if (context.state !== 'running') say('Click anywhere to let the browser start the sound.');
  }
  return context;
}

function stop() {
  if (node) {
    node.port.postMessage('stop');
    node.disconnect();
    node = null;
  }
  positions = [];
  startFrame = -1;
  $('stop').disabled = true;
}

async function play(image, label) {
  const pressed = performance.now();
  stop();
  current = { image, label };
  say('');
  const ctx = await audioContext();
  const full = document.querySelector('input[name=mode]:checked').value === 'full';
  node = new AudioWorkletNode(ctx, 'zimla', {
    numberOfInputs: 0,
    outputChannelCount: [2],
    processorOptions: { module: await module, song: image, full },
  });
  const playing = node;
  playing.port.onmessage = ({ data }) => {
    if (playing !== node) return;
    if ('loaded' in data) {
      if (data.loaded) {
        $('song').textContent = data.name || label;
      } else {
        stop();
        $('song').textContent = '';
        say(`${label}: ${data.error}`);
      }
    } else if ('sounding' in data) {
      // Until the sound leaves the speaker: the output's own latency.
      const ms = performance.now() - pressed + 1000 * (ctx.baseLatency + (ctx.outputLatency || 0));
      document.body.dataset.firstSoundMs = ms.toFixed(0);
    } else {
      startFrame = data.start;
      positions.push(data);
    }
  };
  playing.connect(ctx.destination);
  $('stop').disabled = false;
}

async function open(file) {
  if (file.size === 0) return refuse(`${file.name}: the file is empty`);
  if (file.size > MAX_FILE_BYTES) return refuse(`${file.name}: too large for an XM song (${(file.size / 2 ** 20).toFixed(0)} MB)`);
  try {
    await play(new Uint8Array(await file.arrayBuffer()), file.name);
  } catch (error) {
    refuse(`${file.name}: ${error.message}`);
  }
}

function refuse(text) {
  stop();
  $('song').textContent = '';
  say(text);
}

// The position at the frame the output plays now, not the one the worklet
// renders.
function showPosition() {
  requestAnimationFrame(showPosition);
  if (!context || startFrame < 0) return;
  const heard = context.getOutputTimestamp().contextTime * context.sampleRate;
  while (positions.length > 1 && positions[1].frame <= heard) positions.shift();
  const at = positions[0];
  if (!at || at.frame > heard) return;
  const seconds = Math.max(0, heard - startFrame) / context.sampleRate;
  const minutes = Math.floor(seconds / 60);
  $('where').textContent = `order ${at.order}, row ${at.row}, ${minutes}:${(seconds % 60).toFixed(1).padStart(4, '0')}`;
}

$('demo').onclick = async () => play(new Uint8Array(await demoSong), 'the demo song');
$('stop').onclick = stop;
$('file').onchange = () => {
  if ($('file').files.length) open($('file').files[0]);
  $('file').value = '';
};
for (const radio of document.querySelectorAll('input[name=mode]'))
  radio.onchange = () => node && play(current.image, current.label);
const drop = $('drop');
drop.ondragover = (event) => {
  event.preventDefault();
  drop.classList.add('over');
};
drop.ondragleave = () => drop.classList.remove('over');
drop.ondrop = (event) => {
  event.preventDefault();
  drop.classList.remove('over');
  if (event.dataTransfer.files.length) open(event.dataTransfer.files[0]);
};
Promise.all([module, demoSong]).then(
  () => ($('demo').disabled = false),
  (error) => say(`The player could not be loaded: ${error.message}`),
);
document.addEventListener('pointerdown', () => {
  if (context && context.state !== 'running') context.resume().then(() => say(''));
});
requestAnimationFrame(showPosition);
