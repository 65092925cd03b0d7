// Software clock (both kinds), network sharing (physical instruments) and replay (virtual
// ones). Each panel sends its whole state, as the server stores it whole.
import { h, clear, field } from '../dom.js';
import { emit } from '../events.js';
import { instrument } from '../rpc.js';
import { errorSlot, attempt, showErrorIn } from '../notices.js';
import { mountReplay } from './replay.js';
import { parseSI } from '../units.js';

// The library's access modes, by number.
const ACCESS_MODES = [['0', 'Listen'], ['1', 'Control'], ['2', 'Synchronous control']];

export function mountClockAndSharing(panel, ctx, onStatus) {
  const clock = clockPanel(ctx, onStatus);
  clear(panel, h('div', { class: 'two-col' }, clock, ctx.isVirtual ? mountReplay(ctx) : sharingPanel(ctx)));
  return {};
}

function risingOptions(ctx, chosen) {
  return ctx.layout.filter((i) => i.rising !== null).map((i) =>
    h('option', { value: i.rising, text: `${ctx.names.byNumber[i.rising] ?? i.rising} (${i.rising})`, selected: chosen === i.rising }));
}

function clockPanel(ctx, onStatus) {
  const stored = ctx.dict.software_clock ?? {};
  const channel = h('select', {}, h('option', { value: '', text: 'Off' }), risingOptions(ctx, stored.clock_channel?.value));
  // Text, so that SI prefixes can be typed: 10M, 10 MHz, 1e7.
  const frequency = h('input', { type: 'text', inputmode: 'decimal', value: String(stored.input_frequency?.value ?? 10000000),
    title: 'hertz; 10M or 10 MHz for 10000000' });
  const periods = h('input', { type: 'number', min: 1, step: 1, value: stored.averaging_periods?.value ?? 1000 });
  const live = h('dl', { class: 'facts' });
  const slot = errorSlot();
  const apply = h('button', { class: 'primary', text: 'Apply clock' });
  apply.addEventListener('click', async () => {
    let hertz;
    try {
      hertz = parseSI(frequency.value, 'Hz');
      if (!(hertz > 0)) throw new Error('The input frequency must be above 0 Hz');
    } catch (error) {
      showErrorIn(slot, error);
      return;
    }
    const next = {
      input_frequency: { value: hertz },
      averaging_periods: { value: Number(periods.value) },
      clock_channel: { value: channel.value === '' ? null : Number(channel.value) },
    };
    apply.disabled = true;
    apply.textContent = channel.value === '' ? 'Applying…' : 'Locking… (the server waits for the clock)';
    await attempt(slot, async () => {
      const state = await instrument(ctx.serial, 'handleSoftwareClock', [next], {}, { long: true });
      ctx.dict.software_clock = state;
      showLive(state);
      emit('setup:changed');
    });
    apply.disabled = false;
    apply.textContent = 'Apply clock';
  });
  const showLive = (state) => {
    const rows = [['Enabled', state.enabled ? 'yes' : 'no'], ['Locked', state.is_locked ? 'yes' : 'no'],
      ['Period error', state.period_error ?? '–'], ['Phase error estimate', state.phase_error_estimation ?? '–'],
      ['Clock errors', state.error_counter ?? '–']];
    clear(live, rows.map(([k, v]) => [h('dt', { text: k }), h('dd', { text: String(v) })]));
  };
  showLive(stored);
  onStatus((status) => status.softwareClock && showLive(status.softwareClock));
  return h('section', { class: 'subpanel' }, h('h3', { text: 'Software clock' }),
    h('p', { class: 'muted', text: 'Derives the time base from a clock signal on one input.' }),
    field('Clock input', channel), field('Input frequency (Hz)', frequency), field('Averaging periods', periods),
    h('div', {}, apply), slot, live);
}

function sharingPanel(ctx) {
  const stored = ctx.dict.qvn_server ?? {};
  const enabled = h('input', { type: 'checkbox', checked: Boolean(stored.enabled) });
  const mode = h('select', {}, ACCESS_MODES.map(([value, label]) =>
    h('option', { value, text: label, selected: String(stored.connection_mode?.value ?? '0') === value })));
  const port = h('input', { type: 'number', min: 1, max: 65535, step: 1, value: stored.port_number?.value ?? 41101 });
  const exposed = new Set(stored.exposed_channels?.value ?? []);
  const chips = h('fieldset', { class: 'chips' }, h('legend', { text: 'Shared channels' }),
    ctx.numbers.map((c) => h('label', { class: 'chip' },
      h('input', { type: 'checkbox', value: c, checked: exposed.has(c) }), String(c))));
  const slot = errorSlot();
  const apply = h('button', { class: 'primary', text: 'Apply sharing' });
  apply.addEventListener('click', async () => {
    const next = {
      // The server compares the mode by value and kind: keep the kind it stored.
      connection_mode: { value: typeof stored.connection_mode?.value === 'number' ? Number(mode.value) : mode.value },
      exposed_channels: { value: [...chips.querySelectorAll('input:checked')].map((i) => Number(i.value)) },
      port_number: { value: Number(port.value) },
      enabled: enabled.checked,
    };
    await attempt(slot, async () => {
      ctx.dict.qvn_server = await instrument(ctx.serial, 'handleQuolvarNetwork', [next]);
      emit('setup:changed');
    });
  });
  return h('section', { class: 'subpanel' }, h('h3', { text: 'Network sharing' }),
    h('p', { class: 'muted', text: 'Shares this instrument\'s time tags with other computers.' }),
    h('label', { class: 'check' }, enabled, ' Share over the network'),
    field('Access mode', mode), field('Port', port), chips, h('div', {}, apply), slot);
}
