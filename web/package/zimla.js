// The player in JavaScript, over the WebAssembly module's exports: what
// Node's and the browser's entry points give (each defines how the module is
// loaded) and what the audio worklet plays through. One instance of
// zimla.wasm holds any number of players.

// What an instance of zimla.wasm imports: only the notice that its memory
// grew, which needs nothing here, since every view is made afresh.
export const imports = { env: { emscripten_notify_memory_growth() {} } };

// An instance's exports, ready for players.
export function ready(instance) {
  instance.exports._initialize();
  return instance.exports;
}

// The numbers zimla.h gives the modes and the boundaries of a queued jump;
// a name not here is passed on as -1, which the module refuses.
const MODES = { full: 0, compact: 1 };
const INTERPOLATIONS = { linear: 0, cubic: 1, sinc: 2 };
const BOUNDARIES = { 'next-row': 0, 'pattern-end': 1 };
// The layouts of ZimlaState and ZimlaCell, which web/module.cpp checks.
const STATE_SECONDS = 32;
const STATE_CHANNELS = 40;
const CHANNEL_BYTES = 16;
const CELL_FIELDS = ['note', 'instrument', 'volume', 'effect', 'parameter'];

// The memory may grow during any call, which detaches older views of it.
const bytesOf = (zimla) => new Uint8Array(zimla.memory.buffer);
// Read by hand: the worklet's scope has no TextDecoder.
function textOf(zimla, at) {
  const all = bytesOf(zimla);
  let line = '';
  for (; all[at] !== 0; ++at) line += String.fromCharCode(all[at]);
  return line;
}
const failure = (zimla) => new Error(textOf(zimla, zimla.zimla_error_text(zimla.zimla_error())));

// A song's player. Each entry point's Player opens one with `await
// Player.open(image, settings)`; the worklet makes one on its own instance.
// After close() it renders nothing and its controls do nothing.
export class Player {
  #zimla;
  #handle;
  #duration;

  // Opens a player of the XM image `image` (bytes) on the instance's exports
  // `zimla`, with ZimlaOpen's settings and defaults: the full mode, 44,100
  // Hz, one pass. Throws an Error whose message is the module's one-line
  // reason when it cannot play the song.
  constructor(zimla, image, { mode = 'full', rate = 0, repeats = 0, separation = 100, interpolation = 'linear' } = {}) {
    const at = zimla.zimla_image(image.length);
    if (at === 0) throw failure(zimla);
    bytesOf(zimla).set(image, at);
    const handle = zimla.zimla_open(at, image.length, MODES[mode] ?? -1, rate, repeats);
    if (handle === 0) throw failure(zimla);
    this.#zimla = zimla;
    this.#handle = handle;
    if (!this.setSeparation(separation) || !this.setInterpolation(interpolation)) {
      this.close();
      throw new Error(textOf(zimla, zimla.zimla_error_text(5)));
    }
    // The name is the song's, of the module's last open.
    this.name = textOf(zimla, zimla.zimla_name());
  }

