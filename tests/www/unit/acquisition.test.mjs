import { test } from 'node:test';
import assert from 'node:assert/strict';
import { freshRecord, started, stopped, acquiredMs, recordFor, forRestore, forFile } from '../../../webapp/www/js/acquisition.js';
import { runIsOver, completedRunInfo, nextRunInfo } from '../../../webapp/www/js/timed.js';

const t0 = Date.parse('2026-12-18T10:00:00Z');
const s = 1000;

test('acquisition time adds up the running stretches since the data began', () => {
  let r = freshRecord('7', true, t0);
  r = stopped(r, t0 + 20 * s);
  assert.equal(acquiredMs(r, t0 + 100 * s), 20 * s, 'a stopped measurement does not gather');
  r = started(r, t0 + 100 * s);
  assert.equal(acquiredMs(r, t0 + 105 * s), 25 * s);
  assert.equal(started(r, t0 + 200 * s), r, 'a second start changes nothing');
  assert.equal(r.dataSince, new Date(t0).toISOString());
  assert.equal(acquiredMs(freshRecord('7', false, t0), t0 + 50 * s), 0);
});

test('a record found on the server holds for its own measurement; a new id means new data', () => {
  const saved = stopped(freshRecord('7', true, t0), t0 + 20 * s);
  const cases = [
    // [what the server holds, id, running, expected acquired ms at t0+60 s, changed]
    ['same measurement, still stopped', saved, '7', false, 20 * s, false],
    ['started by someone else since', saved, '7', true, 20 * s, true],
    ['made anew by a restore at t0+50 s', { restoredAt: new Date(t0 + 50 * s).toISOString() }, '9', true, 10 * s, true],
    ['made anew without the page knowing', saved, '9', true, 0, true],
    ['restored timed run, stopped', { restoredAt: new Date(t0 + 50 * s).toISOString() }, '9', false, 0, true],
  ];
  for (const [what, held, id, running, ms, changed] of cases) {
    const found = recordFor(held, id, running, t0 + 60 * s);
    assert.equal(acquiredMs(found.record, t0 + 60 * s), ms, what);
    assert.equal(found.changed, changed, what);
    assert.equal(found.record.id, id, what);
  }
  assert.deepEqual(recordFor(undefined, '7', true, t0), { record: null, changed: false }, 'made by another program: unknown');
  // A file restored on a new server, whose measurement took the saved id again.
  const fromFile = forFile({ quolvars: [{ measurements: [{ json_settings: { acquisition: saved } }] }] }, t0);
  assert.deepEqual(recordFor(fromFile.quolvars[0].measurements[0].json_settings.acquisition, '7', true, t0 + 60 * s),
    { record: null, changed: false }, 'from a file: unknown');
});

test('a document restored or saved to a file keeps no past run: no record names a measurement, no timed run is on', () => {
  const doc = { quolvars: [{ measurements: [
    { json_settings: { acquisition: freshRecord('3', true, t0), runStartForInfo: { startForType: 'startFor', duration: 2e13, startedAt: 'x', completedAt: 'y' } } },
    { json_settings: null }] }] };
  const at = new Date(t0 + 5 * s).toISOString();
  for (const [mark, expected] of [[forRestore, { restoredAt: at }], [forFile, { savedAt: at }]]) {
    const json = mark(doc, t0 + 5 * s).quolvars[0].measurements[0].json_settings;
    assert.deepEqual(json.acquisition, expected, mark.name);
    assert.deepEqual([json.runStartForInfo.startedAt, json.runStartForInfo.completedAt, json.runStartForInfo.duration], [null, null, 2e13], mark.name);
  }
  assert.equal(doc.quolvars[0].measurements[0].json_settings.acquisition.id, '3', 'the original is left alone');
});

test('a timed run is over at its time, or a little before when the library stopped it', () => {
  const info = { startForType: 'startForClear', duration: 20e12, startedAt: new Date(t0).toISOString() };
  assert.equal(runIsOver(info, true, t0 + 19 * s), false);
  assert.equal(runIsOver(info, true, t0 + 20 * s), true);
  assert.equal(runIsOver(info, false, t0 + 19 * s), true);
  assert.equal(runIsOver(info, false, t0 + 10 * s), false, 'stopped by hand halfway: not completed');
  const done = completedRunInfo(info, new Date(t0 + 20 * s));
  assert.equal(done.startedAt, null);
  assert.equal(runIsOver(done, false, t0 + 30 * s), false);
  assert.equal(nextRunInfo(info), null);
  assert.equal(nextRunInfo({ ...info, startForType: 'startForClearCyclic', counter: 2 }).counter, 3);
});
