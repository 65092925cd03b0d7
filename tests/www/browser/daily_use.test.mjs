// The measurement cards as a day in the lab uses them: zoomed live plots that go on drawing,
// a timed run that asks before it clears, half a screen, eight channels in eight colours, error
// texts that go once their cause is gone, and controls that do what they say.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { AppServer, freePort, launchBrowser, requireChromium, shot, waitFor, watchPage } from './harness.mjs';
import { parseCsv } from '../../../webapp/www/js/csv.js';

requireChromium();
const server = new AppServer(await freePort());
let browser;
let page;
let problems;
const ids = {};
const card = (cls) => page.locator(`article.card[data-cls="${cls}"]`);

async function make(cls, args, name, json = {}) {
  const [id] = await server.rpc('', 'createMeasurement', ['1000c1', cls, args, {}, args.map((value) => ({ value, args: true })),
    [{ pyVarName: 'name', value: name }, { pyVarName: 'comments', value: '' }], { name: cls }, { version: 0, ...json }]);
  ids[cls] = String(id);
}

before(async () => {
  await server.start();
  await server.rpc('', 'createQuolvar', ['1000c1']);
  await make('Countrate', [[1, 2, 3, 4, 5, 6, 7, 8]], 'Eight inputs');
  await make('Histogram', [1, 2, 1000, 200], 'Lifetime');
  await make('Correlation', [1, 2, 1000, 200], 'g2');
  await make('Counter', [[1], 5e11, 20], 'Slow counter');
  await make('Scope', [[1, 2], 1, 1e9, 1, 1000], 'Pulses');
  browser = await launchBrowser();
  page = await browser.context.newPage();
  problems = watchPage(page);
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(server.url);
  await page.waitForSelector('body[data-ready=true]');
});

after(async () => {
  await browser?.close();
  await server.stop();
});

// The plot's pixels, what it plots and its x range, taken in one go.
const plotState = (locator) => locator.evaluate(async (el) => {
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const columns = el.plottedColumns();
  return { pixels: el.querySelector('.plot canvas').toDataURL(), sum: columns ? columns[1].reduce((a, b) => a + (b || 0), 0) : null,
    range: el.plotXRange?.() ?? null };
});

for (const cls of ['Histogram', 'Correlation']) {
  test(`a zoomed ${cls} goes on drawing new data inside the range it was zoomed to`, async () => {
    const c = card(cls);
    await c.scrollIntoViewIfNeeded();
    await waitFor(async () => (await plotState(c)).sum > 0, { what: 'data on the plot' });
    const box = await c.locator('.plot .u-over').boundingBox();
    await page.mouse.move(box.x + box.width * 0.3, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2, { steps: 5 });
    await page.mouse.up();
    await c.getByRole('button', { name: 'Follow live' }).waitFor();
    let last = await plotState(c);
    const zoomed = last.range;
    for (let read = 0; read < 3; read++) {
      // Each new reply is drawn: the pixels change with the data, the x range stays.
      const next = await waitFor(async () => {
        const now = await plotState(c);
        return now.sum !== last.sum ? now : null;
      }, { what: 'new data' });
      assert.notEqual(next.pixels, last.pixels, `read ${read + 1} is drawn`);
      assert.deepEqual(next.range, zoomed, 'the zoom is held');
      last = next;
    }
    await c.getByRole('button', { name: 'Follow live' }).click();
    await waitFor(async () => (await plotState(c)).range[1] > zoomed[1], { what: 'the whole range back' });
  });
}

test('eight channels of a count rate are drawn in eight colours', async () => {
  await card('Countrate').scrollIntoViewIfNeeded();
  const markers = card('Countrate').locator('.u-legend .u-series:not(:first-child) .u-marker');
  await waitFor(async () => (await markers.count()) === 8, { what: 'eight series' });
  const colours = await markers.evaluateAll((els) => els.map((el) => getComputedStyle(el).borderColor));
  assert.equal(new Set(colours).size, 8, colours.join(' '));
  // The big read-out of one chosen channel, in that channel's colour.
  await card('Countrate').getByLabel('Read-out').selectOption({ label: 'Read-out: 6 ↑' });
  const readouts = card('Countrate').locator('.readout');
  await waitFor(async () => (await readouts.count()) === 1, { what: 'one read-out' });
  assert.equal(await readouts.locator('.readout-label').textContent(), '6 ↑');
  assert.equal(await readouts.evaluate((el) => getComputedStyle(el).color), colours[5]);
});

