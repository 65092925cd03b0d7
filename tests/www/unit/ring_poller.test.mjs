import { test } from 'node:test';
import assert from 'node:assert/strict';
import { RingSeries } from '../../../webapp/www/js/ring.js';
import { Poller } from '../../../webapp/www/js/poller.js';

test('the ring keeps the newest points in order and never grows', () => {
  const ring = new RingSeries(3, 2);
  for (let t = 1; t <= 5; t++) ring.push(t, [t * 10, t * 100]);
  const [times, a, b] = ring.arrays();
  assert.deepEqual(Array.from(times), [3, 4, 5]);
  assert.deepEqual(Array.from(a), [30, 40, 50]);
  assert.deepEqual(Array.from(b), [300, 400, 500]);
  assert.deepEqual(Array.from(ring.arrays(4)[0]), [4, 5]);
  assert.deepEqual(ring.last(), { time: 5, values: [50, 500] });
  const back = RingSeries.fromJSON(JSON.parse(JSON.stringify(ring)), 2);
  assert.deepEqual(Array.from(back.arrays()[2]), [300, 400, 500]);
});

// Timers and clock under the test's control.
function fakeTime() {
  let now = 0;
  let next = 1;
  const pending = new Map();
  return {
    now: () => now,
    setTimeout: (fn, ms) => { pending.set(next, { fn, at: now + ms }); return next++; },
    clearTimeout: (id) => pending.delete(id),
    pending,
    async advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...pending.entries()].filter(([, t]) => t.at <= end).sort((x, y) => x[1].at - y[1].at)[0];
        if (!due) break;
        pending.delete(due[0]);
        now = due[1].at;
        due[1].fn();
        await new Promise((r) => setImmediate(r));
      }
      now = end;
    },
  };
}

test('never two reads in flight, even when poked', async () => {
  const time = fakeTime();
  let inFlight = 0;
  let most = 0;
  let release;
  const poller = new Poller(async () => {
    inFlight += 1;
    most = Math.max(most, inFlight);
    await new Promise((r) => { release = r; });
    inFlight -= 1;
  }, { periodMs: 100, timers: time, now: time.now });
  poller.start();
  await time.advance(0);
  poller.poke();
  poller.poke();
  await time.advance(500);
  assert.equal(most, 1);
  assert.equal(time.pending.size, 0, 'nothing scheduled while a read is out');
  release();
  await new Promise((r) => setImmediate(r));
  assert.equal(time.pending.size, 1, 'the next read is scheduled once the answer came');
});

test('slow answers double the period up to the ceiling, quick ones bring it back', async () => {
  const time = fakeTime();
  let cost = 300;
  const poller = new Poller(async () => { await time.advance(cost); }, { periodMs: 100, maxPeriodMs: 400,
    timers: time, now: time.now });
  poller.start();
  await time.advance(2000);
  assert.equal(poller.period, 400);
  cost = 1;
  await time.advance(3000);
  assert.equal(poller.period, 100);
});

test('a hidden plot is not read; showing it reads again', async () => {
  const time = fakeTime();
  let reads = 0;
  const poller = new Poller(async () => { reads += 1; }, { periodMs: 100, timers: time, now: time.now });
  poller.start();
  await time.advance(1000);
  const seen = reads;
  assert.ok(seen >= 9 && seen <= 11, `read ${seen} times in a second at 10 Hz`);
  poller.setVisible(false);
  await time.advance(5000);
  assert.equal(reads, seen);
  poller.setVisible(true);
  await time.advance(0);
  assert.equal(reads, seen + 1);
  poller.stop();
  await time.advance(1000);
  assert.equal(reads, seen + 1);
});

test('a staggered start holds when the plot comes on screen at once', async () => {
  const time = fakeTime();
  const reads = [];
  const pollers = [0, 150, 300, 450].map((delay) => {
    const poller = new Poller(async () => { reads.push(time.now()); }, { periodMs: 1000, timers: time, now: time.now });
    poller.start(delay);
    poller.setVisible(false);
    poller.setVisible(true); // what the visibility watch does as the page loads
    poller.poke();
    return poller;
  });
  await time.advance(500);
  assert.deepEqual(reads, [0, 150, 300, 450]);
  pollers.forEach((p) => p.stop());
});
