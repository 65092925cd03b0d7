// One instrument on screen: its header (name, comments, live status, errors, disconnect) and
// its tabs. Status is read once a second while the page is visible.
import { h, clear } from '../dom.js';
import { emit, on } from '../events.js';
import { instrument, registry } from '../rpc.js';
import { refreshScan, state } from '../state.js';
import { Poller } from '../poller.js';
import { showErrorIn, errorSlot, notifyError, attempt } from '../notices.js';
import { choose, confirmLoss } from '../dialog.js';
import { channelLayout } from '../channel_layout.js';
import { mountChannels } from './channels.js';
import { mountMeasurements } from './measurements.js';
import { mountClockAndSharing } from './clock_sharing.js';
import { mountAbout } from './about.js';
import { visibility } from '../visibility.js';
import { SAVE_SETUP_FIRST } from '../setups.js';
import { isTableRates } from './channel_rates.js';
import { pendingEdits, dropEdits } from './channel_edits.js';

let current = null;
const INSTRUMENT_PARTS = new Set(['instrument', 'channel', 'clock', 'sharing']);

export function showInstrument(main) {
  const serial = state.selected;
  if (current?.serial === serial) return;
  current?.unmount();
  current = null;
  if (!serial) {
    clear(main, h('div', { class: 'welcome' },
      h('h1', { text: 'No instrument connected' }),
      h('p', { text: 'Connect an instrument from the list on the left, or create a virtual one.' })));
    return;
  }
  current = new InstrumentView(main, serial);
  current.load();
}

class InstrumentView {
  constructor(main, serial) {
    this.main = main;
    this.serial = serial;
    this.cleanups = [];
    this.tabs = {};
    clear(main, h('div', { class: 'loading', text: `Opening ${serial}…` }));
  }

  async load() {
    try {
      // Asked together: the server answers one after another, but no round trip waits on another.
      const [dict, range, unused] = await Promise.all([instrument(this.serial, 'getSettings'),
        instrument(this.serial, 'getTriggerLevelRange'), instrument(this.serial, 'getUnusedChannel')]);
      if (current !== this) return;
      this.ctx = this.context(dict, range, unused);
      this.render();
    } catch (error) {
      if (current !== this) return;
      const slot = errorSlot();
      clear(this.main, h('h1', { text: this.serial }), slot);
      showErrorIn(slot, error);
    }
  }

  context(dict, range, unused) {
    const numbers = dict.channels.map((c) => c.channelNumber);
    const layout = channelLayout(numbers);
    const byNumber = Object.fromEntries(dict.channels.map((c) => [c.channelNumber, c.name]));
    return {
      serial: this.serial,
      dict,
      isVirtual: dict.isVirtual === true,
      range,
      unused,
      numbers,
      layout,
      names: { layout, byNumber },
      scanElement: state.scan.find((e) => e.id === this.serial.slice(0, 10)) ?? {},
      setNames: (channels) => {
        for (const c of channels) byNumber[c.channelNumber] = c.name;
        emit('channels:names', this.serial);
      },
    };
  }