test('a timed run that clears the data asks first, as Clear does', async () => {
  const c = card('Histogram');
  const dialog = page.locator('dialog[open]');
  const startTimed = async () => {
    await c.getByRole('button', { name: 'Timed ▾' }).click();
    await c.getByRole('menuitem', { name: 'Timed run…' }).click();
    await page.getByLabel('Duration', { exact: true }).fill('3 min');
    assert.equal(await page.getByLabel('Clear the data first').isChecked(), true);
    await dialog.getByRole('button', { name: 'Start' }).click();
  };
  await startTimed();
  // The page does not know how long this measurement has gathered: the question says so.
  await dialog.getByText(/will be lost/).waitFor();
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  const json = async () => (await server.rpc(`1000c1/${ids.Histogram}`, 'getSettings')).json_settings;
  assert.equal((await json()).runStartForInfo, undefined, 'no run started');
  await startTimed();
  await dialog.getByRole('button', { name: 'Clear and start' }).click();
  await waitFor(async () => (await json()).runStartForInfo?.duration === 180e12, { what: 'the run started' });
  await c.locator('.state', { hasText: /^Timed \d+ %$/ }).waitFor();
});

test('Normalised on a counter shows counts per second of bin width', async () => {
  const c = card('Counter');
  await c.scrollIntoViewIfNeeded();
  const csv = async () => {
    await c.getByRole('button', { name: 'Export ▾' }).click();
    const [download] = await Promise.all([page.waitForEvent('download'), c.getByRole('menuitem', { name: 'Data as CSV' }).click()]);
    return parseCsv(readFileSync(await download.path(), 'utf8'));
  };
  assert.match((await csv()).columns[1], /\(counts\)$/);
  await c.getByRole('checkbox', { name: 'Normalised' }).check();
  await waitFor(async () => /\(counts\/s\)$/.test((await csv()).columns[1]), { what: 'rates in the export' });
  const { data } = await csv();
  // 0.5 s bins: every rate is twice a whole count.
  assert.ok(data[1].every((v) => Number.isInteger(v / 2)), data[1].join(' '));
});

test('a scope offers neither a log axis nor a recording, which it cannot use', async () => {
  const c = card('Scope');
  await c.scrollIntoViewIfNeeded();
  await c.getByRole('checkbox', { name: 'Stacked' }).waitFor();
  assert.equal(await c.getByRole('checkbox', { name: 'Log' }).count(), 0);
  assert.equal(await c.getByRole('button', { name: /Rec ▾/ }).count(), 0);
  assert.equal(await card('Histogram').getByRole('button', { name: /Rec ▾/ }).count(), 1);
});

test('error texts go once their cause is fixed', async () => {
  await page.getByRole('button', { name: '+ Measurement' }).click();
  const drawer = page.locator('.drawer');
  const error = drawer.locator('.error-slot');
  const refused = async () => {
    await page.getByLabel('Measurement', { exact: true }).selectOption('Histogram');
    await page.getByLabel('Number of bins').fill('2000000');
    await drawer.getByRole('button', { name: 'Create' }).click();
    await error.filter({ hasText: /n_bins must lie between/ }).waitFor();
  };
  await refused();
  await page.getByLabel('Number of bins').fill('2000');
  await error.waitFor({ state: 'hidden' });
  await refused();
  await page.getByLabel('Measurement', { exact: true }).selectOption('Correlation');
  await error.waitFor({ state: 'hidden' });
  await drawer.getByRole('button', { name: 'Cancel' }).click();

  // A recording refused because another one runs: the text goes once that one stops.
  const c = card('Histogram');
  await c.getByRole('button', { name: /Rec ▾/ }).click();
  await server.rpc(`1000c1/${ids.Histogram}`, 'startRecording', [], { interval: 1, format: 'csv' });
  await c.getByRole('button', { name: 'Start recording' }).click();
  const refusal = c.locator('.recording-panel .error-slot');
  await refusal.filter({ hasText: /already recording/ }).waitFor();
  await c.getByRole('button', { name: 'Stop recording' }).click();
  await refusal.waitFor({ state: 'hidden' });
});

