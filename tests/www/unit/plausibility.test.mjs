import { test } from 'node:test';
import assert from 'node:assert/strict';
import { checkSetting, spanWarning } from '../../../webapp/www/js/plausibility.js';

test('channel settings: refused outside their range, warned of outside the usual band', () => {
  // [key, value, 'error' | 'warning' | null]
  const cases = [
    ['deadtime', 6000, null], ['deadtime', 1000, null], ['deadtime', 999, 'warning'], ['deadtime', 1, 'warning'],
    ['deadtime', 1e8, null], ['deadtime', 1e8 + 1, 'warning'], ['deadtime', 1e12, 'warning'],
    ['deadtime', 1e12 + 1, 'error'], ['deadtime', -1, 'error'], ['deadtime', 2.5, 'error'],
    ['inputDelay', 0, null], ['inputDelay', -1e6, null], ['inputDelay', -1e6 - 1, 'warning'],
    ['inputDelay', 99999999999, 'warning'], ['inputDelay', -1e12 - 1, 'error'], ['inputDelay', NaN, 'error'],
    ['eventDivider', 1, null], ['eventDivider', 1000, null], ['eventDivider', 1001, 'warning'],
    ['eventDivider', 65535, 'warning'], ['eventDivider', 65536, 'error'], ['eventDivider', 0, 'error'],
  ];
  for (const [key, value, kind] of cases) {
    const found = checkSetting(key, value);
    const got = found.error ? 'error' : found.warning ? 'warning' : null;
    assert.equal(got, kind, `${key} ${value}: ${found.error ?? found.warning ?? 'fine'}`);
  }
  assert.equal(checkSetting('deadtime', 2e12).error, 'dead time must lie between 0 ps and 1 s');
  assert.match(checkSetting('deadtime', 1).warning, /^dead time 1 ps is below 1 ns: /);
});

test('a span of bins longer than a second is warned of, with the span in its unit', () => {
  assert.equal(spanWarning(1000, 1000), '');
  assert.equal(spanWarning(1e9, 1000), '');
  assert.match(spanWarning(1e9, 1001), /^The bins span 1\.001 s, more than 1 s/);
  assert.match(spanWarning(1e12, 1000), /span 16\.6667 min/);
  assert.equal(spanWarning(NaN, 1000), '');
});
