// The measurements of one instrument: a grid of live cards, and a drawer with the form that
// creates a measurement or changes one. A change of constructor settings re-creates the
// measurement on the server, so the page asks first and says what will be lost.
import { h, clear } from '../dom.js';
import { emit, on } from '../events.js';
import { measurementForm } from './measurement_form.js';
import { MeasurementCard } from './card.js';
import { KEYS_HELP } from './card_keys.js';
import { MeasurementModel, createMeasurement } from '../measurement_model.js';
import { creationRequest, withValues, sameInitSettings, buildInitSettings } from '../forms.js';
import { showErrorIn, errorSlot, notify, notifyError } from '../notices.js';
import { instrument } from '../rpc.js';
import { isTableRates } from './channel_rates.js';

const STAGGER_MS = 150;

export function mountMeasurements(panel, ctx) {
  return new MeasurementsView(panel, ctx);
}

class MeasurementsView {
  constructor(panel, ctx) {
    this.panel = panel;
    this.ctx = ctx;
    this.cards = [];
    this.grid = h('div', { class: 'card-grid' });
    this.empty = h('div', { class: 'empty-state' },
      h('p', { text: 'No measurement yet.' }),
      h('p', { class: 'muted', text: 'A count rate is a good first check that signals arrive.' }));
    this.drawer = h('aside', { class: 'drawer', hidden: true, 'aria-label': 'Measurement settings' });
    clear(panel,
      h('div', { class: 'panel-bar' },
        h('button', { class: 'primary', text: '+ Measurement', onclick: () => this.openDrawer() }),
        h('span', { class: 'muted keys-help', text: `Keys on a focused card: ${KEYS_HELP}.` })),
      this.empty, this.grid, this.drawer);
    (ctx.dict.measurements ?? []).filter((m) => !isTableRates(m)).forEach((m, i) => this.addCard(m, i * STAGGER_MS));
    this.showEmpty();
    this.off = on('channels:names', () => this.cards.forEach((c) => c.drawSoon()));
    this.offLive = on('live:notice', (notice) => this.onNotice(notice));
  }

  // Another client created, changed or removed a measurement: its card follows.
  onNotice({ what, ids, action }) {
    if (what !== 'measurement') return;
    const card = this.cards.find((c) => (ids ?? []).includes(c.id));
    if (card) {
      card.followServer(action);
      return;
    }
    if (action === 'created') this.addNewCards();
  }

  // New measurements of this instrument from elsewhere get their card.
  async addNewCards() {
    try {
      const dict = await instrument(this.ctx.serial, 'getSettings');
      if (!this.grid.isConnected) return;
      this.ctx.dict.measurements = dict.measurements ?? [];
      for (const m of this.ctx.dict.measurements) {
        if (!isTableRates(m) && !this.cards.some((c) => c.id === String(m.id))) this.addCard(m);
      }
    } catch (error) {
      notifyError('Reading the measurements', error);
    }
  }

  showEmpty() {
    this.empty.hidden = this.cards.length > 0;
  }

  addCard(settings, delayMs = 0, fresh = false) {
    const model = settings instanceof MeasurementModel ? settings : new MeasurementModel(this.ctx.serial, settings);
    const card = new MeasurementCard(this.ctx, model, {
      delayMs,
      fresh,
      onEdit: (c) => this.openDrawer(c),
      onRemoved: (c) => {
        this.cards = this.cards.filter((x) => x !== c);
        this.ctx.dict.measurements = (this.ctx.dict.measurements ?? []).filter((m) => String(m.id) !== c.id);
        this.showEmpty();
      },
    });
    this.cards.push(card);
    this.grid.append(card.element);
    this.showEmpty();
    return card;
  }

