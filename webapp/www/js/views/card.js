// One measurement: header with its state and controls, a live plot, and what can be done to it
// (start, stop, clear, timed runs, export, settings, remove). Reads only while it is on screen,
// at its own rate, one request at a time.
import { h, clear, download, typingTarget, setText, setClass } from '../dom.js';
import { emit, on } from '../events.js';
import { measurement, registry } from '../rpc.js';
import { measurementClass } from '../measurement_classes.js';
import { valuesFromInitSettings, readExtraSettings, compactExtraSettings, flagNames } from '../forms.js';
import { Poller } from '../poller.js';
import { RingSeries } from '../ring.js';
import { LivePlot, colorFor } from '../plot.js';
import { plotView } from './card_view.js';
import { isList } from '../plot_data.js';
import { drawInFrame, cancelDraw } from '../frames.js';
import { visibility } from '../visibility.js';
import { formatSI, formatTime, psToUnit, trimNumber } from '../units.js';
import { toCsv, exportName } from '../csv.js';
import { showErrorIn, errorSlot, notifyError } from '../notices.js';
import { choose } from '../dialog.js';
import { channelLabel } from '../channel_layout.js';
import { askTimedRun, timedProgress, nextRunInfo } from './timed_run.js';

const WINDOWS = [[10, '10 s'], [60, '1 min'], [600, '10 min'], [3600, '1 h']];
const RATE_STEPS = [1, 2, 5, 10];
const STATUS_EVERY = 10; // polls between reads of the running state
let firstPlotMarked = false; // the page's first plotted data, as a performance mark

export class MeasurementCard {
  // fresh: made just now by this page, so its run time is known from now on; for one found on
  // the server the start is unknown until the user starts or clears it.
  constructor(ctx, settings, { delayMs = 0, fresh = false, onEdit, onRemoved }) {
    this.ctx = ctx;
    this.onEdit = onEdit;
    this.onRemoved = onRemoved;
    this.delayMs = delayMs;
    this.reply = null;
    this.polls = 0;
    this.sinceMs = null;
    this.take(settings);
    this.sinceMs = fresh && this.running ? Date.now() : null;
    this.element = h('article', { class: 'card', tabindex: 0, 'aria-label': this.title(), dataset: { id: this.id, cls: this.className } });
    this.element.addEventListener('keydown', (e) => this.onKey(e));
    // What the plot shows now, for checks from outside (the browser tests compare exports with it).
    this.element.plottedColumns = () => this.view && (this.view.exportColumns ?? this.view).data.map((c) => Array.from(c));
    if (this.cls.plot === 'rate') this.ring = this.restoreRing();
    this.offHide = on('page:hide', () => this.keepRing());
    this.drawNow = () => this.draw();
    this.build();
    this.poller = new Poller(() => this.poll(), { periodMs: 1000 / this.rateHz(), onRate: () => this.showRate() });
    this.untrack = visibility.track(this.poller, this.element);
    this.poller.start(delayMs);
  }

  // ---- what the server told about it ----
  take(settings) {
    this.settings = settings;
    this.id = String(settings.id);
    this.className = settings.read_settings?.name ?? settings.settings?.pyClassName ?? this.className;
    this.cls = measurementClass(this.className);
    this.values = valuesFromInitSettings(settings.init_settings ?? [], this.className);
    this.extra = readExtraSettings(settings.extra_settings);
    this.json = settings.json_settings && typeof settings.json_settings === 'object' ? settings.json_settings : {};
    this.json.plot ??= {};
    this.running = settings.isRunning ?? true;
  }

  title() {
    const name = (this.extra.name || this.settings.settings?.name || this.cls.label).trim();
    return name;
  }

  model() {
    const logY = flagNames(this.className).includes('hasLogYAxis') ? this.extra.flags.hasLogYAxis : this.json.plot.logY;
    return { cls: this.cls, values: this.values, options: this.settings.settings ?? {}, flags: this.extra.flags,
      logY: Boolean(logY) };
  }

