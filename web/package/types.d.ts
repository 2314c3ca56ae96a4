// The types both entry points share.

/** Settings of a player; all are optional. */
export interface Settings {
  /** 'full' (default): every XM command as Fasttracker 2 plays it; 'compact': the player's compact command set. */
  mode?: 'full' | 'compact';
  /** Frames per second, 8000..192000 (default 44100). Nodes play at their context's rate instead. */
  rate?: number;
  /** Passes after the first: 0 (default) plays once, -1 repeats without end. */
  repeats?: number;
  /** Stereo separation in percent: 0 mono, 100 (default) as the song pans, up to 200. */
  separation?: number;
  /** How samples are read between their values: 'linear' (default, as the tracker), 'cubic' or 'sinc'. */
  interpolation?: Interpolation;
}

export type Interpolation = 'linear' | 'cubic' | 'sinc';

/** Where to seek: a time from the start, or where the first pass first reaches a row of an order position. */
export type Place = { seconds: number } | { order: number; row?: number };

/** Where a queued jump is taken. */
export type Boundary = 'next-row' | 'pattern-end';

export interface ChannelState {
  /** The cell's note on the row heard: 1..96, 97 key-off, 0 none. */
  note: number;
  /** The cell's instrument, 1..128, 0 none. */
  instrument: number;
  /** The level heard, 0..64 at the song's full volume. */
  volume: number;
  /** 0 fully left .. 255 fully right. */
  panning: number;
}

/** One cell of a pattern, as the song holds it. */
export interface Cell {
  /** 1..96, 97 key-off, 0 none. */
  note: number;
  /** 1..128, 0 none. */
  instrument: number;
  /** The volume column's byte, 0 none. */
  volume: number;
  effect: number;
  parameter: number;
}

/** The order and row the song goes on from after a pass. */
export type Restart = { order: number; row: number };

/** The state heard at the end of the frames rendered last. */
export interface State {
  order: number;
  pattern: number;
  row: number;
  tick: number;
  speed: number;
  bpm: number;
  /** The jump queueOrder queued, -1 none. */
  queuedOrder: number;
  /** The stream's time. */
  seconds: number;
  /** One for each channel the song plays. */
  channels: ChannelState[];
}

/** A song's player, rendering on the calling thread. After close() it renders nothing and its controls do nothing. */
export declare class Player {
  private constructor();
  /** Opens a player of an XM image. Rejects with an Error whose message is the player's one-line reason when it cannot play the song. */
  static open(image: Uint8Array, settings?: Settings): Promise<Player>;
  /** The song's name. */
  readonly name: string;
  /** Seconds of one pass, exact to the frame; -1 when a pass does not end within an hour. */
  readonly duration: number;
  /** Where the song goes on after a pass. */
  readonly restart: Restart;
  /** The cells of a pattern, row after row, each row one cell for each of the song's channels; none for a pattern the song does not have. */
  pattern(index: number): Cell[][];
  /** The next frames, interleaved stereo, left first: fewer once the last pass ends, then none. */
  render(frames: number): Int16Array;
  /** The same stream as floats, 1.0 at 16-bit full scale, not clipped. */
  renderFloat(frames: number): Float32Array;
  /** Moves playback; false when there is no such time or place. */
  seek(place: Place): boolean;
  /** Silences channel 0..31 (muted true, the default), or lets it be heard again. */
  mute(channel: number, muted?: boolean): void;
  /** Passes to play after the current one: 0 ends with it, -1 repeats without end. */
  setRepeats(repeats: number): void;
  /** Stereo separation in percent, 0..200; false for a percent outside. */
  setSeparation(percent: number): boolean;
  /** How samples are read between their values; false for an unknown kind. */
  setInterpolation(kind: Interpolation): boolean;
  /** Queues a jump to an order position's first row (default: at the next row); a negative order drops it. False for an order past the song's length. */
  queueOrder(order: number, when?: Boundary): boolean;
  /** The order and row the frames rendered last have reached. */
  position(): { order: number; row: number };
  state(): State;
  /** Releases the player and its song. */
  close(): void;
}
