// The page under load: eight live plots read at 10 Hz in headless Chromium against the server in
// mocking mode. Prints the page's load-to-first-plot time, the reads per second it achieved,
// its long tasks, and the alive probe's latency beside the same probe with no page open.
//   QV_APP=build/QuolvarApp QV_NODE_MODULES=build/npm/node_modules node bench/frontend_polling.mjs
import { AppServer, freePort, launchBrowser, requireChromium } from '../tests/www/browser/harness.mjs';

const SECONDS = Number(process.env.QV_BENCH_SECONDS ?? 10);

requireChromium();
const server = new AppServer(await freePort());
await server.start();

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

// Eight measurements made before the page opens, each asking to be read at 10 Hz.
await server.rpc('', 'createQuolvar', ['1000c1']);
const fast = { version: 0, plot: { rateHz: 10 } };
const make = (cls, args, init) => server.rpc('', 'createMeasurement', ['1000c1', cls, args, {}, init,
  [{ pyVarName: 'name', value: '' }, { pyVarName: 'comments', value: '' }], { name: cls }, fast]);
const record = (values) => values.map((value) => ({ value, args: true }));
for (let i = 0; i < 4; i++) await make('Histogram', [1, -134217728, 1000, 1000], record([1, -134217728, 1000, 1000]));
for (let i = 0; i < 2; i++) await make('Countrate', [[1, 2]], record([[1, 2]]));
await make('Correlation', [1, 2, 1000, 1000], record([1, 2, 1000, 1000]));
await make('Counter', [[1, 2], 1e11, 50], record([[1, 2], 1e11, 50]));

const idle = await probeLatencies(SECONDS);

const browser = await launchBrowser();
const page = await browser.context.newPage();
await page.setViewportSize({ width: 1280, height: 2400 }); // every card on screen, so every card reads
await page.addInitScript(() => {
  window.longTasks = [];
  new PerformanceObserver((list) => { for (const e of list.getEntries()) window.longTasks.push(e.duration); })
    .observe({ type: 'longtask', buffered: true });
});
await page.goto(server.url);
await page.waitForFunction(() => performance.getEntriesByName('quolvar:first-plot').length > 0, null, { timeout: 20000 });
const firstPlot = await page.evaluate(() => performance.getEntriesByName('quolvar:first-plot')[0].startTime);
await page.waitForTimeout(2000); // the staggered starts are over
await page.evaluate(() => { window.longTasks = []; });
const loaded = await probeLatencies(SECONDS);
const readsPerSecond = await page.evaluate(() => document.getElementById('poll-rate').textContent);
const longTasks = await page.evaluate(() => window.longTasks);
await browser.close();
await server.stop();

const ms = (v) => `${v.toFixed(2)} ms`;
console.log(`page load to first plotted data: ${ms(firstPlot)} (target 1000 ms)`);
console.log(`reads by the page: ${readsPerSecond} (8 plots asking 10 Hz each)`);
console.log(`long tasks over ${SECONDS} s: ${longTasks.length}, longest ${ms(Math.max(0, ...longTasks))} (target: none over 50 ms)`);
console.log(`alive probe p50/p99 with the page polling: ${ms(loaded.p50)} / ${ms(loaded.p99)} (${loaded.n} probes)`);
console.log(`alive probe p50/p99 with no page open:     ${ms(idle.p50)} / ${ms(idle.p99)} (${idle.n} probes)`);
console.log(`p99 ratio, polling / idle: ${(loaded.p99 / idle.p99).toFixed(2)} (target: polling p99 under 5 ms)`);