  rateHz() {
    return this.json.plot.rateHz ?? this.cls.pollHz;
  }

  // ---- building ----
  build() {
    this.nameEl = h('h3', { class: 'card-title', text: this.title() });
    this.stateEl = h('span', { class: 'state' });
    this.runEl = h('span', { class: 'runtime muted' });
    this.rateEl = h('span', { class: 'muted real-rate', title: 'Reads per second' });
    this.startButton = h('button', { onclick: () => this.toggleRun() });
    this.progress = h('progress', { max: 1, value: 0, hidden: true, 'aria-label': 'Timed run progress' });
    this.followButton = h('button', { class: 'small', text: 'Follow live', hidden: true, onclick: () => this.plot.follow() });
    this.hiddenNote = h('span', { class: 'muted small-text' });
    this.slot = errorSlot('card-error');
    this.readouts = h('div', { class: 'readouts' });
    this.plotHost = h('div', { class: 'plot' });
    const menu = (label, items) => {
      const list = h('div', { class: 'menu-list', role: 'menu', hidden: true },
        items.map(([text, fn, cls]) => h('button', { role: 'menuitem', class: cls ?? '', text, onclick: () => { list.hidden = true; fn(); } })));
      const button = h('button', { 'aria-haspopup': 'true', text: label, 'aria-label': label === '⋯' ? 'More' : undefined,
        onclick: () => { list.hidden = !list.hidden; } });
      return h('div', { class: 'menu' }, button, list);
    };
    const actions = [this.startButton, h('button', { text: 'Clear', onclick: () => this.clearData() }),
      menu('Timed ▾', [['Timed run…', () => this.timedRun()], ['Stop timed run', () => this.stopTimed()]]),
      menu('Export ▾', [['Data as CSV', () => this.exportCsv()], ['Plot as PNG', () => this.exportPng()]])];
    clear(this.element,
      h('header', { class: 'card-head' },
        h('div', { class: 'card-names' }, this.nameEl, h('span', { class: 'muted', text: `${this.cls.label} · id ${this.id}` })),
        this.rateSelect(), this.stateEl,
        menu('⋯', [['Settings…', () => this.onEdit(this)], ['Expand', () => this.toggleExpand()],
          ['Remove', () => this.remove(), 'danger']])),
      this.toolbar(actions), this.slot, this.readouts, this.plotHost,
      h('footer', { class: 'card-foot' }, this.progress, this.runEl, h('span', { class: 'spacer' }), this.hiddenNote,
        this.followButton, this.rateEl));
    this.plot = new LivePlot(this.plotHost, { height: 250, onFreeze: (frozen) => { this.followButton.hidden = !frozen; } });
    this.showState();
  }

  toolbar(actions) {
    const bar = h('div', { class: 'card-tools' }, actions, h('span', { class: 'divider' }));
    const flags = flagNames(this.className);
    const toggle = (label, checked, fn) => h('label', { class: 'check' },
      h('input', { type: 'checkbox', checked, onchange: (e) => fn(e.target.checked) }), ` ${label}`);
    if (this.cls.plot !== 'scope') {
      bar.append(toggle('Log', this.model().logY, (on) => this.setLog(on)));
    }
    if (this.cls.normalization === 'onoff') {
      bar.append(toggle('Normalised', Boolean(this.extra.flags.ifDataNormalized), (on) => this.setFlag('ifDataNormalized', on)));
    }
    if (this.cls.normalization === 'threeway') {
      const select = h('select', { 'aria-label': 'Normalisation', onchange: (e) => this.setFlag('ifDataNormalized', e.target.value) },
        [['off', 'Counts'], ['g2', 'g(2)'], ['ps', 'Counts per ps']].map(([v, t]) =>
          h('option', { value: v, text: t, selected: this.extra.flags.ifDataNormalized === v })));
      bar.append(select);
    }
    if (flags.includes('toggleStacking')) {
      bar.append(toggle('Stacked', Boolean(this.extra.flags.toggleStacking), (on) => this.setFlag('toggleStacking', on)));
    }
    if (this.cls.plot === 'rate') {
      const win = h('select', { 'aria-label': 'History window', onchange: (e) => this.setPlotPref('window', Number(e.target.value)) },
        WINDOWS.map(([s, t]) => h('option', { value: s, text: t, selected: (this.json.plot.window ?? 60) === s })));
      const mode = h('select', { 'aria-label': 'Count mode', onchange: (e) => this.setPlotPref('mode', e.target.value) },
        h('option', { value: 'start', text: 'Since start', selected: this.json.plot.mode !== 'rolling' }),
        h('option', { value: 'rolling', text: 'Rolling', selected: this.json.plot.mode === 'rolling' }));
      mode.title = 'Since start: the rate since the last start or clear. Rolling: cleared after each read.';
      bar.append(win, mode);
    }
    return bar;
  }

