export { Player } from './types.js';
export type { Settings, Place, Boundary, State, ChannelState } from './types.js';
