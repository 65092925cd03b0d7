// The channel table: one row per input and edge. Changes are collected and applied with one
// setSettings; afterwards every channel is read back, and a row whose values did not take
// shows why beside it. Trigger level and test signal belong to the input: a falling row shows
// its rising row's, whatever the library reports for the falling channel's own number.
import { h, clear, setText } from '../dom.js';
import { emit } from '../events.js';
import { instrument } from '../rpc.js';
import { showErrorIn, errorSlot, errorText, attempt } from '../notices.js';
import { parseSI, parseTime, formatTime, formatSI, bestTimeUnit, plainNumberText } from '../units.js';
import { checkSetting } from '../plausibility.js';
import { ChannelRates } from './channel_rates.js';
import { keepEdits, restoreEdits } from './channel_edits.js';
import { choose } from '../dialog.js';

const COLUMNS = [
  { key: 'name', label: 'Name', type: 'text' },
  { key: 'triggerLevel', label: 'Trigger level (V)', type: 'float', physical: true },
  { key: 'deadtime', label: 'Dead time', type: 'time' },
  { key: 'inputDelay', label: 'Input delay', type: 'time' },
  { key: 'eventDivider', label: 'Event divider', type: 'int' },
  { key: 'testSignal', label: 'Test signal', type: 'bool', physical: true },
];

// Below this the rows' note column is off to the right: the notes are listed above the table.
const NARROW = window.matchMedia('(max-width: 1100px)');

const TIME_HINT = 'a time with its unit: 6 ns, 6n, 2.5 µs, 6000 (ps)';

export function mountChannels(panel, ctx) {
  const view = new ChannelsView(panel, ctx);
  view.render(ctx.dict.channels, { restore: true });
  return view;
}

class ChannelsView {
  constructor(panel, ctx) {
    this.panel = panel;
    this.ctx = ctx;
    this.rows = new Map(); // channel number -> {original, inputs, slot, tr, rate}
    this.elsewhere = new Map(); // "number/key" -> a value another client set under an edit
    const shown = ctx.layout.flatMap((i) => [i.rising, i.falling]).filter((c) => c !== null);
    this.rates = new ChannelRates(ctx, shown, (rates) => this.showRates(rates));
    this.onWidth = () => this.changed();
    NARROW.addEventListener('change', this.onWidth);
  }

  render(channels, { restore = false } = {}) {
    const [low, high] = this.ctx.range;
    this.applyButton = h('button', { class: 'primary', text: 'Apply', disabled: true, onclick: () => this.apply() });
    this.revertButton = h('button', { text: 'Revert', disabled: true, onclick: () => this.revert() });
    this.applyError = errorSlot();
    // Every row's problems in one place: on a narrow screen the rows' own column is off to the right.
    this.summary = h('ul', { class: 'channel-notes', 'aria-live': 'polite' });
    this.rows = new Map();
    const byNumber = new Map(channels.map((c) => [c.channelNumber, c]));
    const body = h('tbody');
    for (const input of this.ctx.layout) {
      for (const edge of ['rising', 'falling']) {
        const number = input[edge];
        if (number === null || !byNumber.has(number)) continue;
        body.append(this.row(byNumber.get(number), input, edge === 'falling', low, high));
      }
    }
    clear(this.panel,
      h('div', { class: 'panel-bar' },
        h('span', { class: 'muted', text: `Trigger level from ${low} V to ${high} V. Times take a unit (ps, ns, µs, ms, s). Falling edges share their input's trigger level and test signal.` }),
        h('span', { class: 'spacer' }), this.revertButton, this.applyButton),
      this.applyError, this.summary,
      h('div', { class: 'table-wrap' },
        h('table', { class: 'channels' },
          h('thead', {}, h('tr', {}, h('th', { text: 'Input' }), h('th', { text: 'Channel' }),
            h('th', { class: 'rate-head', text: 'Rate (/s)', title: 'Counts per second of each channel since the read before, read once a second while this table is on screen' }),
            COLUMNS.map((c) => h('th', { text: c.label })), h('th', { class: 'row-error', text: '' }))),
          body)),
      this.filterPanel());
    if (restore) restoreEdits(this.ctx.serial, this.rows);
    this.changed();
  }

