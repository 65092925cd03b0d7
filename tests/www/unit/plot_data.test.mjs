import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  scopeColumns, correlationColumns, counterColumns, binsColumns, logSafe, startStopColumns, logBinsColumns, matrixOf,
  forEachEdgePoint, whiskerX, breakAtGaps,
} from '../../../webapp/www/js/plot_data.js';
import { channelLayout } from '../../../webapp/www/js/channel_layout.js';
import { timedProgress, nextRunInfo, newRunInfo } from '../../../webapp/www/js/timed.js';

const plain = (cols) => cols.data.map((c) => Array.from(c));

test('scope step traces share one x axis; each holds its level until its next event', () => {
  // channel A: events at 10 (level 1) and 30 (level 0) in a window of 100; channel B: one at 20
  const a = [[10, 30, 30, 100], [1, 1, 0, 0]];
  const b = [[20, 100], [0.5, 0.5]];
  const over = scopeColumns([a, b], ['A', 'B'], false);
  assert.deepEqual(plain(over)[0], [10, 20, 30, 100]);
  assert.deepEqual(plain(over)[1], [1, 1, 0, 0]);
  assert.deepEqual(plain(over)[2].map((v) => (Number.isNaN(v) ? null : v)), [null, 0.5, 0.5, 0.5]);
  const stacked = scopeColumns([a, b], ['A', 'B'], true);
  assert.deepEqual(plain(stacked)[1], [2.5, 2.5, 1.5, 1.5], 'the first channel on top');
  assert.deepEqual(stacked.offsets, [1.5, 0]);
  assert.deepEqual(plain(scopeColumns([[[], []]], ['A'], false)), [[], []], 'a channel without events');
});

test('readings far apart are drawn with a gap between them, not a line across the time between', () => {
  const nan = (columns) => columns.map((c) => Array.from(c, (v) => (Number.isNaN(v) ? null : v)));
  const cases = [
    // [x, y, maxStep, expected [x, y]]
    [[0, 0.2, 0.4], [5, 6, 7], 1, [[0, 0.2, 0.4], [5, 6, 7]]],
    [[0, 0.2, 6, 6.2], [5, 6, 7, 8], 1, [[0, 0.2, 3.1, 6, 6.2], [5, 6, null, 7, 8]]],
    [[0, 5, 10], [1, 2, 3], 1, [[0, 2.5, 5, 7.5, 10], [1, null, 2, null, 3]]],
    [[], [], 1, [[], []]],
  ];
  for (const [x, y, maxStep, expected] of cases) {
    assert.deepEqual(nan(breakAtGaps([Float64Array.from(x), Float64Array.from(y)], maxStep)), expected, JSON.stringify(x));
  }
});

test('an error band and its whiskers follow the trace: over each step of a stepped one, at the points of a line', () => {
  const x = [0, 10, 20];
  const edge = (values, options) => {
    const points = [];
    forEachEdgePoint(x, values, 0, 2, options, (px, py) => points.push([px, py]));
    return points;
  };
  const cases = [
    // [options, points along the edge 2, 3, 4]
    [{ stepped: true }, [[0, 2], [10, 2], [10, 3], [20, 3], [20, 4], [20, 4]]],
    [{ stepped: true, reverse: true }, [[20, 4], [20, 4], [20, 3], [10, 3], [10, 2], [0, 2]]],
    [{ stepped: false }, [[0, 2], [0, 2], [10, 3], [10, 3], [20, 4], [20, 4]]],
  ];
  for (const [options, points] of cases) assert.deepEqual(edge([2, 3, 4], options), points, JSON.stringify(options));
  assert.deepEqual([0, 1, 2].map((i) => whiskerX(x, i, true)), [5, 15, 20], 'in the middle of each step');
  assert.deepEqual([0, 1, 2].map((i) => whiskerX(x, i, false)), [0, 10, 20]);
});

test('normalised correlation gives a trace with its band; otherwise plain bins', () => {
  const cols = correlationColumns([[1, 3], [0.5, 0.25]], [0, 1000], true);
  assert.deepEqual(cols.columns, ['time (ps)', 'normalised', 'error']);
  assert.deepEqual(Array.from(cols.band.low), [0.5, 2.75]);
  assert.deepEqual(Array.from(cols.band.high), [1.5, 3.25]);
  assert.deepEqual(plain(correlationColumns([4, 5], [0, 1000], false)), [[0, 1000], [4, 5]]);
});

