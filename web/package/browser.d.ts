import type { Boundary, Cell, Place, Restart, Settings, State } from './types.js';
export { Player } from './types.js';
export type { Settings, Place, Boundary, State, ChannelState, Cell, Restart } from './types.js';

export interface NodeSettings extends Omit<Settings, 'rate'> {
  /** Start paused, until play(). */
  paused?: boolean;
}

/** The state at each row, and at least 25 times a second between rows, with the context's frame where it is heard. */
export interface StateEvent extends CustomEvent<{ frame: number; state: State }> {}
/** The last pass ended; the node plays silence until a control gives it more. */
export interface EndedEvent extends CustomEvent<{ frame: number }> {}

export interface ZimlaNodeEventMap extends AudioWorkletNodeEventMap {
  state: StateEvent;
  ended: EndedEvent;
}

/** A node playing a song on the audio thread; each control resolves once the audio thread has applied it. */
export interface ZimlaNode extends AudioWorkletNode {
  readonly name: string;
  /** Seconds of one pass; -1 when a pass does not end within an hour (which costs the audio thread an hour of the song's clock to learn). */
  duration(): Promise<number>;
  /** Where the song goes on after a pass. */
  restart(): Promise<Restart>;
  /** The cells of a pattern, as Player.pattern gives them. */
  pattern(index: number): Promise<Cell[][]>;
  play(): Promise<void>;
  pause(): Promise<void>;
  seek(place: Place): Promise<boolean>;
  mute(channel: number, muted?: boolean): Promise<void>;
  setRepeats(repeats: number): Promise<void>;
  queueOrder(order: number, when?: Boundary): Promise<boolean>;
  state(): Promise<State>;
  /** Stops the song for good, releases its player and disconnects the node. */
  close(): Promise<void>;
  addEventListener<K extends keyof ZimlaNodeEventMap>(type: K, listener: (this: ZimlaNode, event: ZimlaNodeEventMap[K]) => unknown, options?: boolean | AddEventListenerOptions): void;
  addEventListener(type: string, listener: EventListenerOrEventListenerObject, options?: boolean | AddEventListenerOptions): void;
}

/** An AudioWorkletNode of the context playing an XM image at the context's rate. Rejects with the player's one-line reason when it cannot play the song. */
export declare function createZimlaNode(context: BaseAudioContext, image: Uint8Array, settings?: NodeSettings): Promise<ZimlaNode>;