  row(channel, input, falling, low, high) {
    const number = channel.channelNumber;
    const inputs = {};
    const tr = h('tr', { class: falling ? 'falling' : 'rising', dataset: { channel: number } });
    const slot = h('td', { class: 'row-error', role: 'alert' });
    const rate = h('td', { class: 'rate', 'aria-label': `Count rate, channel ${number}`, text: '–' });
    tr.append(h('td', { class: 'input-cell', text: falling ? '' : String(input.physical) }),
      h('td', { text: `${number} ${falling ? '↓ falling' : '↑ rising'}` }), rate);
    for (const col of COLUMNS) {
      const disabled = falling && col.physical;
      const label = `${col.label}, channel ${number}`;
      let control;
      let exact = null;
      if (col.type === 'bool') {
        control = h('input', { type: 'checkbox', checked: Boolean(channel[col.key]), disabled, 'aria-label': label });
      } else if (col.type === 'text') {
        control = h('input', { type: 'text', value: channel[col.key] ?? '', size: 8, 'aria-label': label });
      } else if (col.type === 'float') {
        // Text, so that SI prefixes can be typed: 250m, 250 mV, 0.25.
        control = h('input', { type: 'text', inputmode: 'decimal', value: String(channel[col.key] ?? ''), disabled,
          'aria-label': label, class: 'num', title: `volts; 250m or 250 mV for 0.25 V (${low} to ${high} V)` });
      } else if (col.type === 'time') {
        control = h('input', { type: 'text', inputmode: 'decimal', value: timeText(channel[col.key]), 'aria-label': label,
          class: 'num', title: `${channel[col.key]} ps; ${TIME_HINT}` });
        exact = h('span', { class: 'exact' });
      } else {
        control = h('input', { type: 'text', inputmode: 'numeric', value: String(channel[col.key] ?? ''), disabled,
          'aria-label': label, class: 'num narrow' });
      }
      control.addEventListener('input', () => {
        showErrorIn(this.applyError, null); // said of the values sent, not of these
        this.changed();
      });
      control.addEventListener('change', () => this.changed());
      inputs[col.key] = control;
      if (exact) control.exact = exact;
      control.elsewhere = h('span', { class: 'elsewhere', role: 'status' });
      tr.append(h('td', { title: disabled ? 'Set on the rising edge of this input' : undefined }, control, exact,
        control.elsewhere));
    }
    tr.append(slot);
    this.rows.set(number, { original: channel, inputs, slot, tr, input, falling, rate });
    return tr;
  }

  showRates(rates) {
    for (const [number, row] of this.rows) {
      const value = rates?.[number];
      setText(row.rate, Number.isFinite(value) ? formatSI(value) : '–');
    }
  }

  setShown(shown) {
    if (shown) this.rates.start();
    else this.rates.stop();
  }

  unmount() {
    NARROW.removeEventListener('change', this.onWidth);
    this.rates.destroy();
  }

  // Falling rows show their input's physical settings: the rising row's, as typed.
  mirrorPhysical() {
    for (const row of this.rows.values()) {
      if (!row.falling) continue;
      const rising = this.rows.get(row.input.rising);
      if (!rising) continue;
      for (const col of COLUMNS.filter((c) => c.physical)) {
        const from = rising.inputs[col.key];
        const to = row.inputs[col.key];
        if (col.type === 'bool') to.checked = from.checked;
        else to.value = from.value;
      }
    }
  }

  // {value, problem, warning} of one cell as typed.
  read(col, control) {
    if (col.type === 'bool') return { value: control.checked };
    if (col.type === 'text') return { value: control.value };
    const [low, high] = this.ctx.range;
    if (col.type === 'float') {
      try {
        const value = parseSI(control.value, 'V');
        return { value, problem: value >= low && value <= high ? null : `trigger level must lie in ${low}…${high} V` };
      } catch (error) {
        return { value: NaN, problem: `trigger level: ${error.message}` };
      }
    }
    let value;
    if (col.type === 'time') {
      try {
        ({ ps: value } = parseTime(control.value, 'ps'));
      } catch (error) {
        return { value: NaN, problem: `${col.label.toLowerCase()}: ${error.message}` };
      }
    } else {
      value = /^\s*[+-]?\d+\s*$/.test(plainNumberText(control.value)) ? Number(plainNumberText(control.value)) : NaN;
    }
    const { error, warning } = checkSetting(col.key, value);
    return { value, problem: error ?? null, warning: warning ?? null };
  }

