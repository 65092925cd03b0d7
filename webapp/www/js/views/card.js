// One measurement on screen: header with its state and controls, a live plot, and the way to
// what can be done to it. Reads only while it is on screen, at its own rate, one request at a
// time. The server is reached through the measurement's model (measurement_model.js); runs,
// export, count-rate history and keys each live in a module of their own.
import { h, clear, setText, setClass } from '../dom.js';
import { emit, on } from '../events.js';
import { Poller } from '../poller.js';
import { LivePlot } from '../plot.js';
import { plotView } from './card_view.js';
import { isList } from '../plot_data.js';
import { plotKind } from '../plot_kinds/index.js';
import { drawInFrame, cancelDraw } from '../frames.js';
import { visibility } from '../visibility.js';
import { trimNumber } from '../units.js';
import { showErrorIn, errorSlot, notifyError, notify } from '../notices.js';
import { confirmLoss } from '../dialog.js';
import { channelLabel } from '../channel_layout.js';
import { askTimedRun } from './timed_run.js';
import { RunControl } from './card_runs.js';
import { exportCsv, exportPng } from './card_export.js';
import { cardKey } from './card_keys.js';
import { recordControl } from './recording.js';

const WINDOWS = [[10, '10 s'], [60, '1 min'], [600, '10 min'], [3600, '1 h']];
const RATE_STEPS = [1, 2, 5, 10];
const STATUS_EVERY = 10; // polls between reads of the running state
let firstPlotMarked = false; // the page's first plotted number (not an empty plot), as a performance mark

export class MeasurementCard {
  // model: MeasurementModel; fresh: made just now by this page, so its run time is known.
  constructor(ctx, model, { delayMs = 0, fresh = false, onEdit, onRemoved }) {
    this.ctx = ctx;
    this.model = model;
    this.onEdit = onEdit;
    this.onRemoved = onRemoved;
    this.reply = null;
    this.polls = 0;
    this.runs = new RunControl(model, { fresh });
    this.element = h('article', { class: 'card', tabindex: 0, 'aria-label': model.title, dataset: { id: model.id, cls: model.className } });
    this.element.addEventListener('keydown', (e) => this.onKey(e));
    // What the plot shows now, for checks from outside (the browser tests compare exports with it).
    this.element.plottedColumns = () => this.view && (this.view.exportColumns ?? this.view).data.map((c) => Array.from(c));
    this.element.plotXRange = () => (this.plot?.u ? [this.plot.u.scales.x.min, this.plot.u.scales.x.max] : null);
    this.kind = plotKind(model.cls.plot);
    this.readouts = h('div', { class: 'readouts' });
    // What the kind keeps on the page between reads (count rates), or null.
    this.live = this.kind.live?.(this) ?? null;
    this.offHide = on('page:hide', () => this.keepHistory());
    this.offModel = model.onChange(() => this.syncControls());
    this.drawNow = () => this.draw();
    this.build();
    this.poller = new Poller(() => this.poll(), { periodMs: 1000 / model.rateHz, onRate: () => this.showRate() });
    this.untrack = visibility.track(this.poller, this.element);
    this.poller.start(delayMs);
    this.runs.saveIfPending().catch((error) => showErrorIn(this.slot, error));
  }

  get id() { return this.model.id; }

  get className() { return this.model.className; }

  title() { return this.model.title; }

  // ---- building ----
  build() {
    const { cls } = this.model;
    this.nameEl = h('h3', { class: 'card-title' });
    this.commentsEl = h('p', { class: 'card-comments muted' });
    this.stateEl = h('span', { class: 'state' });
    this.runEl = h('span', { class: 'runtime muted' });
    this.rateEl = h('span', { class: 'muted real-rate', title: 'Reads per second' });
    this.startButton = h('button', { onclick: () => this.toggleRun() });
    this.progress = h('progress', { max: 1, value: 0, hidden: true, 'aria-label': 'Timed run progress' });
    this.followButton = h('button', { class: 'small', text: 'Follow live', hidden: true, onclick: () => this.plot.follow() });
    this.hiddenNote = h('span', { class: 'muted small-text' });
    this.slot = errorSlot('card-error');
    this.plotHost = h('div', { class: 'plot' });
    this.expandButton = h('button', { class: 'icon expand', 'aria-label': 'Maximise', title: 'Maximise (F)', text: '⤢',
      onclick: () => this.toggleExpand() });
    const actions = [this.startButton, h('button', { text: 'Clear', onclick: () => this.clearData() }),
      menu('Timed ▾', [['Timed run…', () => this.timedRun()], ['Stop timed run', () => this.runAction(() => this.runs.stopTimed())]]),
      menu('Export ▾', [['Data as CSV', () => this.exportCsv()], ['Plot as PNG', () => this.exportPng()]]),
      this.kind.recordable === false ? null : recordControl(this.model)];
    clear(this.element,
      h('header', { class: 'card-head' },
        h('div', { class: 'card-names' }, this.nameEl,
          h('span', { class: 'muted card-class', text: `${cls.label} · id ${this.id}`, title: `${this.className}, id ${this.id}` })),
        this.rateSelect(), this.stateEl, this.expandButton,
        menu('⋯', [['Settings…', () => this.onEdit(this)], ['Maximise', () => this.toggleExpand()],
          ['Remove', () => this.remove(), 'danger']])),
      this.commentsEl,
      this.toolbar(actions), this.slot, this.readouts, this.plotHost,
      h('footer', { class: 'card-foot' }, this.progress, this.runEl, h('span', { class: 'spacer' }), this.hiddenNote,
        this.followButton, this.rateEl));
    this.plot = new LivePlot(this.plotHost, { height: 250, onFreeze: (frozen) => { this.followButton.hidden = !frozen; } });
    this.syncControls();
  }