test('bins use the index when it fits, bin numbers when it does not', () => {
  assert.deepEqual(binsColumns([7, 8, 9], [0, 10, 20]).columns, ['time (ps)', 'counts']);
  const off = binsColumns([7, 8, 9], [0, 10]);
  assert.deepEqual([off.columns[0], ...plain(off)[0]], ['bin', 0, 1, 2]);
  assert.deepEqual(plain(startStopColumns([[100, 3], [200, 4]])), [[100, 200], [3, 4]]);
  assert.deepEqual(plain(logBinsColumns([5], [100, 400])), [[200], [5]]);
});

test('binary replies (typed arrays) give the same columns as JSON lists', () => {
  const f = (...v) => Float64Array.from(v);
  const same = (typed, json) => assert.deepEqual(plain(typed), plain(json));
  same(correlationColumns([f(1, 3), f(0.5, 0.25)], f(0, 1000), true), correlationColumns([[1, 3], [0.5, 0.25]], [0, 1000], true));
  assert.ok(correlationColumns([f(1, 3), f(0.5, 0.25)], f(0, 1000), true).band, 'the band is kept');
  same(binsColumns(f(7, 8, 9), f(0, 10, 20)), binsColumns([7, 8, 9], [0, 10, 20]));
  same(counterColumns([f(1, 2, 3), f(4, 5, 6)], 5e11, ['a', 'b']), counterColumns([[1, 2, 3], [4, 5, 6]], 5e11, ['a', 'b']));
  same(startStopColumns([f(100, 3), f(200, 4)]), startStopColumns([[100, 3], [200, 4]]));
  same(logBinsColumns(f(5), f(100, 400)), logBinsColumns([5], [100, 400]));
  same(scopeColumns([[f(10, 30, 30, 100), f(1, 1, 0, 0)]], ['A'], false), scopeColumns([[[10, 30, 30, 100], [1, 1, 0, 0]]], ['A'], false));
  assert.deepEqual(matrixOf(f(1, 2)), [f(1, 2)]);
});

test('counter traces end at now, one bin width apart, in seconds', () => {
  const cols = counterColumns([[1, 2, 3], [4, 5, 6]], 5e11, ['1 ↑', '2 ↑']);
  assert.deepEqual(plain(cols)[0], [-1, -0.5, 0]);
  assert.deepEqual(cols.columns, ['time (s)', '1 ↑ (counts)', '2 ↑ (counts)']);
});

test('a log axis hides zero and negative bins and counts them', () => {
  const { values, hidden } = logSafe([0, 5, -1, NaN, 2]);
  assert.equal(hidden, 2);
  assert.deepEqual(Array.from(values).map((v) => (Number.isNaN(v) ? null : v)), [null, 5, null, null, 2]);
  assert.deepEqual(matrixOf([1, 2]), [[1, 2]]);
  assert.deepEqual(matrixOf([[1], [2, 3]]), []);
});

test('inputs pair their edges in both numbering schemes', () => {
  const one = channelLayout([-2, -1, 1, 2]);
  assert.deepEqual(one, [{ physical: 1, rising: 1, falling: -1 }, { physical: 2, rising: 2, falling: -2 }]);
  const zero = channelLayout([0, 1, 2, 3]);
  assert.deepEqual(zero, [{ physical: 0, rising: 0, falling: 2 }, { physical: 1, rising: 1, falling: 3 }]);
});

test('timed runs: progress on the page clock, cyclic runs go round again', () => {
  const start = new Date('2024-01-01T00:00:00Z');
  const info = newRunInfo({ durationPs: 10e12, unit: 's', clear: true, cyclic: true }, start);
  assert.equal(info.startForType, 'startForClearCyclic');
  assert.equal(timedProgress(info, start.getTime() + 2500), 0.25);
  assert.equal(timedProgress({ ...info, startedAt: null }, Date.now()), null);
  const next = nextRunInfo(info, new Date('2024-01-01T00:00:10Z'));
  assert.equal(next.counter, 2);
  assert.equal(nextRunInfo({ ...info, startForType: 'startForClear' }), null);
});
