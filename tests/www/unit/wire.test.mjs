import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseReply } from '../../../webapp/www/js/wire.js';

test('replies with non-finite numbers parse, the numbers becoming null', () => {
  assert.deepEqual(parseReply('[1.5, NaN, Infinity, -Infinity, 2]'), [1.5, null, null, null, 2]);
  assert.deepEqual(parseReply('{"a": [NaN], "b": -Infinity}'), { a: [null], b: null });
});

test('the words inside texts are left alone, escapes included', () => {
  assert.deepEqual(parseReply('["NaN", "say \\"Infinity\\"", NaN]'), ['NaN', 'say "Infinity"', null]);
  assert.deepEqual(parseReply('{"NaN": "-Infinity\\\\", "x": Infinity}'), { NaN: '-Infinity\\', x: null });
});

test('plain JSON and broken JSON behave as JSON.parse does', () => {
  assert.deepEqual(parseReply('{"id": "1000c1", "n": [1, 2]}'), { id: '1000c1', n: [1, 2] });
  assert.equal(parseReply('null'), null);
  assert.throws(() => parseReply('[1, 2'), SyntaxError);
  assert.throws(() => parseReply('[NaN, '), SyntaxError);
});

test('a failure trace is summed up by the server\'s own text, the kind kept where the text alone says too little', async () => {
  const { errorSummary, errorParts } = await import('../../../webapp/www/js/rpc.js');
  const head = 'Traceback (most recent call last):\n  in QVDB.createMeasurement\n';
  const cases = [
    [`${head}Error: Could not open Quolvar with 9999 serial number\n`, 'Could not open Quolvar with 9999 serial number'],
    [`${head}RuntimeError: The class 'HistogramLogBins' does not exist`, "The class 'HistogramLogBins' does not exist"],
    [`${head}RuntimeError`, 'The server reported RuntimeError without a reason'],
    [`${head}ValueError: Invalid replay speed: -1\nsecond line: more`, 'Invalid replay speed: -1\nsecond line: more'],
    ["Traceback (most recent call last):\nKeyError: 'channels'", "KeyError: 'channels'"],
    ['', 'The server reported an error without text'],
  ];
  for (const [trace, summary] of cases) assert.equal(errorSummary(trace), summary, trace);
  assert.deepEqual(errorParts(`${head}RuntimeError`), { kind: 'RuntimeError', text: '' });
  // A status page of the framework, not a trace.
  assert.equal(errorSummary('<html><body><h1>503 Service Unavailable</h1></body></html>', 503), '503 Service Unavailable');
});