  toolbar(actions) {
    const { cls } = this.model;
    const bar = h('div', { class: 'card-tools' }, actions, h('span', { class: 'divider' }));
    const toggle = (label, fn, title) => {
      const box = h('input', { type: 'checkbox', onchange: (e) => fn(e.target.checked) });
      bar.append(h('label', { class: 'check', title }, box, ` ${label}`));
      return box;
    };
    this.controls = {};
    if (!this.kind.noLog) this.controls.log = toggle('Log', (v) => this.change(() => this.model.setLog(v)));
    if (cls.normalization === 'onoff') {
      this.controls.normalised = toggle('Normalised', (v) => this.change(() => this.model.setFlag('ifDataNormalized', v)),
        this.kind.normalisedHint);
    }
    if (cls.normalization === 'threeway') {
      this.controls.threeway = h('select', { 'aria-label': 'Normalisation',
        onchange: (e) => this.change(() => this.model.setFlag('ifDataNormalized', e.target.value)) },
      [['off', 'Counts'], ['g2', 'g(2)'], ['ps', 'Counts per ps']].map(([v, t]) => h('option', { value: v, text: t })));
      bar.append(this.controls.threeway);
    }
    if (cls.stacking) this.controls.stacked = toggle('Stacked', (v) => this.change(() => this.model.setFlag('toggleStacking', v)));
    for (const name of this.kind.controls) {
      this.controls[name] = this.kindControl(name);
      bar.append(this.controls[name]);
    }
    return bar;
  }

  // A control a plot kind asks for by name.
  kindControl(name) {
    const pref = (key, read = (v) => v) => (e) => this.change(() => this.model.setPlotPref(key, read(e.target.value)));
    if (name === 'xAxis') {
      return h('select', { 'aria-label': 'X axis', title: 'Show the x axis as time or as bin numbers', onchange: pref('xAxis') },
        h('option', { value: 'time', text: this.kind.xAxisLabel ?? 'x: time' }), h('option', { value: 'bins', text: 'x: bins' }));
    }
    if (name === 'window') {
      return h('select', { 'aria-label': 'History window', onchange: pref('window', Number) },
        WINDOWS.map(([s, t]) => h('option', { value: s, text: t })));
    }
    if (name === 'mode') {
      return h('select', { 'aria-label': 'Count mode', onchange: pref('mode'),
        title: 'Since start: the rate since the last start or clear. Rolling: cleared after each read.' },
      h('option', { value: 'start', text: 'Since start' }), h('option', { value: 'rolling', text: 'Rolling' }));
    }
    return h('select', { 'aria-label': 'Read-out', title: 'The channels the big numbers show',
      onchange: pref('readout', (v) => (v === 'all' ? null : Number(v))) },
    h('option', { value: 'all', text: 'Read-out: all' }),
    (this.model.values.channels ?? []).map((c) => h('option', { value: c, text: `Read-out: ${channelLabel(c, this.ctx.names)}` })));
  }