  render() {
    const { dict } = this.ctx;
    const name = h('input', { class: 'title-input', value: dict.settings.name ?? '', 'aria-label': 'Instrument name' });
    const comments = h('textarea', { rows: 1, placeholder: 'Comments', value: dict.settings.comments ?? '',
      'aria-label': 'Instrument comments' });
    const headError = errorSlot();
    const commit = (method, input) => () => attempt(headError, async () => {
      await instrument(this.serial, method, [input.value]);
      emit('setup:changed');
    });
    name.addEventListener('change', commit('setName', name));
    // A long name shows whole on hover.
    const nameTip = () => { name.title = name.value; };
    name.addEventListener('input', nameTip);
    nameTip();
    comments.addEventListener('change', commit('setComments', comments));

    this.overflows = h('span', { class: 'stat' }, '–');
    this.overflowRate = h('span', { class: 'muted overflow-rate' });
    const overflowHelp = 'Overflows: time tags the instrument had to drop because more events arrived than it could ' +
      'send to the computer. A growing count means data are missing from every measurement: lower the rates ' +
      '(event divider, trigger level, fewer channels) or the test signal. Counted since the instrument was opened or reset.';
    const resetOverflows = h('button', { class: 'small', text: 'Reset', title: 'Set the overflow count to zero',
      onclick: () => attempt(headError, async () => {
        await instrument(this.serial, 'clearOverflows');
        this.lastOverflow = null;
        this.overflows.textContent = '0';
        this.overflowRate.textContent = '';
      }) });
    this.clockBadge = h('span', { class: 'badge', text: 'clock off' });
    this.errorBar = h('div', { class: 'instrument-error', hidden: true, role: 'alert' });
    const disconnect = h('button', { class: 'danger', text: 'Disconnect', onclick: () => this.disconnect() });

    const tabNames = ['Measurements', 'Channels', this.ctx.isVirtual ? 'Clock & replay' : 'Clock & sharing', 'About'];
    const tabBar = h('div', { class: 'tabs', role: 'tablist', 'aria-label': 'Instrument views' });
    // Arrow keys move between tabs, as in every tab list.
    tabBar.addEventListener('keydown', (event) => {
      const step = { ArrowRight: 1, ArrowLeft: -1 }[event.key];
      if (!step) return;
      const names = Object.keys(this.tabs);
      const at = names.findIndex((n) => this.tabs[n].button === document.activeElement);
      const next = names[(at + step + names.length) % names.length];
      this.showTab(next);
      this.tabs[next].button.focus();
    });
    const panels = h('div', { class: 'tab-panels' });
    for (const tab of tabNames) {
      const id = tab.replace(/\W+/g, '-').toLowerCase();
      const button = h('button', { role: 'tab', id: `tab-${id}`, 'aria-controls': `panel-${id}`, text: tab,
        onclick: () => this.showTab(tab) });
      const panel = h('section', { role: 'tabpanel', id: `panel-${id}`, 'aria-labelledby': `tab-${id}`, hidden: true });
      tabBar.append(button);
      panels.append(panel);
      this.tabs[tab] = { button, panel, mounted: null };
    }
    clear(this.main,
      h('div', { class: 'instrument-head' },
        h('div', { class: 'instrument-names' }, name, comments),
        h('div', { class: 'instrument-status' },
          h('span', { class: 'serial', text: `${this.serial} · ${this.ctx.dict.settings.model ?? ''}` }),
          h('span', { class: 'overflows', title: overflowHelp }, 'Overflows: ', this.overflows, ' ', this.overflowRate, ' ',
            resetOverflows),
          this.clockBadge, disconnect)),
      headError, this.errorBar, tabBar, panels);
    this.showTab('Measurements');

    this.status = new Poller(() => this.readStatus(), { periodMs: 1000 });
    this.status.start(300);
    this.cleanups.push(visibility.track(this.status), () => this.status.stop());
    this.nameInput = name;
    this.commentsInput = comments;
    this.cleanups.push(on('live:notice', (notice) => this.onNotice(notice)));
  }

  // Another client changed this instrument: its settings are read again, one read at a time.
  onNotice({ what, ids }) {
    if (!INSTRUMENT_PARTS.has(what) || !(ids ?? []).includes(this.serial)) return;
    if (this.rereading) {
      this.rereadAgain = true;
      return;
    }
    this.reread();
  }

  async reread() {
    this.rereading = true;
    try {
      do {
        this.rereadAgain = false;
        const dict = await instrument(this.serial, 'getSettings');
        if (current !== this) return;
        this.followSettings(dict);
      } while (this.rereadAgain);
    } catch (error) {
      if (current === this) notifyError(`Reading ${this.serial}`, error);
    } finally {
      this.rereading = false;
    }
  }

  followSettings(dict) {
    const typing = document.activeElement;
    if (typing !== this.nameInput) this.nameInput.value = dict.settings.name ?? '';
    if (typing !== this.commentsInput) this.commentsInput.value = dict.settings.comments ?? '';
    this.nameInput.title = this.nameInput.value;
    this.ctx.dict.settings = dict.settings;
    this.ctx.dict.channels = dict.channels;
    this.ctx.setNames(dict.channels);
    this.tabs.Channels.mounted?.followServer(dict.channels);
  }

  showTab(tab) {
    for (const [name, t] of Object.entries(this.tabs)) {
      const shown = name === tab;
      t.button.setAttribute('aria-selected', String(shown));
      t.button.tabIndex = shown ? 0 : -1;
      t.panel.hidden = !shown;
      if (shown && !t.mounted) t.mounted = this.mountTab(name, t.panel);
      t.mounted?.setShown?.(shown);
    }
  }

