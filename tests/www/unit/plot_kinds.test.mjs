import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { plotKind } from '../../../webapp/www/js/plot_kinds/index.js';
import { rates, RateReadings } from '../../../webapp/www/js/plot_kinds/rates.js';
import { counter } from '../../../webapp/www/js/plot_kinds/counter.js';
import { bins, markers, startStop, logBins } from '../../../webapp/www/js/plot_kinds/bins.js';
import { correlation } from '../../../webapp/www/js/plot_kinds/correlation.js';
import { scope } from '../../../webapp/www/js/plot_kinds/scope.js';
import { heatMap, histograms } from '../../../webapp/www/js/plot_kinds/heat_map.js';
import { MEASUREMENT_CLASSES } from '../../../webapp/www/js/measurement_classes.js';
import { channelLayout } from '../../../webapp/www/js/channel_layout.js';

const numbers = [1, -1, 2, -2, 3, -3];
const layout = channelLayout(numbers);
const ctx = { numbers, layout, names: { layout, byNumber: { 2: 'laser' } } };
const plain = (view) => view.data.map((c) => Array.from(c, (v) => (Number.isNaN(v) ? null : v)));
const model = (values = {}, { options = {}, flags = {}, logY = false } = {}) => ({ values, options, flags, logY });

test('count rates: one line per channel over the window before now, in the channels\' colours', () => {
  const view = rates.view(model({ channels: [1, 2] }), null, ctx,
    { nowSeconds: 100, rateArrays: [[97, 98, 99.5], [1, 2, 3], [4, 5, 6]], gapSeconds: 1.2 });
  assert.deepEqual(view.labels, ['1 ↑', 'laser (2) ↑']);
  assert.deepEqual(view.columns, ['time (s)', '1 ↑ (counts/s)', 'laser (2) ↑ (counts/s)']);
  assert.deepEqual(plain(view), [[-3, -2, -1.25, -0.5], [1, 2, null, 3], [4, 5, null, 6]], 'a gap where reads were far apart');
  assert.equal(new Set(view.colors).size, 2);
  assert.equal(view.legendLatest, true);
});

test('count rates kept on the page: rolling clears, the read-out shows the chosen channel, the export every reading', async () => {
  const calls = [];
  const running = [];
  const card = {
    ctx, readouts: null, poller: { period: 200 },
    model: { id: '7', values: { channels: [1, 2] }, running: true, json: { plot: { mode: 'rolling', readout: 2 } },
      call: async (method) => calls.push(method) },
    runs: { record: null, dataSinceMs: () => null },
    seeRunning: async (on) => running.push(on),
  };
  let now = 10.1;
  const live = new RateReadings(card, () => now);
  await live.afterRead([3, 4]);
  now = 10.3; // 10.3 - 10.1 is 0.20000000000000107 in floating point
  await live.afterRead([5, 6]);
  now = 11;
  await live.afterRead([]);
  assert.deepEqual(calls, ['clear', 'clear'], 'cleared after each reading, not after the empty reply');
  assert.deepEqual(running, [true, true, false]);
  assert.deepEqual(live.readoutChannels(), [2]);
  assert.equal(live.readoutChoice(), '2');
  card.model.json.plot.readout = 5; // a channel the measurement does not have
  assert.deepEqual(live.readoutChannels(), [1, 2]);
  assert.equal(live.readoutChoice(), 'all');
  const exported = live.exportColumns();
  assert.deepEqual(plain(exported), [[0, 0.2], [3, 5], [4, 6]], 'times from the first reading, to the ms');
  assert.equal(exported.columns[0], 'time since the first reading (s)');
  assert.match(live.exportNotes().find(([k]) => k === 'count mode')[1], /^rolling/);
  live.cleared();
  assert.equal(live.hasData(), false);
});

test('counter: counts per bin, or per second of bin width when normalised', () => {
  const reply = [[0, 2, 1], [1, 1, 0]];
  const m = model({ channels: [1, -1], binwidth: 5e11 });
  const counts = counter.view(m, reply, ctx);
  assert.deepEqual(plain(counts), [[-1, -0.5, 0], [0, 2, 1], [1, 1, 0]]);
  assert.equal(counts.yLabel, 'counts');
  const perSecond = counter.view({ ...m, flags: { ifDataNormalized: true } }, reply, ctx);
  assert.deepEqual(plain(perSecond).slice(1), [[0, 4, 2], [2, 2, 0]]);
  assert.equal(perSecond.yLabel, 'counts/s');
  assert.match(perSecond.columns[1], /\(counts\/s\)$/);
  assert.notDeepEqual(counts.dashes[0], counts.dashes[1], 'the falling edge is drawn otherwise');
});

