// The WebAssembly module's player handles in JavaScript: what the worklet
// plays through, and what the tests render through. One instance of
// zimla.wasm holds any number of players.

// What an instance of zimla.wasm imports: only the notice that its memory
// grew, which needs nothing here, since every view is made afresh.
export const imports = { env: { emscripten_notify_memory_growth() {} } };

// The players of an instance of zimla.wasm.
export function zimlaOf(instance) {
  const zimla = instance.exports;
  zimla._initialize();
  // The memory may grow during any call, which detaches older views of it.
  const bytes = () => new Uint8Array(zimla.memory.buffer);
  // Read by hand: the worklet's scope has no TextDecoder.
  const text = (at) => {
    const all = bytes();
    let line = '';
    for (; all[at] !== 0; ++at) line += String.fromCharCode(all[at]);
    return line;
  };
  const failure = () => new Error(text(zimla.zimla_error_text(zimla.zimla_error())));
  return {
    // A player of an XM image (bytes) in the compact or the full mode, at
    // `rate` frames a second (0: the player's default), repeating without
    // end. Throws an Error whose message is the one-line reason when it
    // cannot play the song.
    open(image, { full = false, rate = 0 } = {}) {
      const at = zimla.zimla_image(image.length);
      if (at === 0) throw failure();
      bytes().set(image, at);
      let handle = zimla.zimla_open(at, image.length, full ? 1 : 0, rate);
      if (handle === 0) throw failure();
      const name = text(zimla.zimla_name());
      // After close the handle is 0, for which the module renders nothing.
      return {
        // The song's next frames, at most 4096: interleaved 16-bit stereo,
        // valid until the next render of any player of the instance.
        render(frames) {
          const count = zimla.zimla_render(handle, frames);
          return new Int16Array(zimla.memory.buffer, zimla.zimla_frames(), count * 2);
        },
        position() {
          return { order: zimla.zimla_order(handle), row: zimla.zimla_row(handle) };
        },
        name() {
          return name;
        },
        close() {
          zimla.zimla_close(handle);
          handle = 0;
        },
      };
    },
  };
}
