// The package's audio worklet: plays songs on the audio rendering thread,
// pulling their frames from the WebAssembly module, so the page's main
// thread has no part in the sound. Every node of the worklet plays through
// one instance of the module, made by the first, with a player of its own
// at the context's rate. A node's options carry the compiled module, the
// song, its settings and whether it starts paused; its port carries the
// node's controls (browser.js) and their results, and tells the node
// whether the song opened (or why not), the state at each row and at least
// STATES_A_SECOND times a second between them (the levels change within a
// row) with the context's frame where it is heard, and where the last pass
// ended.
import { Player, imports, ready } from './zimla.js';

let zimla = null;
const STATES_A_SECOND = 25;

class ZimlaProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { module, song, settings, paused } = options.processorOptions;
    this.paused = paused;
    this.ended = false;
    this.order = this.row = -1;
    this.nextState = 0;
    try {
      zimla ??= ready(new WebAssembly.Instance(module, imports));
      this.player = new Player(zimla, song, { ...settings, rate: sampleRate });
      this.port.postMessage({ loaded: true, name: this.player.name });
    } catch (error) {
      this.player = null;
      this.port.postMessage({ loaded: false, error: error.message });
    }
    this.port.onmessage = ({ data: { id, control, args } }) => {
      let value;
      if (control === 'play' || control === 'pause') this.paused = control === 'pause';
      else if (control === 'close') this.close();
      else if (control === 'duration' || control === 'restart') value = this.player[control];
      else value = this.player[control](...args);
      // A state to tell after every control, whether the row changed or not.
      this.order = -1;
      this.port.postMessage({ id, value });
    };
  }

  close() {
    this.player.close();
    this.player = null;
  }

  // Ends (false) once the song is closed or cannot play, so that the node
  // can go. The outputs start each quantum as silence.
  process(inputs, outputs) {
    if (!this.player) return false;
    if (this.paused) return true;
    const [left, right] = outputs[0];
    const frames = this.player.view(left.length, true);
    const count = frames.length / 2;
    for (let i = 0; i < count; ++i) {
      left[i] = frames[2 * i];
      right[i] = frames[2 * i + 1];
    }
    if (count < left.length && !this.ended) this.port.postMessage({ ended: currentFrame + count });
    this.ended = count < left.length;
    const { order, row } = this.player.position();
    if (order !== this.order || row !== this.row || currentFrame >= this.nextState) {
      this.order = order;
      this.row = row;
      this.nextState = currentFrame + sampleRate / STATES_A_SECOND;
      this.port.postMessage({ frame: currentFrame + left.length, state: this.player.state() });
    }
    return true;
  }
}

registerProcessor('zimla', ZimlaProcessor);