test('bins: at the index, in bin numbers on request; markers as bars; start-stop pairs; log bins on a log x', () => {
  const m = model({ binwidth: 10 }, { options: { index: [0, 10, 20] } });
  assert.deepEqual(plain(bins.view(m, [5, 6, 7], ctx, {})), [[0, 10, 20], [5, 6, 7]]);
  assert.deepEqual(bins.view(m, [5, 6, 7], ctx, {}).columns, ['time (ps)', 'counts']);
  assert.deepEqual(plain(bins.view(m, [5, 6, 7], ctx, { xAxis: 'bins' }))[0], [0, 1, 2]);
  assert.equal(markers.view(model(), [1, 2], ctx).draw, 'bars');
  assert.deepEqual(plain(startStop.view(model(), [[100, 3], [250, 1]], ctx, {})), [[100, 250], [3, 1]]);
  const log = logBins.view(model({}, { options: { binEdges: [1, 100, 10000] } }), [4, 2], ctx);
  assert.equal(log.logX, true);
  assert.deepEqual(plain(log)[0], [10, 1000]);
});

test('correlation: delays at the index; normalised values come with their error band and an export of three columns', () => {
  const m = model({ binwidth: 10 }, { options: { index: [-10, 0, 10] } });
  const counts = correlation.view(m, [1, 2, 3], ctx, {});
  assert.equal(counts.columns[0], 'delay (ps)');
  assert.equal(counts.xLabel, 'delay');
  assert.equal(counts.band, undefined);
  const normalised = correlation.view({ ...m, flags: { ifDataNormalized: true } }, [[1, 2, 3], [0.5, 0.5, 1]], ctx, {});
  assert.deepEqual(Array.from(normalised.band.low), [0.5, 1.5, 2]);
  assert.deepEqual(Array.from(normalised.band.high), [1.5, 2.5, 4]);
  assert.deepEqual(normalised.exportColumns.columns, ['delay (ps)', 'normalised', 'error']);
  assert.equal(normalised.data.length, 2, 'the plot draws the values, the band draws the errors');
});

test('scope: channels overlaid or stacked with their names as y ticks, and no log axis', () => {
  const reply = [[[10, 20], [1, 1]], [[15, 20], [0, 0]]];
  const m = model({ channels: [1, 2] });
  assert.equal(scope.view(m, reply, ctx).yTicks, null);
  assert.deepEqual(scope.view({ ...m, flags: { toggleStacking: true } }, reply, ctx).yTicks, ['laser (2) ↑', '1 ↑']);
  assert.equal(scope.noLog, true);
  assert.equal(scope.recordable, false, 'step traces change their length with every read');
});

test('heat maps: a 2-D result as cells; several histograms with one row are that histogram', () => {
  const m = model({}, { options: { index: [0, 5], index_1: [0, 5] } });
  const map = heatMap.view(m, [[1, 2], [3, 4]], ctx);
  assert.equal(map.draw, 'heat');
  assert.deepEqual(map.matrix, [[1, 2], [3, 4]]);
  assert.equal(histograms.view(m, [[1, 2], [3, 4]], ctx, {}).draw, 'heat');
  const one = histograms.view(m, [[1, 2]], ctx, {});
  assert.equal(one.draw, 'step');
  assert.deepEqual(plain(one), [[0, 5], [1, 2]]);
});

test('every class row names a plot kind, and each kind asks only for controls the card knows', () => {
  const known = new Set(['xAxis', 'window', 'mode', 'readout']);
  for (const cls of MEASUREMENT_CLASSES) {
    const kind = plotKind(cls.plot);
    assert.equal(typeof kind.view, 'function', cls.className);
    for (const name of kind.controls) assert.ok(known.has(name), `${cls.className}: control ${name}`);
  }
  assert.throws(() => plotKind('pie'), /No plot kind 'pie'/);
});

test('no module outside the plot kinds tells kinds apart by their names', () => {
  const js = resolve(dirname(fileURLToPath(import.meta.url)), '../../../webapp/www/js');
  const files = (dir) => readdirSync(dir, { withFileTypes: true })
    .flatMap((e) => (e.isDirectory() ? files(join(dir, e.name)) : e.name.endsWith('.js') ? [join(dir, e.name)] : []));
  const kinds = [...new Set(MEASUREMENT_CLASSES.map((c) => c.plot))];
  const compared = new RegExp(`\\.plot\\s*[!=]==|\\[[^\\]]*'(?:${kinds.join('|')})'[^\\]]*\\]\\.includes|===\\s*'(?:${kinds.join('|')})'`);
  const offenders = files(js).filter((f) => !relative(js, f).startsWith('plot_kinds') && !f.endsWith('measurement_classes.js'))
    .filter((f) => compared.test(readFileSync(f, 'utf8'))).map((f) => relative(js, f));
  assert.deepEqual(offenders, []);
});