  rateSelect() {
    return h('select', { class: 'rate-select', 'aria-label': 'Reads per second', onchange: (e) => {
      this.setPlotPref('rateHz', Number(e.target.value));
      this.poller.setPeriod(1000 / this.rateHz());
    } }, RATE_STEPS.map((r) => h('option', { value: r, text: `${r} Hz`, selected: this.rateHz() === r })));
  }

  // ---- reading ----
  async poll() {
    try {
      const reply = await measurement(this.ctx.serial, this.id, 'getData');
      if (reply === null && this.gone()) return false;
      if (this.cls.plot === 'rate') {
        if (isList(reply) && reply.length) {
          this.ring.push(Date.now() / 1000, reply);
          if (this.json.plot.mode === 'rolling') await measurement(this.ctx.serial, this.id, 'clear');
        }
        this.running = isList(reply) && reply.length > 0;
      }
      const signature = replySignature(reply);
      const unchanged = signature === this.replySignature && this.cls.plot !== 'rate';
      this.replySignature = signature;
      this.reply = reply;
      showErrorIn(this.slot, null);
      this.polls += 1;
      if (this.polls % STATUS_EVERY === 0 && this.cls.plot !== 'rate') await this.refreshRunning();
      await this.followTimedRun();
      if (!unchanged) this.drawSoon();
      else this.showState();
    } catch (error) {
      showErrorIn(this.slot, error);
    }
    return true;
  }

  // The measurement route answers null for an id that is no longer registered.
  gone() {
    showErrorIn(this.slot, new Error('This measurement no longer exists on the server.'));
    return true;
  }

  async refreshRunning() {
    try {
      this.running = Boolean(await measurement(this.ctx.serial, this.id, 'isRunning'));
      this.showState();
    } catch (error) {
      showErrorIn(this.slot, error);
    }
  }

  drawSoon() {
    drawInFrame(this.drawNow);
  }

  draw() {
    const extra = {};
    if (this.cls.plot === 'rate') {
      const now = Date.now() / 1000;
      extra.nowSeconds = now;
      extra.rateArrays = this.ring.arrays(now - (this.json.plot.window ?? 60));
      this.showReadouts();
    }
    if (this.reply === null && this.cls.plot !== 'rate') return;
    this.view = plotView(this.model(), this.reply, this.ctx, extra);
    this.plot.render(this.view);
    if (!firstPlotMarked) {
      firstPlotMarked = true;
      performance.mark('quolvar:first-plot');
    }
    setText(this.hiddenNote, this.plot.hiddenBins ? `${this.plot.hiddenBins} empty bins hidden (log axis)` : '');
    this.showState();
  }

  showReadouts() {
    const channels = this.values.channels ?? [];
    const key = channels.map((c) => channelLabel(c, this.ctx.names)).join('|');
    if (this.readoutKey !== key) {
      this.readoutKey = key;
      clear(this.readouts, channels.map((c) => h('div', { class: 'readout', style: { color: colorFor(this.ctx.numbers.indexOf(c)) } },
        h('span', { class: 'readout-value' }), h('span', { class: 'readout-unit' }),
        h('span', { class: 'readout-label', text: channelLabel(c, this.ctx.names) }))));
    }
    const last = this.ring.last();
    const fresh = this.running && last;
    [...this.readouts.children].forEach((el, i) => {
      setText(el.children[0], fresh ? formatSI(last.values[i]) : 'stopped');
      setText(el.children[1], fresh ? '/s' : '');
    });
  }

