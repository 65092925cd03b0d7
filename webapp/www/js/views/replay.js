// Replay of recorded time tags on a virtual instrument: the file, its state, and the speed.
// While a replay is on, its state is asked once a second with a zero time-out, so the server is
// never held waiting for the end of a file.
import { h, field } from '../dom.js';
import { instrument, registry } from '../rpc.js';
import { errorSlot, attempt, showErrorIn } from '../notices.js';
import { parseSI } from '../units.js';

const WATCH_MS = 1000;

export function mountReplay(ctx) {
  const file = h('input', { type: 'text', placeholder: 'path of a recorded file on the server', size: 36, list: `replay-samples-${ctx.serial}` });
  // The simulated library's sample files, offered as choices (none with the instrument library).
  const samples = h('datalist', { id: `replay-samples-${ctx.serial}` });
  registry('getReplaySamples', []).then((list) => {
    for (const s of list || []) samples.append(h('option', { value: s.file, label: `sample: ${s.name}` }));
  }, () => {});
  const queue = h('input', { type: 'checkbox' });
  const speed = h('input', { type: 'text', inputmode: 'decimal', class: 'num', value: 1 });
  const slot = errorSlot();
  const speedNow = h('span', { class: 'muted' });
  const stateEl = h('p', { class: 'replay-state', role: 'status', text: 'Nothing replayed yet.' });
  let replayId = null;
  let replayed = '';
  let watch = null;
  const call = (method, args = [], kwargs = {}) => attempt(slot, () => instrument(ctx.serial, method, args, kwargs));
  const show = (text, playing) => {
    stateEl.textContent = text;
    stateEl.classList.toggle('playing', playing);
  };
  const follow = async () => {
    clearTimeout(watch);
    if (replayId === null || !stateEl.isConnected) return;
    const done = await call('waitForCompletion', [replayId, 0]);
    if (done === undefined) return;
    if (done) show(`Replayed ${replayed}.`, false);
    else watch = setTimeout(follow, WATCH_MS);
  };
  const play = async () => {
    const name = file.value.trim();
    show(`Starting ${name}…`, true);
    const id = await call('replay', [name], { queue: queue.checked });
    if (id === undefined) {
      show(replayId === null ? 'Nothing replayed yet.' : stateEl.textContent, false);
      return;
    }
    replayId = id;
    replayed = name;
    show(`Playing ${name} (replay ${id}).`, true);
    watch = setTimeout(follow, WATCH_MS);
  };
  const stop = async () => {
    if ((await call('stop')) === undefined) return;
    clearTimeout(watch);
    replayId = null;
    show('Stopped.', false);
  };
  const readSpeed = async () => {
    const v = await call('getReplaySpeed');
    if (v === undefined) return;
    speedNow.textContent = `now ${v}×`;
    speed.value = v;
  };
  const setSpeed = async () => {
    let factor;
    try {
      factor = parseSI(speed.value);
    } catch (error) {
      showErrorIn(slot, error);
      return;
    }
    if ((await call('setReplaySpeed', [factor])) === undefined) return;
    await readSpeed();
  };
  readSpeed();
  return h('section', { class: 'subpanel' }, h('h3', { text: 'Replay' }),
    h('p', { class: 'muted', text: 'A virtual instrument plays back time tags recorded earlier; its measurements work as on hardware.' }),
    field('Recorded file', file), samples,
    h('label', { class: 'check' }, queue, ' Queue after the file playing now'),
    h('div', { class: 'button-row' },
      h('button', { class: 'primary', text: 'Replay', onclick: play }),
      h('button', { text: 'Stop', onclick: stop })),
    stateEl,
    field('Replay speed (1 = real time, 0 or less = as fast as possible)', speed),
    h('div', { class: 'button-row' }, h('button', { text: 'Set speed', onclick: setSpeed }), speedNow),
    slot);
}
