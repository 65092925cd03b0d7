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

test('a failure trace is summed up by its last line, the error kind kept where it says more', async () => {
  const { errorSummary } = await import('../../../webapp/www/js/rpc.js');
  const trace = "Traceback (most recent call last):\n  in QVDB.createQuolvar\nError: Could not open Quolvar with 9999 serial number\n";
  assert.equal(errorSummary(trace), 'Could not open Quolvar with 9999 serial number');
  assert.equal(errorSummary("Traceback (most recent call last):\nKeyError: 'channels'"), "KeyError: 'channels'");
  assert.equal(errorSummary(''), 'The server reported an error without text');
});