  // Changed cells per channel, with any problem that keeps them from being sent and any
  // warning that goes with them.
  changes() {
    const out = [];
    for (const [number, row] of this.rows) {
      const changed = {};
      const problems = [];
      const warnings = [];
      for (const col of COLUMNS) {
        const control = row.inputs[col.key];
        if (control.disabled) continue;
        const { value, problem, warning } = this.read(col, control);
        const dirty = value !== row.original[col.key];
        control.closest('td').classList.toggle('dirty', dirty);
        if (control.exact) setText(control.exact, dirty && Number.isFinite(value) ? `${value} ps` : '');
        if (!dirty) continue;
        changed[col.key] = value;
        if (problem) problems.push(problem);
        else if (warning) warnings.push(warning);
      }
      if (Object.keys(changed).length) out.push({ number, changed, problems, warnings });
    }
    return out;
  }

  changed() {
    this.mirrorPhysical();
    const list = this.changes();
    const blocked = list.some((c) => c.problems.length);
    for (const [number, row] of this.rows) {
      const mine = list.find((c) => c.number === number);
      row.slot.textContent = mine ? [...mine.problems, ...mine.warnings].join('; ') : '';
      row.slot.classList.toggle('warning', Boolean(mine && !mine.problems.length && mine.warnings.length));
    }
    clear(this.summary, !NARROW.matches ? [] : list.filter((c) => c.problems.length || c.warnings.length).map((c) => h('li', {
      class: c.problems.length ? 'problem' : 'warning', text: `Channel ${c.number}: ${[...c.problems, ...c.warnings].join('; ')}` })));
    const cells = list.reduce((n, c) => n + Object.keys(c.changed).length, 0);
    this.applyButton.disabled = cells === 0 || blocked;
    this.revertButton.disabled = cells === 0;
    this.applyButton.textContent = cells ? `Apply ${cells} change${cells === 1 ? '' : 's'}` : 'Apply';
    keepEdits(this.ctx.serial, this.rows, list);
    this.showElsewhere(list);
  }

  // Beside an edit: the value another client set meanwhile, while the edit still differs.
  showElsewhere(list) {
    for (const [number, row] of this.rows) {
      const changed = list.find((c) => c.number === number)?.changed ?? {};
      for (const col of COLUMNS) {
        const key = `${number}/${col.key}`;
        if (!(col.key in changed)) this.elsewhere.delete(key);
        const text = this.elsewhere.has(key) ? `${shownValue(col, this.elsewhere.get(key))} was set elsewhere` : '';
        setText(row.inputs[col.key].elsewhere, text);
      }
    }
  }

  // Values another client set: cells not edited here take them; an edited cell keeps its edit
  // and shows the new value beside it.
  followServer(channels) {
    if (this.applying) return; // the apply reads every channel back itself
    const fresh = new Map(channels.map((c) => [c.channelNumber, c]));
    let moved = false;
    for (const [number, row] of this.rows) {
      const now = fresh.get(number);
      if (!now) continue;
      for (const col of COLUMNS) {
        if (sameValue(now[col.key], row.original[col.key])) continue;
        moved = true;
        if (row.inputs[col.key].closest('td').classList.contains('dirty')) this.elsewhere.set(`${number}/${col.key}`, now[col.key]);
      }
    }
    if (!moved) return;
    const focused = document.activeElement;
    const label = this.panel.contains(focused) ? focused.getAttribute('aria-label') : null;
    // Leaving the cell now keeps what it holds: a change event fired while the rows are rebuilt
    // would find none and forget every edit.
    if (label) focused.blur();
    this.render(channels, { restore: true });
    if (label) [...this.panel.querySelectorAll('input')].find((i) => i.getAttribute('aria-label') === label)?.focus();
  }

  // True when nothing set elsewhere is about to be overwritten, or the user agrees.
  async overwriteAgreed(list) {
    const lines = [];
    for (const { number, changed } of list) {
      for (const col of COLUMNS.filter((c) => c.key in changed && this.elsewhere.has(`${number}/${c.key}`))) {
        lines.push(`${col.label} of channel ${number}: ${shownValue(col, this.elsewhere.get(`${number}/${col.key}`))} was set elsewhere.`);
      }
    }
    if (!lines.length) return true;
    return Boolean(await choose({ title: 'Overwrite values set elsewhere?',
      message: `${lines.join(' ')} Apply replaces ${lines.length === 1 ? 'it' : 'them'} with the values typed here.`,
      actions: [{ label: 'Cancel', value: null }, { label: 'Overwrite', value: 'go', kind: 'danger' }] }));
  }

