// The left rail: every instrument the server knows or can see, connect and disconnect, and
// new virtual instruments.
import { h, clear } from '../dom.js';
import { on, emit } from '../events.js';
import { registry } from '../rpc.js';
import { state, refreshScan, select } from '../state.js';
import { showErrorIn, errorSlot } from '../notices.js';
import { askText } from '../dialog.js';
import { isTableRatesId } from './channel_rates.js';

const RESOLUTIONS = ['Standard', 'HighResA', 'HighResB', 'HighResC'];
const NARROW_PX = 1100; // below this the rail leaves the main area too narrow for two cards

export function mountRail(rail) {
  const list = h('ul', { class: 'instrument-list', 'aria-label': 'Instruments' });
  const scanError = errorSlot();
  const scanButton = h('button', { text: 'Scan', title: 'Look for instruments again' });
  const virtualButton = h('button', { text: '+ Virtual instrument' });
  scanButton.addEventListener('click', async () => {
    scanButton.disabled = true;
    try {
      await refreshScan();
      showErrorIn(scanError, null);
    } catch (error) {
      showErrorIn(scanError, error);
    } finally {
      scanButton.disabled = false;
    }
  });
  virtualButton.addEventListener('click', () => createVirtual(scanError));
  const toggle = h('button', { class: 'rail-toggle', onclick: () => { userChose = true; setCollapsed(!collapsed()); } });
  const setCollapsed = (on) => {
    document.body.classList.toggle('rail-collapsed', on);
    toggle.textContent = on ? '»' : '«';
    toggle.setAttribute('aria-label', on ? 'Show the instrument list' : 'Hide the instrument list');
    toggle.title = toggle.getAttribute('aria-label');
    emit('layout:changed');
  };
  const collapsed = () => document.body.classList.contains('rail-collapsed');
  let userChose = false;
  setCollapsed(false);
  // Out of the way once an instrument is on screen (on a narrow window, unless the user chose);
  // back when none is.
  // A connection made from the list is what the list was opened for: it makes room again.
  on('instrument:connected', () => { userChose = false; });
  on('scan', () => {
    if (!state.selected) {
      userChose = false;
      if (collapsed()) setCollapsed(false);
    } else if (!userChose && !collapsed() && window.innerWidth < NARROW_PX) {
      setCollapsed(true);
    }
  });
  clear(rail,
    h('div', { class: 'rail-head' }, toggle, h('h2', { text: 'Instruments' }), scanButton),
    scanError, list,
    h('div', { class: 'rail-foot' }, virtualButton));
  on('scan', (scan) => renderList(list, scan));
}

function renderList(list, scan) {
  if (!scan.length) {
    clear(list, h('li', { class: 'empty', text: 'No instrument found. Check the cables and press Scan.' }));
    return;
  }
  clear(list, scan.map((element) => (element.active === 1 ? activeItem(element) : inactiveItem(element))));
}

function activeItem(element) {
  const selected = state.selected === element.id;
  const measurements = (element.measurements ?? []).filter((m) => !isTableRatesId(m.id));
  const counts = {};
  for (const m of measurements) counts[m.pyClassName] = (counts[m.pyClassName] ?? 0) + 1;
  const countText = Object.entries(counts).map(([name, n]) => `${n} ${name}`).join(', ');
  const synced = (element.syncedDevices ?? []).map((d) => d.serial).join(', ');
  return h('li', { class: `instrument active${selected ? ' selected' : ''}` },
    h('button', {
      class: 'instrument-select', 'aria-current': selected ? 'true' : undefined,
      onclick: () => select(element.id),
    },
    h('span', { class: 'dot on', 'aria-hidden': 'true' }),
    h('span', { class: 'instrument-id', text: element.id }),
    h('span', { class: 'instrument-model', text: element.model }),
    h('span', { class: 'instrument-meta' },
      `${measurements.length} measurement${measurements.length === 1 ? '' : 's'}`,
      countText ? ` (${countText})` : '',
      synced ? h('span', { class: 'synced', text: ` · synced: ${synced}` }) : null)));
}

function inactiveItem(element) {
  const resolution = h('select', { 'aria-label': `Resolution for ${element.id}` },
    RESOLUTIONS.map((r) => h('option', { value: r, text: r })));
  const slot = errorSlot();
  const connect = h('button', { class: 'primary', text: 'Connect' });
  connect.addEventListener('click', async () => {
    connect.disabled = true;
    connect.textContent = 'Connecting…';
    try {
      const result = await registry('createQuolvar', [element.id, resolution.value], {}, { long: true });
      state.selected = result.id;
      emit('instrument:connected');
      await refreshScan();
      emit('setup:changed');
    } catch (error) {
      showErrorIn(slot, error);
      connect.disabled = false;
      connect.textContent = 'Connect';
    }
  });
  return h('li', { class: 'instrument inactive' },
    h('div', { class: 'instrument-line' },
      h('span', { class: 'dot', 'aria-hidden': 'true' }),
      h('span', { class: 'instrument-id', text: element.id }),
      h('span', { class: 'instrument-model', text: element.model })),
    h('div', { class: 'instrument-connect' }, resolution, connect), slot);
}

async function createVirtual(slot) {
  const id = await askText({
    title: 'New virtual instrument', label: 'Id of the virtual instrument', value: 'virtual1',
    pattern: '[A-Za-z0-9]{1,10}', hint: 'Up to 10 letters and digits; it names the instrument in addresses.',
    confirmLabel: 'Create',
  });
  if (!id) return;
  try {
    await registry('createQuolvarVirtual', [id], {}, { long: true });
    state.selected = id;
    emit('instrument:connected');
    await refreshScan();
    emit('setup:changed');
    showErrorIn(slot, null);
  } catch (error) {
    showErrorIn(slot, error);
  }
}