  mountTab(name, panel) {
    if (name === 'Channels') return mountChannels(panel, this.ctx);
    if (name === 'Measurements') return mountMeasurements(panel, this.ctx);
    if (name === 'About') return mountAbout(panel, this.ctx);
    return mountClockAndSharing(panel, this.ctx, (fn) => { this.onStatus = fn; });
  }

  async readStatus() {
    try {
      const status = await instrument(this.serial, 'getStatus');
      if (current !== this) return false;
      this.showStatus(status);
      return true;
    } catch (error) {
      // Removed by a reset or by another page: the scan says what is there now.
      if (/could not be found/.test(error.message)) {
        refreshScan().catch(() => {});
        return false;
      }
      if (error.status === 500) this.showLastError({ message: error.message });
      return true;
    }
  }

  showStatus(status) {
    this.overflows.textContent = String(status.overflows ?? '–');
    this.showOverflowRate(status.overflows);
    const clock = status.softwareClock ?? {};
    const text = !clock.enabled ? 'clock off' : clock.is_locked ? 'clock locked' : 'clock unlocked';
    this.clockBadge.textContent = text;
    this.clockBadge.className = `badge ${!clock.enabled ? '' : clock.is_locked ? 'ok' : 'warn'}`;
    if (status.lastError) this.showLastError(status.lastError);
    this.onStatus?.(status);
  }

  // Overflows per second between two status reads; none shown after a reset or a fall.
  showOverflowRate(count) {
    const now = performance.now();
    const last = this.lastOverflow;
    this.lastOverflow = Number.isFinite(count) ? { count, at: now } : null;
    if (!last || !this.lastOverflow || count < last.count || now <= last.at) return;
    const rate = ((count - last.count) * 1000) / (now - last.at);
    this.overflowRate.textContent = `(${rate >= 10 ? Math.round(rate) : rate.toFixed(1)}/s)`;
    this.overflowRate.classList.toggle('bad', rate > 0);
  }

  // The library's last error stays on screen until "Clear errors"; the same error is not
  // announced twice.
  showLastError(record) {
    const key = JSON.stringify(record);
    if (key === this.lastErrorKey) return;
    this.lastErrorKey = key;
    const clearButton = h('button', { text: 'Clear errors', onclick: async () => {
      try {
        await instrument(this.serial, 'clearErrors');
        this.errorBar.hidden = true;
      } catch (error) {
        notifyError('Clear errors', error);
      }
    } });
    clear(this.errorBar, h('span', { text: `Instrument error: ${record.message ?? JSON.stringify(record)}` }), clearButton);
    this.errorBar.hidden = false;
  }

  async disconnect() {
    const measurements = (this.ctx.dict.measurements ?? []).filter((m) => !isTableRates(m)).length;
    const running = document.querySelectorAll('.card').length || measurements;
    const title = `Disconnect ${this.serial}?`;
    const edits = pendingEdits(this.serial);
    const editsText = edits ? ` ${edits} channel value${edits === 1 ? '' : 's'} typed but not applied will be dropped.` : '';
    const go = running
      ? await confirmLoss({ title, message: `Its ${running} measurement${running === 1 ? '' : 's'} will be removed and their data lost.${editsText}`,
        label: 'Disconnect', keep: SAVE_SETUP_FIRST })
      : await choose({ title, message: `The instrument is released and can be connected again.${editsText}`,
        actions: [{ label: 'Cancel', value: null }, { label: 'Disconnect', value: 'go', kind: 'danger' }] });
    if (!go) return;
    dropEdits(this.serial);
    try {
      await registry('deleteQuolvar', [this.serial], {}, { long: true });
      state.selected = null;
      emit('setup:changed');
      await refreshScan();
    } catch (error) {
      notifyError(`Disconnect ${this.serial}`, error);
    }
  }

  unmount() {
    for (const fn of this.cleanups) fn();
    for (const t of Object.values(this.tabs)) t.mounted?.unmount?.();
  }
}

// After a load, a reset or a server restart the same serial may stand for a new entry.
export function closeInstrumentView() {
  current?.unmount();
  current = null;
}