  showState() {
    const timed = this.json.runStartForInfo;
    const progress = timedProgress(timed, Date.now());
    let text = this.running ? 'Running' : 'Stopped';
    if (progress !== null && this.running) text = `Timed ${Math.floor(progress * 100)} %`;
    setText(this.stateEl, text);
    setClass(this.stateEl, `state ${this.running ? 'on' : 'off'}`);
    setText(this.startButton, this.running ? 'Stop' : 'Start');
    if (this.progress.hidden !== (progress === null)) this.progress.hidden = progress === null;
    if (progress !== null) this.progress.value = progress;
    setText(this.runEl, this.running && this.sinceMs !== null ? `running ${durationText(Date.now() - this.sinceMs)}` : '');
  }

  showRate() {
    const hz = this.poller.rateHz;
    setText(this.rateEl, hz ? `${trimNumber(hz, 1)} reads/s` : '');
    const slow = this.poller.period > this.poller.basePeriod;
    if (this.rateEl.classList.contains('slow') !== slow) this.rateEl.classList.toggle('slow', slow);
  }

  // ---- actions ----
  async act(method, args = [], kwargs = {}) {
    try {
      const result = await measurement(this.ctx.serial, this.id, method, args, kwargs);
      showErrorIn(this.slot, null);
      return { ok: true, result };
    } catch (error) {
      showErrorIn(this.slot, error);
      return { ok: false };
    }
  }

  async toggleRun() {
    if (this.running) {
      await this.act('stop');
      if (this.json.runStartForInfo?.startedAt) await this.saveJson({ runStartForInfo: { ...this.json.runStartForInfo, startedAt: null } });
    } else {
      await this.act('start');
      this.sinceMs = Date.now();
    }
    await this.refreshRunning();
    this.poller.poke();
  }

  async clearData() {
    // Short runs clear at once; a long one, or one whose start this page never saw, asks first.
    const unknown = this.sinceMs === null && this.running;
    if (unknown || (this.sinceMs !== null && Date.now() - this.sinceMs > 60000)) {
      const what = unknown ? 'Data gathered since before this page opened' : `${durationText(Date.now() - this.sinceMs)} of data`;
      const answer = await this.askLoss(`Clear '${this.title()}'?`, `${what} will be lost.`, 'Clear');
      if (!answer) return;
    }
    const { ok } = await this.act('clear');
    if (!ok) return;
    if (this.ring) this.ring.clear();
    this.sinceMs = this.running ? Date.now() : null;
    this.poller.poke();
  }

  // Offers the CSV first; true to go on.
  async askLoss(title, message, label) {
    const answer = await choose({ title, message, actions: [
      { label: 'Cancel', value: null }, { label: 'Export CSV first', value: 'csv' }, { label, value: 'go', kind: 'danger' }] });
    if (answer === 'csv') this.exportCsv();
    return answer !== null;
  }

  async timedRun() {
    const info = await askTimedRun(this.json.runStartForInfo);
    if (!info) return;
    if (info.clear) await this.act('clear');
    const { ok } = await this.act('startFor', [info.duration], { clear: info.clear });
    if (!ok) return;
    if (this.ring && info.clear) this.ring.clear();
    this.sinceMs = Date.now();
    await this.saveJson({ runStartForInfo: info.record });
    await this.refreshRunning();
    this.poller.poke();
  }

  async stopTimed() {
    if (!this.json.runStartForInfo) return;
    await this.act('stop');
    await this.saveJson({ runStartForInfo: { ...this.json.runStartForInfo, startedAt: null } });
    await this.refreshRunning();
  }

