// The package in Node: players that render to arrays, with the module read
// from the package's own folder.
import { readFile } from 'node:fs/promises';
import { imports, playerOf } from './zimla.js';

export const Player = playerOf(async () =>
  (await WebAssembly.instantiate(await readFile(new URL('./zimla.wasm', import.meta.url)), imports)).instance);