  // The controls show what the model holds, however it was changed (a click, a key, a reload).
  syncControls() {
    const m = this.model;
    const c = this.controls;
    setText(this.nameEl, m.title);
    this.nameEl.title = m.title;
    this.element.setAttribute('aria-label', m.title);
    setText(this.commentsEl, m.comments);
    this.commentsEl.title = m.comments;
    this.commentsEl.hidden = !m.comments;
    if (c.log) c.log.checked = m.logY;
    if (c.normalised) c.normalised.checked = Boolean(m.extra.flags.ifDataNormalized);
    if (c.threeway) c.threeway.value = m.extra.flags.ifDataNormalized ?? 'off';
    if (c.stacked) c.stacked.checked = Boolean(m.extra.flags.toggleStacking);
    if (c.xAxis) c.xAxis.value = m.json.plot.xAxis ?? 'time';
    if (c.window) c.window.value = String(m.json.plot.window ?? 60);
    if (c.mode) c.mode.value = m.json.plot.mode === 'rolling' ? 'rolling' : 'start';
    if (c.readout) c.readout.value = this.live.readoutChoice();
    if (this.rateSelectEl) this.rateSelectEl.value = String(m.rateHz);
    this.showState();
    this.drawSoon();
  }

  rateSelect() {
    this.rateSelectEl = h('select', { class: 'rate-select', 'aria-label': 'Reads per second', onchange: (e) => this.change(async () => {
      await this.model.setPlotPref('rateHz', Number(e.target.value));
      this.poller.setPeriod(1000 / this.model.rateHz);
    }) }, RATE_STEPS.map((r) => h('option', { value: r, text: `${r} Hz` })));
    return this.rateSelectEl;
  }

  // ---- reading ----
  async poll() {
    try {
      const reply = await this.model.read();
      if (reply === null && this.gone()) return false;
      if (this.live) await this.live.afterRead(reply);
      const signature = replySignature(reply);
      const unchanged = signature === this.replySignature && !this.live;
      this.replySignature = signature;
      this.reply = reply;
      showErrorIn(this.slot, null);
      this.polls += 1;
      if (this.polls % STATUS_EVERY === 0 && !this.live?.readsRunning) await this.refreshRunning();
      if (await this.runs.followTimed()) this.afterRunChange({ cleared: this.model.running });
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
      await this.seeRunning(await this.model.readRunning());
    } catch (error) {
      showErrorIn(this.slot, error);
    }
  }

  async seeRunning(running) {
    this.model.running = running;
    await this.runs.noticeRunning(running);
    this.showState();
  }

  drawSoon() {
    drawInFrame(this.drawNow);
  }

  draw() {
    const extra = this.live?.drawExtra() ?? {};
    if (this.reply === null && !this.live) return;
    this.view = plotView(this.model.plotModel, this.reply, this.ctx, { ...extra, xAxis: this.model.json.plot.xAxis });
    this.plot.render(this.view);
    if (!firstPlotMarked && (this.reply !== null || this.live?.hasData())) {
      firstPlotMarked = true;
      performance.mark('quolvar:first-plot');
    }
    setText(this.hiddenNote, this.plot.note());
    this.showState();
  }

  showState() {
    const state = this.runs.state();
    setText(this.stateEl, state.text);
    setClass(this.stateEl, `state ${state.on ? 'on' : 'off'}`);
    setText(this.startButton, this.model.running ? 'Stop' : 'Start');
    if (this.progress.hidden !== (state.progress === null)) this.progress.hidden = state.progress === null;
    if (state.progress !== null) this.progress.value = state.progress;
    setText(this.runEl, this.runs.acquiredText());
  }

  showRate() {
    const hz = this.poller.rateHz;
    setText(this.rateEl, hz ? `${trimNumber(hz, 1)} reads/s` : '');
    const slow = this.poller.period > this.poller.basePeriod;
    if (this.rateEl.classList.contains('slow') !== slow) this.rateEl.classList.toggle('slow', slow);
  }

  // ---- actions ----
  // Runs a change through the model; its failure is shown on the card.
  async change(fn) {
    try {
      await fn();
      showErrorIn(this.slot, null);
      emit('setup:changed');
      return true;
    } catch (error) {
      showErrorIn(this.slot, error);
      this.syncControls(); // back to what the server holds
      return false;
    }
  }

  async runAction(fn, after = {}) {
    const ok = await this.change(fn);
    if (ok) this.afterRunChange(after);
    return ok;
  }

  afterRunChange({ cleared = false } = {}) {
    if (cleared) this.live?.cleared();
    this.showState();
    this.poller.poke();
  }

  toggleRun() {
    return this.model.running ? this.runAction(() => this.runs.stop()) : this.runAction(() => this.runs.start());
  }

  async clearData() {
    const loss = this.runs.lossText();
    if (loss && !(await this.askLoss(`Clear '${this.title()}'?`, `${loss} will be lost.`, 'Clear'))) return;
    await this.runAction(() => this.runs.clear(), { cleared: true });
  }

