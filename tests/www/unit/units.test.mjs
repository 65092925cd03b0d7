import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseTime, parseSI, formatTime, formatSI, bestTimeUnit } from '../../../webapp/www/js/units.js';

test('typed times become whole picoseconds', () => {
  const cases = [
    ['2.5 ns', 'ps', 2500, 'ns'],
    ['2.5n', 'ps', 2500, 'ns'],
    ['2500', 'ps', 2500, 'ps'],
    ['3', 'µs', 3000000, 'µs'],
    ['1e3ps', 'ns', 1000, 'ps'],
    [' 7 us ', 'ps', 7000000, 'µs'],
    ['0.1 s', 'ps', 100000000000, 's'],
    ['1.4 ps', 'ps', 1, 'ps'],
    ['3 min', 's', 180e12, 'min'],
    ['1,5 h', 'ps', 5.4e15, 'h'],
    ['\u22122.5 ns', 'ps', -2500, 'ns'],
  ];
  for (const [text, unit, ps, shownUnit] of cases) {
    const read = parseTime(text, unit);
    assert.equal(read.ps, ps, text);
    assert.equal(read.unit, shownUnit, text);
  }
});

test('texts that are not times are refused with a readable reason', () => {
  assert.throws(() => parseTime('abc'), /Not a time/);
  assert.throws(() => parseTime('2 hours'), /Unknown time unit "hours"/);
  assert.throws(() => parseTime(''), /Not a time/);
  assert.throws(() => parseTime('1e400 s'), /Not a time/);
});

test('times are shown in the largest unit that keeps them at least 1', () => {
  assert.equal(bestTimeUnit(999), 'ps');
  assert.equal(bestTimeUnit(1000), 'ns');
  assert.equal(formatTime(2500), '2.5 ns');
  assert.equal(formatTime(1000000000), '1 ms');
  assert.equal(formatTime(1234567, 'µs'), '1.23457 µs');
  assert.equal(formatTime(0), '0 ps');
});

test('rates read with three digits and an SI prefix', () => {
  const cases = [[0, '0'], [0.5, '0.5'], [999, '999'], [999.6, '1k'], [12345, '12.3k'],
    [-12345, '-12.3k'], [2.5e6, '2.5M'], [7.77e9, '7.77G'], [null, '–'], [Infinity, '∞']];
  for (const [value, text] of cases) assert.equal(formatSI(value), text, String(value));
});

test('trigger levels and frequencies take SI prefixes, with or without their unit', () => {
  const cases = [['250m', 'V', 0.25], ['250 mV', 'V', 0.25], ['0.25 V', 'V', 0.25], ['0.25', 'V', 0.25], ['-1.5', 'V', -1.5],
    ['10M', 'Hz', 1e7], ['10 MHz', 'Hz', 1e7], ['1e7', 'Hz', 1e7], ['2.5k', 'Hz', 2500], ['100 u', 'V', 0.0001]];
  cases.push(['0,25', 'V', 0.25], ['\u221280m', 'V', -0.08], ['\u22120,5 V', 'V', -0.5]);
  for (const [text, unit, value] of cases) assert.equal(parseSI(text, unit), value, text);
  // A comma beside a point, or two of them, is no decimal comma.
  assert.throws(() => parseSI('1,000.5', 'V'), /Not a number/);
  assert.throws(() => parseSI('1,0,0', 'V'), /Not a number/);
  assert.throws(() => parseSI('250x', 'V'), /Unknown prefix or unit "x"/);
  assert.throws(() => parseSI('fast', 'Hz'), /Not a number/);
  assert.throws(() => parseSI('', 'V'), /Not a number/);
});
