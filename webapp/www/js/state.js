// What the page knows of the server: the last scan and the instrument on screen.
import { emit } from './events.js';
import { registry } from './rpc.js';

export const state = {
  scan: [],
  selected: null,
  hadInstruments: false,
};

export const activeInstruments = () => state.scan.filter((e) => e.active === 1);

export async function refreshScan() {
  state.scan = await registry('scanQuolvar');
  if (activeInstruments().length) state.hadInstruments = true;
  const active = activeInstruments().map((e) => e.id);
  if (state.selected && !active.includes(state.selected)) state.selected = null;
  if (!state.selected && active.length) state.selected = active[0];
  emit('scan', state.scan);
  return state.scan;
}

export function select(serial) {
  state.selected = serial;
  emit('scan', state.scan);
}
