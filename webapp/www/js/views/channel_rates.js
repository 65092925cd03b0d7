// Count rates beside the channel settings, so that a trigger level can be tuned while its
// effect shows. The table keeps a count-rate measurement of its own while it is on screen
// (cleared after each read: the numbers are the rates since the read before) and removes it
// when it leaves the screen or the page goes. The measurement carries a mark in its json
// settings, so that the measurement grid leaves it out and a leftover can be told apart.
import { registry, instrument, measurement } from '../rpc.js';
import { Poller } from '../poller.js';
import { on } from '../events.js';
import { buildInitSettings, compactExtraSettings, constructorArgs } from '../forms.js';
import { log } from '../log.js';

export const TABLE_MARK = 'channelsTable';
const PERIOD_MS = 1000;

export const isTableRates = (settings) => settings?.json_settings?.[TABLE_MARK] === true;

// The scan names no json settings: the ids of the tables' measurements that exist now stand in.
const madeHere = new Set();
export const isTableRatesId = (id) => madeHere.has(String(id));

export class ChannelRates {
  // show(rates by channel number, or null when none are read)
  constructor(ctx, numbers, show) {
    this.ctx = ctx;
    this.numbers = numbers;
    this.show = show;
    this.id = null;
    this.poller = new Poller(() => this.read(), { periodMs: PERIOD_MS });
    this.offHide = on('page:hide', () => this.removeOnLeave());
  }

  async start() {
    if (this.running) return;
    this.running = true;
    this.poller.start(0);
  }

  async stop() {
    this.running = false;
    this.poller.stop();
    this.show(null);
    await this.remove();
  }

  async read() {
    if (!this.running) return false;
    try {
      if (this.id === null) {
        await this.create();
        if (!this.running) return this.remove().then(() => false);
      }
      const reply = await measurement(this.ctx.serial, this.id, 'getData');
      if (reply === null) {
        madeHere.delete(this.id);
        this.id = null; // removed elsewhere (a reset, another page): made anew at the next read
        return true;
      }
      if (!this.running) return false;
      await measurement(this.ctx.serial, this.id, 'clear');
      this.show(Object.fromEntries(this.numbers.map((n, i) => [n, reply[i] ?? null])));
    } catch (error) {
      log.info('channel rates', error);
      this.show(null);
    }
    return true;
  }

  async create() {
    await this.removeLeftovers();
    const values = { channels: this.numbers };
    const init = buildInitSettings('Countrate', values, { unused: this.ctx.unused, channels: this.ctx.numbers });
    const [id] = await registry('createMeasurement', [this.ctx.serial, 'Countrate', constructorArgs(init), {}, init,
      compactExtraSettings('Countrate', { name: 'Rates of the Channels table' }), { name: 'Countrate' },
      { version: 0, [TABLE_MARK]: true }]);
    this.id = String(id);
    madeHere.add(this.id);
  }

  // A page closed without removing its table's measurement leaves it behind.
  async removeLeftovers() {
    const dict = await instrument(this.ctx.serial, 'getSettings');
    for (const m of dict.measurements ?? []) {
      if (isTableRates(m)) await registry('removeMeasurementById', [String(m.id)]).catch(() => {});
    }
  }

  async remove() {
    const { id } = this;
    madeHere.delete(id);
    this.id = null;
    if (id !== null) await registry('removeMeasurementById', [id]).catch((e) => log.info('channel rates', e));
  }

  // The page is going: a request that outlives it.
  removeOnLeave() {
    if (this.id === null) return;
    registry('removeMeasurementById', [this.id], {}, { keepalive: true }).catch(() => {});
    madeHere.delete(this.id);
    this.id = null;
  }

  destroy() {
    this.offHide();
    return this.stop();
  }
}
