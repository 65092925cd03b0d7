import { test } from 'node:test';
import assert from 'node:assert/strict';
import { decodeCbor, CborError } from '../../../webapp/www/js/cbor.js';

const bytes = (hex) => Uint8Array.from(hex.match(/../g) ?? [], (b) => parseInt(b, 16));

// The same bytes the server's writer is pinned to (tests/core/cbor_wire_test.cpp).
test('each kind the server writes reads back', () => {
  const cases = [
    ['f6', null], ['f5', true], ['f4', false],
    ['00', 0], ['17', 23], ['1818', 24], ['190100', 256], ['1a00010000', 65536],
    ['1b0000000100000000', 2 ** 32], ['20', -1], ['3818', -25],
    ['fb3ff8000000000000', 1.5], ['fb7ff0000000000000', Infinity],
    ['60', ''], ['65636166c3a9', 'café'], ['66626164efbfbd', 'bad\ufffd'],
    ['80', []], ['8201fb4004000000000000', [1, 2.5]], ['826178f6', ['x', null]],
    ['a0', {}], ['a2617a016161f6', { z: 1, a: null }],
  ];
  for (const [hex, value] of cases) assert.deepEqual(decodeCbor(bytes(hex)), value, hex);
  assert.ok(Object.is(decodeCbor(bytes('fb8000000000000000')), -0));
});

test('typed arrays of float64 and int64 read as Float64Array, also at odd offsets', () => {
  assert.deepEqual(decodeCbor(bytes('d85650000000000000f83f00000000000000c0')), Float64Array.of(1.5, -2));
  assert.deepEqual(decodeCbor(bytes('d84f500100000000000000feffffffffffffff')), Float64Array.of(1, -2));
  // A pair of lists, the second starting at an offset that is not a multiple of 8.
  const pair = decodeCbor(bytes('82d85648000000000000e03fd84f480300000000000000'));
  assert.deepEqual(pair, [Float64Array.of(0.5), Float64Array.of(3)]);
  const big = decodeCbor(bytes('d84f48' + 'ffffffffffff1f00'));  // 2^53 - 1
  assert.equal(big[0], Number.MAX_SAFE_INTEGER);
  const nan = decodeCbor(bytes('d85648000000000000f87f'));
  assert.ok(Number.isNaN(nan[0]));
});

test('what the server never writes is refused, not misread', () => {
  for (const hex of ['9f01ff', 'c11a00000000', 'f93c00', 'd85643000000', '1a0000', 'f6f6', '5f']) {
    assert.throws(() => decodeCbor(bytes(hex)), CborError, hex);
  }
});
