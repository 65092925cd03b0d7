import { test } from 'node:test';
import assert from 'node:assert/strict';
import { toCsv, parseCsv, csvField, exportName, fileStamp } from '../../../webapp/www/js/csv.js';

test('a CSV holds the header and every number at full precision, and reads back', () => {
  const x = new Float64Array([0, 1000, 2000]);
  const y = [0.1 + 0.2, 1e-300, 123456789012345];
  const text = toCsv({ meta: [['measurement', 'Histogram 2'], ['binwidth', '1 ns (1000 ps)']],
    columns: ['time (ps)', 'counts'], data: [x, y] });
  assert.ok(text.startsWith('# measurement: Histogram 2\n# binwidth: 1 ns (1000 ps)\ntime (ps),counts\n'));
  const back = parseCsv(text);
  assert.deepEqual(back.meta, { measurement: 'Histogram 2', binwidth: '1 ns (1000 ps)' });
  assert.deepEqual(back.columns, ['time (ps)', 'counts']);
  assert.deepEqual(back.data, [[0, 1000, 2000], y]);
});

test('texts with separators are quoted, gaps stay empty, short columns pad', () => {
  assert.equal(csvField('a,b'), '"a,b"');
  assert.equal(csvField('say "hi"'), '"say ""hi"""');
  assert.equal(csvField(NaN), '');
  assert.equal(csvField(null), '');
  const text = toCsv({ columns: ['x', 'name, unit'], data: [[1, 2, 3], [null, 5]] });
  assert.equal(text, 'x,"name, unit"\n1,\n2,5\n3,\n');
  assert.deepEqual(parseCsv(text).data, [[1, 2, 3], [null, 5, null]]);
});

test('header values stay on one line', () => {
  const text = toCsv({ meta: [['comments', 'line one\nline two']], columns: ['x'], data: [[1]] });
  assert.equal(text.split('\n')[0], '# comments: line one line two');
});

test('export names carry the set-up, the measurement and the time', () => {
  const date = new Date(2024, 0, 2, 3, 4, 5);
  assert.equal(fileStamp(date), '20240102-030405');
  assert.equal(exportName(['Quolvar 2', ' Histogram / A '], date), 'Quolvar-2_Histogram-A_20240102-030405.csv');
  assert.equal(exportName(['', 'x'], date, 'png'), 'x_20240102-030405.png');
  // A name of hundreds of characters makes a file name of a sensible length.
  const long = exportName(['Quolvar', 'A very long name '.repeat(20)], date);
  assert.equal(long, 'Quolvar_A-very-long-name-A-very-long-name-A-very_20240102-030405.csv');
});
