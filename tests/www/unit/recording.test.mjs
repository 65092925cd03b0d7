import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fileSize, recordingSummary, dataFileUrl } from '../../../webapp/www/js/views/recording.js';

test('a recording status reads as one line', () => {
  const base = { file: '2026-12-18/a.h5', frames: 12, bytes: 96000, active: true, paused: false, lastError: null };
  const cases = [
    [null, ''],
    [{ ...base, file: null, active: false }, ''],
    [base, 'Recording · 12 frames · 96 kB'],
    [{ ...base, paused: true, frames: 1 }, 'Paused · 1 frame · 96 kB'],
    [{ ...base, active: false, bytes: 1234567 }, 'Recorded 12 frames, 1.2 MB'],
    [{ ...base, active: false, lastError: 'No space left on device' }, 'Stopped: No space left on device (12 frames, 96 kB)'],
    [{ ...base, active: false, endReason: 'duration', duration: 1800 }, 'Recorded 12 frames, 96 kB (its 1800 s are over)'],
    [{ ...base, active: false, endReason: 'frames', maxFrames: 12 }, 'Recorded 12 frames, 96 kB (all it was to take)'],
    [{ ...base, active: false, endReason: 'stopped' }, 'Recorded 12 frames, 96 kB'],
  ];
  for (const [status, text] of cases) assert.equal(recordingSummary(status), text, JSON.stringify(status));
  assert.equal(fileSize(999), '999 B');
  assert.equal(fileSize(0), '0 B');
});

test('download links escape each part of the name and keep the folders', () => {
  assert.equal(dataFileUrl('2026-12-18/run #1.h5'), 'data/2026-12-18/run%20%231.h5');
});