  async apply() {
    const list = this.changes();
    if (!(await this.overwriteAgreed(list))) return;
    const sent = list.map(({ number, changed }) => ({ channelNumber: number, ...changed }));
    this.applyButton.disabled = true;
    this.applying = true;
    let failure = null;
    try {
      await instrument(this.ctx.serial, 'setSettings', [{ settings: {}, channels: sent }]);
    } catch (error) {
      failure = error;
    }
    showErrorIn(this.applyError, failure);
    try {
      const fresh = await instrument(this.ctx.serial, 'getChannelSettings');
      this.applying = false;
      this.elsewhere.clear();
      this.ctx.dict.channels = fresh;
      this.ctx.setNames(fresh);
      this.render(fresh);
      this.markNotApplied(sent, fresh, failure);
      emit('setup:changed');
    } catch (error) {
      showErrorIn(this.applyError, error);
    } finally {
      this.applying = false;
    }
  }

  markNotApplied(sent, fresh, failure) {
    for (const s of sent) {
      const now = fresh.find((c) => c.channelNumber === s.channelNumber);
      const missed = Object.entries(s).filter(([k, v]) => k !== 'channelNumber' && now &&
        !(typeof v === 'number' ? Math.abs(now[k] - v) < 1e-9 : now[k] === v));
      if (!missed.length) continue;
      const row = this.rows.get(s.channelNumber);
      row.tr.classList.add('not-applied');
      row.slot.textContent = `Not applied: ${missed.map(([k]) => k).join(', ')}${failure ? ` (${errorText(failure)})` : ''}`;
    }
  }

  revert() {
    this.elsewhere.clear();
    this.render([...this.rows.values()].map((r) => r.original));
  }

  // Conditional filter: events on the filtered channels are passed only near trigger events.
  filterPanel() {
    const filter = this.ctx.dict.settings.conditionalFilter ?? { trigger: [], filtered: [] };
    const slot = errorSlot();
    const rising = this.ctx.layout.map((i) => i.rising).filter((c) => c !== null);
    const chips = (title, chosen) => {
      const set = new Set(chosen);
      const group = h('fieldset', { class: 'chips' }, h('legend', { text: title }));
      for (const c of rising) {
        group.append(h('label', { class: 'chip' },
          h('input', { type: 'checkbox', value: c, checked: set.has(c) }), String(this.ctx.names.byNumber[c] ?? c)));
      }
      return group;
    };
    const trigger = chips('Trigger channels', filter.trigger);
    const filtered = chips('Filtered channels', filter.filtered);
    const picked = (group) => [...group.querySelectorAll('input:checked')].map((i) => Number(i.value));
    const apply = h('button', { text: 'Apply filter', onclick: () => attempt(slot, async () => {
      await instrument(this.ctx.serial, 'setConditionalFilter', [picked(trigger), picked(filtered)]);
      this.ctx.dict.settings.conditionalFilter = { trigger: picked(trigger), filtered: picked(filtered) };
      emit('setup:changed');
    }) });
    return h('section', { class: 'subpanel' }, h('h3', { text: 'Conditional filter' }),
      h('p', { class: 'muted', text: 'Events on the filtered channels pass only after an event on a trigger channel. Leave both empty to switch it off.' }),
      h('div', { class: 'chip-row' }, trigger, filtered), h('div', {}, apply), slot);
  }
}

const sameValue = (a, b) => (typeof a === 'number' && typeof b === 'number' ? Math.abs(a - b) < 1e-12 : a === b);

function shownValue(col, value) {
  if (col.type === 'float') return `${value} V`;
  if (col.type === 'time') return timeText(value);
  if (col.type === 'bool') return value ? 'on' : 'off';
  if (col.type === 'text') return `'${value}'`;
  return String(value);
}

function timeText(ps) {
  return Number.isFinite(ps) ? formatTime(ps, ps === 0 ? 'ps' : bestTimeUnit(ps), 12) : '';
}
