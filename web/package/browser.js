// The package in the browser: players that render to arrays on the page's
// own thread, and audio nodes that play a song on the audio thread, pulling
// its frames in the package's worklet at the context's rate. The module and
// the worklet are loaded from the package's own folder, once.
import { imports, playerOf } from './zimla.js';

const WASM = new URL('./zimla.wasm', import.meta.url);
const WORKLET = new URL('./worklet.js', import.meta.url);

let compiled = null;
// Compiled once for the page, whatever type the server says the file is.
function compiledModule() {
  return (compiled ??= fetch(WASM).then(async (response) => {
    if (!response.ok) throw new Error(`${WASM}: ${response.status} ${response.statusText}`);
    return WebAssembly.compile(await response.arrayBuffer());
  }));
}

export const Player = playerOf(async () => WebAssembly.instantiate(await compiledModule(), imports));

// The worklet, added once to each context.
const worklets = new WeakMap();
function workletOf(context) {
  if (!worklets.has(context)) worklets.set(context, context.audioWorklet.addModule(WORKLET));
  return worklets.get(context);
}

let ZimlaNode = null;
// Defined at the first node, so that a scope without audio nodes (a worker)
// can import the players.
function nodeClass() {
  return (ZimlaNode ??= class ZimlaNode extends AudioWorkletNode {
    #replies = new Map();
    #sent = 0;
    #closed = false;

    constructor(context, processorOptions) {
      super(context, 'zimla', { numberOfInputs: 0, outputChannelCount: [2], processorOptions });
      this.loaded = new Promise((resolve, reject) => {
        this.port.onmessage = ({ data }) => {
          if ('loaded' in data) {
            if (!data.loaded) return reject(new Error(data.error));
            this.name = data.name;
            resolve(this);
          } else if ('id' in data) {
            this.#replies.get(data.id)(data.value);
            this.#replies.delete(data.id);
          } else if ('state' in data) {
            this.dispatchEvent(new CustomEvent('state', { detail: data }));
          } else {
            this.dispatchEvent(new CustomEvent('ended', { detail: { frame: data.ended } }));
          }
        };
      });
    }

    // Resolves with the control's result once the audio thread has applied it.
    #control(control, ...args) {
      if (this.#closed) return Promise.resolve(undefined);
      return new Promise((resolve) => {
        const id = ++this.#sent;
        this.#replies.set(id, resolve);
        this.port.postMessage({ id, control, args });
      });
    }

    play() { return this.#control('play'); }
    pause() { return this.#control('pause'); }
    seek(where) { return this.#control('seek', where); }
    mute(channel, muted = true) { return this.#control('mute', channel, muted); }
    setRepeats(repeats) { return this.#control('setRepeats', repeats); }
    queueOrder(order, when) { return this.#control('queueOrder', order, when); }
    state() { return this.#control('state'); }
    // Asked for, not told at the start: a song whose pass never ends costs
    // the audio thread an hour of the song's clock to learn it.
    duration() { return this.#control('duration'); }
    restart() { return this.#control('restart'); }
    pattern(index) { return this.#control('pattern', index); }

    // Stops the song for good and releases its player.
    close() {
      const closed = this.#control('close');
      this.#closed = true;
      this.disconnect();
      return closed;
    }
  });
}

// An AudioWorkletNode of `context` that plays the XM image `image` (bytes),
// with Player.open's settings but at the context's rate, paused at first
// when `paused` is set. Rejects with the module's one-line reason when it
// cannot play the song.
export async function createZimlaNode(context, image, { mode, repeats, paused = false } = {}) {
  const [module] = await Promise.all([compiledModule(), workletOf(context)]);
  const Node = nodeClass();
  return new Node(context, { module, song: image, settings: { mode, repeats }, paused }).loaded;
}