  // Timed runs are followed on the page's clock; at the end the library has stopped (or is
  // told to), and a cyclic run starts its next round.
  async followTimedRun() {
    const info = this.json.runStartForInfo;
    const progress = timedProgress(info, Date.now());
    if (progress === null || progress < 1) return;
    if (this.running) await this.act('stop');
    const next = nextRunInfo(info, new Date());
    if (next) {
      await this.act('clear');
      await this.act('startFor', [next.duration], { clear: true });
      if (this.ring) this.ring.clear();
      this.sinceMs = Date.now();
    }
    await this.saveJson({ runStartForInfo: next ?? { ...info, startedAt: null } });
    await this.refreshRunning();
  }

  toggleExpand() {
    this.element.classList.toggle('expanded');
    this.element.focus();
  }

  async remove() {
    const answer = await this.askLoss(`Remove '${this.title()}'?`, 'The measurement and its data will be gone.', 'Remove');
    if (!answer) return;
    try {
      await registry('removeMeasurementById', [this.id]);
      this.destroy();
      this.onRemoved(this);
      emit('setup:changed');
    } catch (error) {
      showErrorIn(this.slot, error);
    }
  }

  // ---- settings kept on the server ----
  async setLog(on) {
    if (flagNames(this.className).includes('hasLogYAxis')) await this.setFlag('hasLogYAxis', on);
    else await this.setPlotPref('logY', on);
  }

  async setFlag(name, value) {
    const flags = { ...this.extra.flags, [name]: value };
    await this.send({ extra: { ...this.extra, flags } });
  }

  async setPlotPref(key, value) {
    await this.saveJson({ plot: { ...this.json.plot, [key]: value } });
  }

  async saveJson(changes) {
    await this.send({ json: { ...this.json, ...changes } });
  }

  // One setSettings with every group: the server replaces the json settings whole and needs
  // name and comments each time; the init settings are the stored ones unless given.
  async send({ init = this.settings.init_settings, extra = this.extra, json = this.json } = {}) {
    const extraRecords = compactExtraSettings(this.className, extra);
    try {
      await measurement(this.ctx.serial, this.id, 'setSettings',
        [{ init_settings: init, extra_settings: extraRecords, json_settings: json }]);
      this.settings = { ...this.settings, init_settings: init, extra_settings: extraRecords, json_settings: json };
      this.extra = readExtraSettings(extraRecords);
      this.json = json;
      this.values = valuesFromInitSettings(init, this.className);
      this.nameEl.textContent = this.title();
      showErrorIn(this.slot, null);
      emit('setup:changed');
      this.drawSoon();
      return true;
    } catch (error) {
      showErrorIn(this.slot, error);
      return false;
    }
  }

  // After a re-creation the option read-out (index, edges) may have changed.
  async reload() {
    try {
      this.take(await measurement(this.ctx.serial, this.id, 'getSettings'));
      if (this.ring) this.ring.clear();
      this.sinceMs = this.running ? Date.now() : null;
      this.plot.destroy();
      this.readoutKey = null;
      this.build();
      this.poller.poke();
    } catch (error) {
      showErrorIn(this.slot, error);
    }
  }

  // ---- export ----
  meta() {
    const initText = this.cls.params.map((p) => {
      const v = this.values[p.name];
      if (p.kind === 'time' && Number.isFinite(v)) {
        const unit = this.json.units?.[p.name];
        return `${p.name}=${unit ? `${trimNumber(psToUnit(v, unit), 12)} ${unit}` : formatTime(v)} (${v} ps)`;
      }
      if (v === this.ctx.unused) return `${p.name}=unused`;
      return `${p.name}=${Array.isArray(v) ? `[${v.join(' ')}]` : v}`;
    }).join('; ');
    const flags = Object.entries(this.extra.flags).map(([k, v]) => `${k}=${v}`).join('; ');
    return [
      ['measurement', this.title()], ['class', this.className], ['id', this.id],
      ['instrument', `${this.ctx.serial} (${this.ctx.dict.settings.name ?? ''})`],
      ['init settings', initText], ['flags', flags || 'none'],
      ['state', this.running ? 'running' : 'stopped'],
      ['running since', this.sinceMs === null ? 'unknown' : new Date(this.sinceMs).toISOString()],
      ['exported', new Date().toISOString()],
      ['library version', globalThis.QUOLVAR?.libraryVersion ?? 'unknown'],
    ];
  }

