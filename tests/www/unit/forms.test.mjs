import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  defaultValues, buildInitSettings, withValues, valuesFromInitSettings, constructorArgs, sameInitSettings,
  validateValues, readTimeField, spanText, compactExtraSettings, readExtraSettings, creationRequest,
} from '../../../webapp/www/js/forms.js';
import { MEASUREMENT_CLASSES } from '../../../webapp/www/js/measurement_classes.js';

const ctx = { unused: -134217728, channels: [1, -1, 2, -2] };

test('every class builds a form whose defaults pass validation and become its constructor arguments', () => {
  for (const { className, params } of MEASUREMENT_CLASSES) {
    const values = defaultValues(className, ctx);
    assert.deepEqual(validateValues(className, values, ctx), {}, className);
    const init = buildInitSettings(className, values, ctx);
    assert.deepEqual(constructorArgs(init), params.map((p) => values[p.name]), className);
    assert.deepEqual(valuesFromInitSettings(init, className), values, className);
  }
});

test('histogram defaults follow the simulated library: unused start channel, 1000 ps, 1000 bins', () => {
  const request = creationRequest('Histogram', defaultValues('Histogram', ctx), ctx, { name: 'H' });
  assert.deepEqual(request.args, [1, -134217728, 1000, 1000]);
  assert.deepEqual(request.read_settings, { name: 'Histogram' });
  assert.equal(request.json_settings.version, 0);
  assert.deepEqual(request.extra_settings, [
    { pyVarName: 'hasLogYAxis', value: false }, { pyVarName: 'name', value: 'H' }, { pyVarName: 'comments', value: '' }]);
  const binwidth = request.init_settings.find((r) => r.pyVarName === 'binwidth');
  assert.deepEqual([binwidth.valueUnit, binwidth.defaultValue, binwidth.args], ['ps', 1000, true]);
});

test('display flags per class, the three-way normalisation as text', () => {
  const names = (cls) => compactExtraSettings(cls).map((r) => r.pyVarName);
  assert.deepEqual(names('Countrate'), ['name', 'comments']);
  assert.deepEqual(names('Correlation'), ['ifDataNormalized', 'hasLogYAxis', 'name', 'comments']);
  assert.deepEqual(names('Scope'), ['toggleStacking', 'name', 'comments']);
  assert.deepEqual(compactExtraSettings('HistogramLogBins')[0], { pyVarName: 'ifDataNormalized', value: 'off' });
  const read = readExtraSettings(compactExtraSettings('Counter', { name: 'n', comments: 'c', flags: { hasLogYAxis: true } }));
  assert.deepEqual(read, { name: 'n', comments: 'c', flags: { ifDataNormalized: false, hasLogYAxis: true } });
});

test('a changed value is the only difference the server sees; order never counts', () => {
  const init = buildInitSettings('Counter', { channels: [1, 2], binwidth: 1000, n_values: 10 }, ctx);
  const same = withValues(init, 'Counter', { channels: [2, 1], binwidth: 1000, n_values: 10 });
  assert.equal(sameInitSettings(init, same), true, 'channel order');
  assert.equal(sameInitSettings(init, [...init].reverse().map((r) => Object.fromEntries(Object.entries(r).reverse()))), true);
  const changed = withValues(init, 'Counter', { channels: [1, 2], binwidth: 2000, n_values: 10 });
  assert.equal(sameInitSettings(init, changed), false);
  assert.deepEqual(Object.keys(changed[1]), Object.keys(init[1]), 'every other key kept');
});

test('records stripped to value and args by an exported document still map to parameters', () => {
  const stripped = [{ value: [1], args: true }, { value: 5000, args: true }, { value: 3, args: true }];
  assert.deepEqual(valuesFromInitSettings(stripped, 'Counter'), { channels: [1], binwidth: 5000, n_values: 3 });
  const edited = withValues(stripped, 'Counter', { channels: [1], binwidth: 6000, n_values: 3 });
  assert.deepEqual(edited, [{ value: [1], args: true }, { value: 6000, args: true }, { value: 3, args: true }]);
});

test('invalid values are named per field', () => {
  const errors = validateValues('Histogram', { click_channel: 7, start_channel: ctx.unused, binwidth: 0, n_bins: 2.5 }, ctx);
  assert.deepEqual(Object.keys(errors).sort(), ['binwidth', 'click_channel', 'n_bins']);
  assert.ok(validateValues('Countrate', { channels: [] }, ctx).channels);
  assert.ok(validateValues('Correlation', { channel_1: 1, channel_2: ctx.unused, binwidth: 1, n_bins: 1 }, ctx).channel_2 === undefined);
});

test('time fields read units, keep the unit typed, and say when they round; the span is shown', () => {
  assert.deepEqual(readTimeField('2.5n', 'ps'), { ps: 2500, unit: 'ns', note: '' });
  assert.deepEqual(readTimeField('1.5', 'ps'), { ps: 2, unit: 'ps', note: 'rounded to 2 ps' });
  // The unit typed wins over the menu's: "100p" stays 100 ps, "100 ms" stays 100 ms.
  assert.deepEqual(readTimeField('100p', 'ns'), { ps: 100, unit: 'ps', note: '' });
  assert.deepEqual(readTimeField('100 ms', 'ns'), { ps: 100000000000, unit: 'ms', note: '' });
  assert.equal(readTimeField('0.2 ps', 'ps').error, 'At least 1 ps');
  assert.match(readTimeField('fast', 'ns').error, /Not a time/);
  assert.equal(spanText('Histogram', { binwidth: 1000, n_bins: 1000 }), '1000 × 1 ns = 1 µs');
  assert.equal(spanText('Countrate', { channels: [1] }), '');
});
