export { Player } from './types.js';
export type { Settings, Place, Boundary, State, ChannelState, Cell, Restart } from './types.js';