  exportCsv() {
    if (!this.view) this.draw();
    if (!this.view) return notifyError('Export', new Error('No data read yet'));
    const cols = this.view.exportColumns ?? this.view;
    const data = this.view.draw === 'heat' ? cols.data : cols.data;
    download(exportName([this.ctx.dict.settings.name || this.ctx.serial, this.title()]),
      toCsv({ meta: this.meta(), columns: cols.columns, data }), 'text/csv');
  }

  async exportPng() {
    const blob = await this.plot.toPng(this.meta().slice(0, 6).map(([k, v]) => `${k}: ${v}`));
    if (blob) download(exportName([this.ctx.dict.settings.name || this.ctx.serial, this.title()], new Date(), 'png'), blob);
  }

  // ---- keys (the card has the focus, not an input inside it) ----
  onKey(event) {
    if (typingTarget(event.target) || event.ctrlKey || event.metaKey || event.altKey) return;
    const keys = {
      ' ': () => this.toggleRun(), c: () => this.clearData(), l: () => this.setLog(!this.model().logY),
      e: () => this.exportCsv(), f: () => this.toggleExpand(),
      Escape: () => this.element.classList.remove('expanded'),
      ArrowLeft: () => this.plot.nudge({ pan: -1 }), ArrowRight: () => this.plot.nudge({ pan: 1 }),
      '+': () => this.plot.nudge({ zoom: 0.5 }), '=': () => this.plot.nudge({ zoom: 0.5 }),
      '-': () => this.plot.nudge({ zoom: 2 }), 0: () => this.plot.follow(),
    };
    const action = keys[event.key] ?? keys[event.key.toLowerCase()];
    if (!action || (event.target !== this.element && event.target.closest('button, select') && event.key === ' ')) return;
    event.preventDefault();
    action();
  }

  // ---- history across reloads of the page ----
  restoreRing() {
    const n = (this.values.channels ?? []).length;
    try {
      const saved = JSON.parse(sessionStorage.getItem(this.ringKey()) ?? 'null');
      // A reload comes back within moments; older history may belong to another server's run.
      const fresh = saved && saved.times.length && saved.times[saved.times.length - 1] > Date.now() / 1000 - 60;
      if (fresh && saved.values.length === n) return RingSeries.fromJSON(saved, n);
    } catch { /* a broken copy is dropped */ }
    return new RingSeries(36000, n);
  }

  ringKey() {
    return `quolvar.rates.${this.ctx.serial}.${this.id}`;
  }

  keepRing() {
    if (!this.ring) return;
    try {
      sessionStorage.setItem(this.ringKey(), JSON.stringify(this.ring));
    } catch { /* storage full: history is only a convenience */ }
  }

  // Kept only while the page reloads: a card closed for any other reason drops its history,
  // since a restarted server hands the same ids to new measurements.
  destroy() {
    sessionStorage.removeItem(this.ringKey());
    this.offHide();
    this.poller.stop();
    this.untrack();
    cancelDraw(this.drawNow);
    this.plot.destroy();
    this.element.remove();
  }
}

// Cheap fingerprint of a reply, to leave the plot alone when nothing changed.
function replySignature(reply) {
  if (!isList(reply)) return JSON.stringify(reply);
  let sum = 0;
  let count = 0;
  const walk = (a) => {
    for (const v of a) {
      if (isList(v)) walk(v);
      else if (typeof v === 'number') { sum += v * (count + 1); count += 1; }
    }
  };
  walk(reply);
  return `${count}:${sum}`;
}

export function durationText(ms) {
  const s = Math.floor(ms / 1000);
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min ${s % 60} s`;
  return `${Math.floor(s / 3600)} h ${Math.floor((s % 3600) / 60)} min`;
}