  openDrawer(card = null) {
    const m = card?.model;
    const form = measurementForm(this.ctx, m ? {
      className: m.className, values: m.values, units: m.json.units ?? {},
      name: m.extra.name, comments: m.extra.comments, lockClass: true,
    } : {});
    const slot = errorSlot();
    const submit = h('button', { class: 'primary', type: 'submit', text: card ? 'Apply' : 'Create' });
    const close = () => {
      this.drawer.hidden = true;
      clear(this.drawer);
      (card?.element ?? this.panel.querySelector('.panel-bar button'))?.focus();
    };
    const el = h('form', { class: 'drawer-form' },
      h('div', { class: 'drawer-head' }, h('h2', { text: card ? `Settings of '${card.title()}'` : 'New measurement' }),
        h('button', { type: 'button', class: 'icon', 'aria-label': 'Close', text: '×', onclick: close })),
      form.element, slot,
      h('div', { class: 'dialog-actions' }, h('button', { type: 'button', text: 'Cancel', onclick: close }), submit));
    el.addEventListener('keydown', (e) => { if (e.key === 'Escape') close(); });
    // The server's refusal was about the values sent: once they are edited, it no longer holds.
    const stale = () => showErrorIn(slot, null);
    el.addEventListener('input', stale);
    el.addEventListener('change', stale);
    el.addEventListener('submit', async (event) => {
      event.preventDefault();
      const read = form.read();
      if (!read) return;
      submit.disabled = true;
      const done = card ? await this.change(card, read, slot) : await this.create(read, slot);
      submit.disabled = false;
      if (done) close();
    });
    clear(this.drawer, el);
    this.drawer.hidden = false;
    el.querySelector('select, input')?.focus();
  }

  async create(read, slot) {
    const chCtx = { unused: this.ctx.unused, channels: this.ctx.numbers };
    const request = creationRequest(read.className, read.values, chCtx,
      { name: read.name, comments: read.comments, json: { units: read.units, plot: {} }, flags: newFlags(read) });
    try {
      const model = await createMeasurement(this.ctx.serial, request);
      this.ctx.dict.measurements = [...(this.ctx.dict.measurements ?? []), model.settings];
      // the live notice of the creation may have brought its card already
      this.cards.find((c) => c.id === model.id)?.destroy();
      this.cards = this.cards.filter((c) => c.id !== model.id);
      const card = this.addCard(model, 0, true);
      card.element.scrollIntoView({ block: 'nearest' });
      emit('setup:changed');
      return true;
    } catch (error) {
      showErrorIn(slot, error);
      return false;
    }
  }

  async change(card, read, slot) {
    const m = card.model;
    const stored = m.settings.init_settings ?? [];
    const chCtx = { unused: this.ctx.unused, channels: this.ctx.numbers };
    const init = stored.length ? withValues(stored, m.className, read.values) : buildInitSettings(m.className, read.values, chCtx);
    const recreate = !sameInitSettings(init, stored);
    if (recreate) {
      const loss = card.runs.lossText() ?? 'Its data';
      const go = await card.askLoss(`Change the settings of '${card.title()}'?`,
        `'${card.title()}': ${loss} will be lost. The measurement is made anew with the new settings.`, 'Apply');
      if (!go) return false;
    }
    const ok = await card.change(() => m.save({ init, extra: { ...m.extra, name: read.name, comments: read.comments },
      json: { ...m.json, units: read.units } }));
    if (!ok) {
      showErrorIn(slot, new Error('The server refused the change; see the card.'));
      return false;
    }
    if (recreate) await card.recreated();
    return true;
  }

  setShown(shown) {
    if (!shown) return;
    this.cards.forEach((c) => c.drawSoon());
  }

  unmount() {
    this.off();
    this.offLive();
    this.cards.forEach((c) => c.destroy());
    this.cards = [];
  }
}

// A new scope with several channels starts stacked: overlaid traces of dense pulses merge.
function newFlags(read) {
  return read.className === 'Scope' && (read.values.channels ?? []).length > 1 ? { toggleStacking: true } : {};
}
