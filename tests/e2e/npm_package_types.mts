// A program on both of the npm package's entries, which must type-check
// against its declarations; each line marked @ts-expect-error must not.
import { Player, type Cell, type State } from 'zimla';
import { createZimlaNode, Player as PagePlayer, type ZimlaNode } from 'zimla/browser';

const player: Player = await Player.open(new Uint8Array(0), { rate: 48000, mode: 'compact', repeats: -1 });
const frames: Int16Array = player.render(128);
const floats: Float32Array = player.renderFloat(128);
const seconds: number = player.duration + frames.length + floats.length;
const moved: boolean = player.seek({ seconds }) && player.seek({ order: 1, row: 8 }) && player.seek({ order: 2 });
player.mute(3);
player.mute(3, false);
player.setRepeats(0);
const queued: boolean = player.queueOrder(2, 'pattern-end') && player.queueOrder(-1);
const state: State = player.state();
const heard: number = state.channels[0].volume + state.seconds + state.queuedOrder + player.position().row;
const name: string = player.name;
const cells: Cell[][] = player.pattern(0);
const volumeColumn: number = cells[0][0].volume + player.restart.order + player.restart.row;
player.close();
// @ts-expect-error: no such mode
await Player.open(new Uint8Array(0), { mode: 'loud' });
// @ts-expect-error: a seek is to a time or an order
player.seek({ minutes: 1 });
// @ts-expect-error: no such boundary
player.queueOrder(1, 'soon');
// @ts-expect-error: the restart point is read, not set
player.restart = { order: 0, row: 0 };
// @ts-expect-error: players are opened, not constructed
new Player();

const context = new AudioContext();
const node: ZimlaNode = await createZimlaNode(context, new Uint8Array(0), { mode: 'full', paused: true });
const audioNode: AudioWorkletNode = node;
audioNode.connect(context.destination);
node.addEventListener('state', ({ detail }) => console.log(detail.frame, detail.state.row));
node.addEventListener('ended', ({ detail }) => console.log(detail.frame));
const results: [void, boolean, boolean, State] = await Promise.all([node.play(), node.seek({ seconds: 1 }), node.queueOrder(1), node.state()]);
const nodeCells: Cell[][] = await node.pattern((await node.restart()).order);
await node.mute(1, true);
await node.setRepeats(-1);
await node.pause();
await node.close();
// @ts-expect-error: a node plays at its context's rate
await createZimlaNode(context, new Uint8Array(0), { rate: 48000 });
const pagePlayer: PagePlayer = await PagePlayer.open(new Uint8Array(0));
console.log(moved, queued, heard, name, volumeColumn, nodeCells, results, node.name + (await node.duration()), pagePlayer.duration);