  async timedRun() {
    const info = await askTimedRun(this.runs.timed);
    if (!info) return;
    const loss = info.clear ? this.runs.lossText() : null;
    if (loss && !(await this.askLoss(`Clear '${this.title()}' for a timed run?`, `${loss} will be lost.`, 'Clear and start'))) return;
    await this.runAction(() => this.runs.startTimed(info), { cleared: info.clear });
  }

  toggleLog() {
    return this.change(() => this.model.setLog(!this.model.logY));
  }

  // Asks before data is lost, offering the CSV first (dialog.js). True to go on.
  askLoss(title, message, label) {
    return confirmLoss({ title, message, label,
      keep: { label: 'Export CSV', run: () => this.exportCsv(), none: 'Nothing to export yet.' } });
  }

  toggleExpand(wanted = !this.element.classList.contains('maximised')) {
    this.element.classList.toggle('maximised', wanted);
    document.body.classList.toggle('has-maximised', wanted);
    this.expandButton.setAttribute('aria-label', wanted ? 'Restore size' : 'Maximise');
    this.expandButton.textContent = wanted ? '⤡' : '⤢';
    this.plot.setHeight(wanted ? Math.max(250, this.plotHost.getBoundingClientRect().height || window.innerHeight - 200) : 250);
    this.element.focus();
  }

  // Another client acted on this measurement: a removal takes the card away, anything else is
  // read again.
  async followServer(action) {
    if (this.removing || this.removedElsewhere) return;
    if (action === 'removed') {
      this.removedElsewhere = true;
      this.destroy();
      this.onRemoved(this);
      notify(`'${this.title()}' was removed elsewhere`);
      return;
    }
    try {
      await this.model.reload();
      if (this.removedElsewhere) return;
      await this.refreshRunning();
      this.syncControls();
      this.poller.poke();
    } catch (error) {
      showErrorIn(this.slot, error);
    }
  }

  async remove() {
    if (!(await this.askLoss(`Remove '${this.title()}'?`, 'The measurement and its data will be gone.', 'Remove'))) return;
    this.removing = true;
    try {
      await this.model.remove();
      this.destroy();
      this.onRemoved(this);
      emit('setup:changed');
    } catch (error) {
      this.removing = false;
      showErrorIn(this.slot, error);
    }
  }

  // After a re-creation: new data, and the option read-out (index, edges) may have changed.
  async recreated() {
    try {
      await this.model.reload();
      this.runs = new RunControl(this.model, { fresh: true });
      await this.runs.saveIfPending();
      this.live = this.kind.live?.(this) ?? null;
      this.plot.destroy();
      this.build();
      this.poller.poke();
    } catch (error) {
      showErrorIn(this.slot, error);
    }
  }

  // ---- export ----
  // The columns a CSV holds: every reading of a count rate since its data began, else what the
  // plot shows (at full resolution: the plot is never fed decimated data).
  exportColumns() {
    if (this.live) return this.live.exportColumns();
    if (!this.view) this.draw();
    if (!this.view) return null;
    return this.view.exportColumns ?? this.view;
  }

  exportNotes() {
    return this.live?.exportNotes() ?? [];
  }

  async exportCsv() {
    // Asked before the card's first read came back: read now rather than export nothing.
    if (!this.view && !this.live) {
      await this.poll();
      this.draw();
    }
    const name = exportCsv(this);
    if (!name) notifyError('Export', new Error('No data read yet'));
    return name;
  }

  exportPng() {
    return exportPng(this);
  }

  onKey(event) {
    const found = cardKey(event, this.element);
    if (!found) return;
    event.preventDefault();
    found.entry.act(this, found.key);
  }

  keepHistory() {
    this.live?.keep();
  }

  // Kept only while the page reloads: a card closed for any other reason drops its history.
  destroy() {
    this.live?.drop();
    this.offHide();
    this.offModel();
    this.poller.stop();
    this.untrack();
    cancelDraw(this.drawNow);
    this.plot.destroy();
    if (this.element.classList.contains('maximised')) document.body.classList.remove('has-maximised');
    this.element.remove();
  }
}

function menu(label, items) {
  const list = h('div', { class: 'menu-list', role: 'menu', hidden: true },
    items.map(([text, fn, cls]) => h('button', { role: 'menuitem', class: cls ?? '', text, onclick: () => { list.hidden = true; fn(); } })));
  const button = h('button', { 'aria-haspopup': 'true', text: label, 'aria-label': label === '⋯' ? 'More' : undefined,
    onclick: () => { list.hidden = !list.hidden; } });
  return h('div', { class: 'menu' }, button, list);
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
