// The audio worklet: plays songs, pulling their frames from the WebAssembly
// module on the audio rendering thread, so the page's main thread has no part
// in the sound. A node is made for each song; its options carry the compiled
// module, the song image and the mode. Every node of the worklet plays
// through one instance of the module, made by the first, with a player of its
// own at the worklet's rate, closed when the node is told to stop. A node
// tells the page through its port whether the song opened (or why not), when
// the first sound left it, and at which frame of the context the position
// (order, row) changed and at which the song began, so that the page can show
// what is being heard rather than what is being rendered.
import { imports, zimlaOf } from './zimla.js';

let zimla = null;

class ZimlaProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const { module, song, full } = options.processorOptions;
    try {
      zimla ??= zimlaOf(new WebAssembly.Instance(module, imports));
      this.player = zimla.open(song, { full, rate: sampleRate });
      this.playing = true;
      this.port.postMessage({ loaded: true, name: this.player.name() });
    } catch (error) {
      this.playing = false;
      this.port.postMessage({ loaded: false, error: error.message });
    }
    this.sounding = false;
    this.start = -1;  // the context's frame at the song's first frame
    this.order = -1;
    this.row = -1;
    this.port.onmessage = () => {
      if (!this.playing) return;
      this.playing = false;
      this.player.close();
    };
  }

  // Ends (false) once the song stops or cannot play, so that the node can go.
  process(inputs, outputs) {
    if (!this.playing) return false;
    if (this.start < 0) this.start = currentFrame;
    const [left, right] = outputs[0];
    const frames = this.player.render(left.length);
    let loud = false;
    for (let i = 0; i < left.length; ++i) {
      // Exact in single precision: the 16-bit samples come back unchanged.
      left[i] = frames[2 * i] / 32768;
      right[i] = frames[2 * i + 1] / 32768;
      loud ||= frames[2 * i] !== 0 || frames[2 * i + 1] !== 0;
    }
    if (loud && !this.sounding) {
      this.sounding = true;
      this.port.postMessage({ sounding: currentFrame });
    }
    const { order, row } = this.player.position();
    if (order !== this.order || row !== this.row) {
      this.order = order;
      this.row = row;
      this.port.postMessage({ start: this.start, frame: currentFrame + left.length, order, row });
    }
    return true;
  }
}

registerProcessor('zimla', ZimlaProcessor);
