// Count rates: readings kept on the page in a ring (across reloads of the same run), drawn over
// a chosen window before now, with the big read-out of the newest values. Rolling mode clears
// the measurement after each read, so each reading is the rate since the one before.
import { h, clear, setText } from '../dom.js';
import { isList, rateColumns, breakAtGaps } from '../plot_data.js';
import { formatSI } from '../units.js';
import { channelLabel } from '../channel_layout.js';
import { channelStyle } from '../channel_style.js';
import { restoreRates, keepRates, dropRates } from '../views/rate_history.js';
import { channelNames, channelStyles } from './common.js';

export const rates = {
  controls: ['window', 'mode', 'readout'],
  // extra: {nowSeconds, rateArrays, gapSeconds (a longer step between readings is a gap)}
  view(m, reply, ctx, extra) {
    const channels = m.values.channels ?? [];
    const names = channelNames(channels, ctx);
    const cols = rateColumns(extra.rateArrays, extra.nowSeconds, names);
    cols.data = breakAtGaps(cols.data, extra.gapSeconds ?? Infinity);
    return { ...cols, draw: 'line', labels: names, ...channelStyles(channels, ctx), logY: Boolean(m.logY), yLabel: 'counts/s',
      legendLatest: true };
  },
  live: (card) => new RateReadings(card),
};

// What a count-rate card keeps on the page. card: {ctx, model, runs, poller, readouts (element),
// seeRunning(running)}.
export class RateReadings {
  constructor(card, now = () => Date.now() / 1000) {
    this.card = card;
    this.now = now;
    this.readsRunning = true; // an empty reply says the measurement stopped
    this.ring = restoreRates(card.ctx.serial, card.model.id, this.channels().length, this.epoch());
  }

  channels() {
    return this.card.model.values.channels ?? [];
  }

  epoch() {
    return this.card.runs.record?.dataSince ?? null;
  }

  async afterRead(reply) {
    const fresh = isList(reply) && reply.length > 0;
    if (fresh) {
      this.ring.push(this.now(), reply);
      if (this.card.model.json.plot.mode === 'rolling') await this.card.model.call('clear');
    }
    await this.card.seeRunning(fresh);
  }

  // What the view needs beyond the reply; the read-out is brought up to date on the way.
  drawExtra() {
    const now = this.now();
    this.showReadouts();
    return { nowSeconds: now, rateArrays: this.ring.arrays(now - (this.card.model.json.plot.window ?? 60)),
      gapSeconds: Math.max(1.5, (2.5 * this.card.poller.period) / 1000) };
  }

  hasData() {
    return Boolean(this.ring.last());
  }

  cleared() {
    this.ring.clear();
  }

  // The channels the big read-out shows: the one chosen, or all of them.
  readoutChannels() {
    const chosen = this.card.model.json.plot.readout;
    return this.channels().includes(chosen) ? [chosen] : this.channels();
  }

  readoutChoice() {
    const chosen = this.card.model.json.plot.readout;
    return this.channels().includes(chosen) ? String(chosen) : 'all';
  }

  showReadouts() {
    const { ctx, readouts } = this.card;
    const channels = this.channels();
    const shown = this.readoutChannels();
    const key = shown.map((c) => channelLabel(c, ctx.names)).join('|');
    if (this.readoutKey !== key) {
      this.readoutKey = key;
      clear(readouts, shown.map((c) => h('div', { class: 'readout', style: { color: channelStyle(c, ctx.layout, ctx.numbers).color } },
        h('span', { class: 'readout-value' }), h('span', { class: 'readout-unit' }),
        h('span', { class: 'readout-label', text: channelLabel(c, ctx.names) }))));
    }
    const last = this.ring.last();
    const fresh = this.card.model.running && last;
    [...readouts.children].forEach((el, i) => {
      setText(el.children[0], fresh ? formatSI(last.values[channels.indexOf(shown[i])]) : 'stopped');
      setText(el.children[1], fresh ? '/s' : '');
    });
  }

  // Every reading since the data began, at full resolution. Times count from the first reading
  // (its date is in the notes) to the millisecond, so the column reads 0.2, not 0.20000000298.
  exportColumns() {
    const since = this.card.runs.dataSinceMs();
    const arrays = this.ring.arrays(since === null ? -Infinity : since / 1000);
    const first = arrays[0][0];
    const cols = rateColumns(arrays, Number.isFinite(first) ? first : 0, channelNames(this.channels(), this.card.ctx));
    cols.columns[0] = 'time since the first reading (s)';
    cols.data[0] = Array.from(cols.data[0], (t) => Math.round(t * 1000) / 1000);
    return cols;
  }

  exportNotes() {
    const since = this.card.runs.dataSinceMs();
    const first = this.ring.arrays(since === null ? -Infinity : since / 1000)[0][0];
    return [['count mode', this.card.model.json.plot.mode === 'rolling' ? 'rolling (cleared after each read)' : 'since start'],
      ['first reading', Number.isFinite(first) ? new Date(first * 1000).toISOString() : 'none'],
      ['time column', 'seconds since the first reading']];
  }

  keep() {
    keepRates(this.card.ctx.serial, this.card.model.id, this.ring, this.epoch());
  }

  drop() {
    dropRates(this.card.ctx.serial, this.card.model.id);
  }
}
