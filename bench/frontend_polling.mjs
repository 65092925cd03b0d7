// The page under load, in headless Chromium (software compositing) against the server in mocking
// mode, with eight measurements that ask to be read at 10 Hz. Prints, from one run:
// - page load to the first plotted number, cold (a new browser profile) and warm (the same
//   profile again: files revalidated with their ETags), beside the alive probe's time;
// - the reads per second the page achieved, its long tasks over the window, and the share of
//   the window the page spent in its own scripts and in all its main-thread tasks;
// - the alive probe's latency while the page polls, beside the same probe with no page open.
// QV_REFERENCE_APP may name a second program (another build, or this one beside an older www
// folder): its page loads are measured in the same rounds, alternating with ours.
// QV_BENCH_PORT may fix the server's port (the reference takes the next one); a free one otherwise.
//   QV_APP=build/QuolvarApp QV_NODE_MODULES=build/npm/node_modules node bench/frontend_polling.mjs
import { AppServer, freePort, launchBrowser, requireChromium } from '../tests/www/browser/harness.mjs';

const SECONDS = Number(process.env.QV_BENCH_SECONDS ?? 10);
const LOADS = Number(process.env.QV_BENCH_LOADS ?? 5);

requireChromium();
const fixedPort = Number(process.env.QV_BENCH_PORT) || 0;
const server = new AppServer(fixedPort || await freePort());
await server.start();
const reference = process.env.QV_REFERENCE_APP
  ? new AppServer(fixedPort ? fixedPort + 1 : await freePort(), { app: process.env.QV_REFERENCE_APP }) : null;
await reference?.start();

async function probeLatencies(seconds) {
  const times = [];
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) {
    const t0 = performance.now();
    await fetch(server.url, { method: 'PUT' });
    times.push(performance.now() - t0);
    await new Promise((r) => setTimeout(r, 20));
  }
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  return { n: times.length, p50: at(0.5), p99: at(0.99) };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Eight measurements made before the page opens, each asking to be read at 10 Hz.
async function eightMeasurements(app) {
  await app.rpc('', 'createQuolvar', ['1000c1']);
  const fast = { version: 0, plot: { rateHz: 10 } };
  const make = (cls, args) => app.rpc('', 'createMeasurement', ['1000c1', cls, args, {}, args.map((value) => ({ value, args: true })),
    [{ pyVarName: 'name', value: '' }, { pyVarName: 'comments', value: '' }], { name: cls }, fast]);
  for (let i = 0; i < 4; i++) await make('Histogram', [1, -134217728, 1000, 1000]);
  for (let i = 0; i < 2; i++) await make('Countrate', [[1, 2]]);
  await make('Correlation', [1, 2, 1000, 1000]);
  await make('Counter', [[1, 2], 1e11, 50]);
}
await eightMeasurements(server);
if (reference) await eightMeasurements(reference);

const idle = await probeLatencies(SECONDS);

// One load of the page: ms from navigation to the first plotted number, and the static files:
// how many, and how many went to the server (a file taken from the cache transfers 0 bytes).
async function load(page, app) {
  await page.goto(app.url);
  await page.waitForFunction(() => performance.getEntriesByName('quolvar:first-plot').length > 0, null, { timeout: 20000 });
  return page.evaluate(() => {
    const files = performance.getEntriesByType('resource').filter((r) => r.name.includes('/static/'));
    return { firstPlot: performance.getEntriesByName('quolvar:first-plot')[0].startTime,
      files: { n: files.length, fetched: files.filter((r) => r.transferSize > 0).length } };
  });
}

// A cold load (new profile) and a warm one (the same profile again).
async function coldAndWarm(app, into) {
  const browser = await launchBrowser();
  const page = await browser.context.newPage();
  const cold = await load(page, app);
  const warm = await load(page, app);
  into.cold.push(cold.firstPlot);
  into.warm.push(warm.firstPlot);
  into.coldFiles = cold.files;
  into.warmFiles = warm.files;
  await browser.close();
}

const ours = { cold: [], warm: [] };
const theirs = { cold: [], warm: [] };
for (let i = 0; i < LOADS; i++) {
  await coldAndWarm(server, ours);
  if (reference) await coldAndWarm(reference, theirs);
}
const probeDuringLoads = await probeLatencies(1);

// Eight plots on screen for the window: reads, long tasks, main-thread shares, and the probe
// while the page polls.
async function steady(app) {
  const browser = await launchBrowser();
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 2400 }); // every card on screen, so every card reads
  await page.addInitScript(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => { for (const e of list.getEntries()) window.longTasks.push(e.duration); })
      .observe({ type: 'longtask', buffered: true });
  });
  await page.goto(app.url);
  await page.waitForFunction(() => performance.getEntriesByName('quolvar:first-plot').length > 0, null, { timeout: 20000 });
  await page.waitForTimeout(2000); // the staggered starts are over
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  await page.evaluate(() => { window.longTasks = []; });
  const before = await metrics();
  const probe = await probeLatencies(SECONDS);
  const after = await metrics();
  const reads = await page.evaluate(() => document.getElementById('poll-rate').textContent);
  const longTasks = await page.evaluate(() => window.longTasks);
  await browser.close();
  const wall = after.Timestamp - before.Timestamp;
  const share = (name) => `${((100 * (after[name] - before[name])) / wall).toFixed(1)} %`;
  return { probe, reads, longTasks, wall, shares: `scripts ${share('ScriptDuration')}, all tasks ${share('TaskDuration')}, ` +
    `layout ${share('LayoutDuration')}, style ${share('RecalcStyleDuration')}` };
}

const ourSteady = await steady(server);
const theirSteady = reference ? await steady(reference) : null;
await reference?.stop();
await server.stop();

const ms = (v) => `${v.toFixed(1)} ms`;
const loads = (name, r) => {
  console.log(`${name}: page load to first plotted number, median of ${LOADS}: cold ${ms(median(r.cold))} (target 1000 ms), ` +
    `warm ${ms(median(r.warm))} (target 500 ms)`);
  console.log(`  cold loads: ${r.cold.map(ms).join(', ')}; ${r.coldFiles.n} static files, ${r.coldFiles.fetched} asked of the server`);
  console.log(`  warm loads: ${r.warm.map(ms).join(', ')}; ${r.warmFiles.n} static files, ${r.warmFiles.fetched} asked of the server`);
};
const polling = (name, r) => {
  console.log(`${name}: reads ${r.reads} (8 plots asking 10 Hz each); long tasks over ${SECONDS} s: ${r.longTasks.length}, ` +
    `longest ${ms(Math.max(0, ...r.longTasks))} (target: none over 50 ms)`);
  console.log(`  main thread over ${r.wall.toFixed(1)} s: ${r.shares}`);
  console.log(`  alive probe p50/p99 with the page polling: ${ms(r.probe.p50)} / ${ms(r.probe.p99)} (${r.probe.n} probes)`);
};
const referenceName = `reference (${process.env.QV_REFERENCE_APP})`;
loads('this page', ours);
if (reference) loads(referenceName, theirs);
console.log(`alive probe in the same run, right after the loads: ${ms(probeDuringLoads.p50)} (p50)`);
polling('this page', ourSteady);
if (theirSteady) polling(referenceName, theirSteady);
console.log(`alive probe p50/p99 with no page open: ${ms(idle.p50)} / ${ms(idle.p99)} (${idle.n} probes)`);
console.log(`p99 ratio, polling / idle: ${(ourSteady.probe.p99 / idle.p99).toFixed(2)} (target: polling p99 under 5 ms)`);