  // The next frames, at most 4096, interleaved stereo, as a view of the
  // module's memory that the next render of any player of the instance
  // overwrites: for the audio thread, which must not allocate.
  view(frames, float) {
    const zimla = this.#zimla;
    if (float) return new Float32Array(zimla.memory.buffer, zimla.zimla_frames(), zimla.zimla_render_float(this.#handle, frames) * 2);
    return new Int16Array(zimla.memory.buffer, zimla.zimla_frames(), zimla.zimla_render(this.#handle, frames) * 2);
  }

  #renderAs(Samples, frames, float) {
    const out = new Samples(Math.max(0, frames) * 2);
    let done = 0;
    for (let block; done < frames && (block = this.view(frames - done, float)).length > 0; done += block.length / 2)
      out.set(block, done * 2);
    return done < frames ? out.subarray(0, done * 2) : out;
  }

  // The next `frames` frames, interleaved stereo, left first: fewer once the
  // last pass ends, then none. However the calls are split, and in either
  // format, the stream is the same.
  render(frames) {
    return this.#renderAs(Int16Array, frames, false);
  }

  // The same stream as floats, 1.0 at 16-bit full scale, not clipped.
  renderFloat(frames) {
    return this.#renderAs(Float32Array, frames, true);
  }

  // Seconds of one pass, exact to the frame; -1 when a pass does not end
  // within an hour.
  get duration() {
    return (this.#duration ??= this.#zimla.zimla_duration(this.#handle));
  }

  // Where the song goes on after a pass: { order, row }.
  get restart() {
    const at = this.#zimla.zimla_restart(this.#handle);
    const [order, row] = new Int32Array(this.#zimla.memory.buffer, at, 2);
    return { order, row };
  }

  // The cells of pattern `index` as the song holds them, row after row, each
  // row one cell for each of the song's channels; none for a pattern the
  // song does not have.
  pattern(index) {
    const zimla = this.#zimla;
    const rows = [];
    for (let row = 0; ; ++row) {
      const cells = [];
      for (let at; (at = zimla.zimla_cell(this.#handle, index, row, cells.length)) !== 0;) {
        const bytes = bytesOf(zimla);
        cells.push(Object.fromEntries(CELL_FIELDS.map((field, i) => [field, bytes[at + i]])));
      }
      if (cells.length === 0) return rows;
      rows.push(cells);
    }
  }

  // Moves playback to { seconds } from the start, or to where the first pass
  // first reaches { order, row }. False when there is no such time or place
  // (a time past the last pass's end: nothing more plays).
  seek({ seconds, order, row = 0 }) {
    if (seconds !== undefined) return this.#zimla.zimla_seek_time(this.#handle, seconds) === 1;
    return this.#zimla.zimla_seek_order(this.#handle, order, row) === 1;
  }

  // Silences channel `channel` (0..31), or lets it be heard again.
  mute(channel, muted = true) {
    this.#zimla.zimla_mute(this.#handle, channel, muted ? 1 : 0);
  }

  // The stereo separation in percent: 0 mono, 100 as the song pans, up to
  // 200. False for a percent outside (nothing changes).
  setSeparation(percent) {
    return this.#zimla.zimla_set_separation(this.#handle, percent) === 0;
  }

  // 'linear' (as the tracker), 'cubic' or 'sinc', from the next block on.
  setInterpolation(kind) {
    return this.#zimla.zimla_set_interpolation(this.#handle, INTERPOLATIONS[kind] ?? -1) === 0;
  }

  // Passes to play after the current one: 0 ends with it, -1 without end.
  setRepeats(repeats) {
    this.#zimla.zimla_set_repeats(this.#handle, repeats);
  }

  // Queues a jump to order position `order`'s first row, at the next row or
  // where the current pattern ends; a negative order drops it. False for an
  // order past the song's length or an unknown boundary.
  queueOrder(order, when = 'next-row') {
    return this.#zimla.zimla_queue_order(this.#handle, order, BOUNDARIES[when] ?? -1) === 1;
  }

  // The order and row the frames rendered last have reached.
  position() {
    return { order: this.#zimla.zimla_order(this.#handle), row: this.#zimla.zimla_row(this.#handle) };
  }

  // The state heard at the end of the frames rendered last.
  state() {
    const zimla = this.#zimla;
    const data = new DataView(zimla.memory.buffer, zimla.zimla_state(this.#handle));
    const int = (at) => data.getInt32(at, true);
    const channels = [];
    for (let c = 0, at = STATE_CHANNELS; c < int(24); ++c, at += CHANNEL_BYTES)
      channels.push({ note: int(at), instrument: int(at + 4), volume: int(at + 8), panning: int(at + 12) });
    return {
      order: int(0), pattern: int(4), row: int(8), tick: int(12), speed: int(16), bpm: int(20),
      queuedOrder: int(28), seconds: data.getFloat64(STATE_SECONDS, true), channels,
    };
  }

  // Releases the player and its song.
  close() {
    this.#zimla.zimla_close(this.#handle);
    this.#handle = 0;
  }
}

// The Player of an entry point, whose players share one instance of the
// module, which `instantiate()` gives at the first open.
export function playerOf(instantiate) {
  let zimla = null;
  const Base = Player;
  return class Player extends Base {
    static async open(image, settings) {
      return new this(await (zimla ??= instantiate().then(ready)), image, settings);
    }
  };
}
