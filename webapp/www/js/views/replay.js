// Replay of recorded time tags on a virtual instrument: the file, and the speed.
import { h, field } from '../dom.js';
import { instrument } from '../rpc.js';
import { errorSlot, attempt } from '../notices.js';

export function mountReplay(ctx) {
  const file = h('input', { type: 'text', placeholder: 'path of a recorded file on the server', size: 36 });
  const speed = h('input', { type: 'number', min: 0, step: 'any', value: 1 });
  const slot = errorSlot();
  const speedNow = h('span', { class: 'muted' });
  const call = (method, args, after) => attempt(slot, async () => {
    after?.(await instrument(ctx.serial, method, args, {}, { long: method === 'replay' }));
  });
  const readSpeed = () => call('getReplaySpeed', [], (v) => { speedNow.textContent = `now ${v}×`; speed.value = v; });
  readSpeed();
  return h('section', { class: 'subpanel' }, h('h3', { text: 'Replay' }),
    h('p', { class: 'muted', text: 'A virtual instrument plays back time tags recorded earlier; its measurements work as on hardware.' }),
    field('Recorded file', file),
    h('div', { class: 'button-row' },
      h('button', { class: 'primary', text: 'Replay', onclick: () => call('replay', [file.value]) }),
      h('button', { text: 'Stop', onclick: () => call('stop', []) })),
    field('Replay speed (1 = real time, 0 = as fast as possible)', speed),
    h('div', { class: 'button-row' },
      h('button', { text: 'Set speed', onclick: () => call('setReplaySpeed', [Number(speed.value)], readSpeed) }), speedNow),
    slot);
}