test('other time fields take units too and say what they will send', async () => {
  const c = card('Correlation');
  await c.getByRole('button', { name: 'Timed ▾' }).click();
  await c.getByRole('menuitem', { name: 'Timed run…' }).click();
  const dialog = page.locator('dialog[open]');
  for (const [typed, shown] of [['1,5 min', '= 1.5 min (90000000000000 ps)'], ['250 ms', '= 250 ms (250000000000 ps)']]) {
    await page.getByLabel('Duration', { exact: true }).fill(typed);
    assert.equal(await dialog.locator('.time-input .hint').textContent(), shown, typed);
  }
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  await c.getByRole('button', { name: /Rec ▾/ }).click();
  await c.getByLabel('Interval (s)').fill('500 ms');
  await c.getByRole('button', { name: 'Start recording' }).click();
  await c.locator('.recording-status', { hasText: /^Recording/ }).waitFor();
  assert.equal((await server.rpc(`1000c1/${ids.Correlation}`, 'getRecordingStatus')).interval, 0.5);
  await c.getByRole('button', { name: 'Stop recording' }).click();
  await c.locator('.recording-status', { hasText: /^Recorded/ }).waitFor();
});

test('a restored measurement says why its timed run is not on', async () => {
  await make('Histogram', [3, 4, 1000, 100], 'Restored', {
    acquisition: { restoredAt: new Date().toISOString() },
    runStartForInfo: { startForType: 'startForClear', duration: 180e12, durationUnit: 'min', startedAt: null, completedAt: null },
  });
  await page.reload();
  await page.waitForSelector('body[data-ready=true]');
  const restored = page.locator('article.card', { hasText: 'Restored' });
  await restored.locator('.runtime', { hasText: 'timed run of 3 min did not survive the restore' }).waitFor();
});

test('at half a screen the cards stand in one column and the list makes room after connecting', async () => {
  await page.setViewportSize({ width: 720, height: 800 });
  await page.reload();
  await page.waitForSelector('body[data-ready=true]');
  await waitFor(() => page.evaluate(() => document.body.classList.contains('rail-collapsed')), { what: 'the list collapsed' });
  const boxes = await page.locator('article.card').evaluateAll((els) => els.slice(0, 2).map((el) => el.getBoundingClientRect().toJSON()));
  assert.equal(boxes[0].left, boxes[1].left, 'one column');
  assert.ok(boxes[0].width > 600, `a card ${boxes[0].width} px wide`);
  await shot(page, 'daily-720-measurements');
  // The rows' notes stand above the table, where they can be seen without scrolling sideways.
  await page.getByRole('tab', { name: 'Channels' }).click();
  await page.getByLabel('Dead time, channel 4').fill('1 ps');
  const note = page.locator('.channel-notes li', { hasText: 'Channel 4: dead time 1 ps is below 1 ns' });
  await note.waitFor();
  const [box, table] = [await note.boundingBox(), await page.locator('.table-wrap').boundingBox()];
  assert.ok(box.x + box.width <= 720 && box.y < table.y, 'in view, above the table');
  await page.getByRole('button', { name: 'Revert' }).click();
  await note.waitFor({ state: 'detached' });
  await page.getByRole('tab', { name: 'Measurements' }).click();
  await page.getByRole('button', { name: 'Show the instrument list' }).click();
  await page.locator('li.instrument', { hasText: '1001c1' }).getByRole('button', { name: 'Connect' }).click();
  await waitFor(() => page.evaluate(() => document.body.classList.contains('rail-collapsed')), { what: 'the list collapsed after connecting' });
});

test('the page wrote no error of its own', () => {
  // The refused measurement and recording answer 500 on purpose; the browser logs every such answer.
  assert.deepEqual(problems.filter((p) => !/Failed to load resource: the server responded with a status of 500/.test(p)), []);
});
