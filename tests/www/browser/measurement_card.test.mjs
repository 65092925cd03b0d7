// What a measurement card does besides showing data: display flags applied without
// re-creating, keys that keep the controls in step, comments and typed units kept, timed runs on
// the page clock with their acquisition time surviving a reload, losses asked first (the CSV
// offered before, not instead of, the answer), and the replay panel of a virtual instrument.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { AppServer, freePort, openConnectedPage, requireChromium, shot, waitFor } from './harness.mjs';
import { parseCsv } from '../../../webapp/www/js/csv.js';

requireChromium();
const server = new AppServer(await freePort());
let browser;
let page;
let problems;
let histogramId;
const card = () => page.locator('article.card[data-cls="Histogram"]');
const settings = () => server.rpc(`1000c1/${histogramId}`, 'getSettings');

before(async () => {
  ({ browser, page, problems } = await openConnectedPage(server));
  await page.getByRole('button', { name: '+ Measurement' }).click();
  await page.getByLabel('Measurement', { exact: true }).selectOption('Histogram');
  // Typed with its unit while the menu says ns: the unit typed is the one kept.
  await page.getByLabel('Bin width', { exact: true }).fill('100p');
  await page.getByLabel('Number of bins').fill('50');
  await page.getByRole('button', { name: 'Create' }).click();
  await card().waitFor();
  histogramId = await card().getAttribute('data-id');
});

async function csvOf(locator) {
  await locator.getByRole('button', { name: 'Export ▾' }).click();
  const [download] = await Promise.all([page.waitForEvent('download'),
    locator.getByRole('menuitem', { name: 'Data as CSV' }).click()]);
  return parseCsv(readFileSync(await download.path(), 'utf8'));
}

async function openSettings() {
  await card().getByRole('button', { name: 'More' }).click();
  await card().getByRole('menuitem', { name: 'Settings…' }).click();
  return page.locator('.drawer');
}

after(async () => {
  await browser?.close();
  await server.stop();
});

test('the log axis is kept on the server without re-creating the measurement', async () => {
  const sum = async () => (await card().evaluate((el) => el.plottedColumns()))[1].reduce((a, b) => a + b, 0);
  const before_ = await waitFor(sum, { what: 'data' });
  await card().getByText('Log').click();
  await waitFor(async () => (await settings()).extra_settings.find((r) => r.pyVarName === 'hasLogYAxis').value === true,
    { what: 'the flag on the server' });
  assert.ok((await sum()) >= before_, 'the accumulated bins were not cleared');
  assert.equal((await settings()).id, histogramId);
});

test('the L key switches the axis and the Log box follows, both ways', async () => {
  const box = card().getByRole('checkbox', { name: 'Log' });
  const flag = async () => (await settings()).extra_settings.find((r) => r.pyVarName === 'hasLogYAxis').value;
  const before_ = await box.isChecked();
  await card().focus();
  await page.keyboard.press('l');
  await waitFor(async () => (await flag()) === !before_, { what: 'the flag switched by the key' });
  await waitFor(async () => (await box.isChecked()) === !before_, { what: 'the box ticked' });
  await page.keyboard.press('l');
  await waitFor(async () => (await flag()) === before_, { what: 'the flag switched back' });
  await waitFor(async () => (await box.isChecked()) === before_, { what: 'the box unticked' });
});

test('comments are shown on the card, kept in the settings drawer and written in the export header', async () => {
  let drawer = await openSettings();
  await drawer.getByLabel('Comments').fill('g2 run, 50 ohm, "sample B"');
  await drawer.getByRole('button', { name: 'Apply' }).click();
  await card().locator('.card-comments', { hasText: 'g2 run, 50 ohm' }).waitFor();
  drawer = await openSettings();
  assert.equal(await drawer.getByLabel('Comments').inputValue(), 'g2 run, 50 ohm, "sample B"');
  // The unit typed at creation came back as typed.
  assert.equal(await drawer.getByLabel('Bin width', { exact: true }).inputValue(), '100');
  assert.equal(await drawer.getByLabel('Bin width unit').inputValue(), 'ps');
  await drawer.getByRole('button', { name: 'Cancel' }).click();
  const csv = await csvOf(card());
  assert.equal(csv.meta.comments, 'g2 run, 50 ohm, "sample B"');
  assert.equal(csv.meta.instrument, '1000c1 (Quolvar)', 'the default name without its trailing blank');
  assert.match(csv.meta['init settings'], /binwidth=100 ps \(100 ps\)/);
  // The settings of the channels it shows, each with its units.
  const channelRows = Object.keys(csv.meta).filter((k) => k.startsWith('channel '));
  assert.ok(channelRows.length >= 1, JSON.stringify(csv.meta));
  for (const key of channelRows) {
    assert.match(csv.meta[key], /trigger level -?[\d.]+ V; dead time \d+ ps; delay -?\d+ ps; divider \d+/);
  }
});

test('the plot exports as a PNG at twice its size, with room for legend and facts', async () => {
  await card().getByRole('button', { name: 'Export ▾' }).click();
  const [download] = await Promise.all([page.waitForEvent('download'),
    card().getByRole('menuitem', { name: 'Plot as PNG' }).click()]);
  assert.match(download.suggestedFilename(), /^Quolvar_Histogram_\d{8}-\d{6}\.png$/);
  const png = readFileSync(await download.path());
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  const [width, height] = [png.readUInt32BE(16), png.readUInt32BE(20)];
  const plot = await card().locator('.plot canvas').boundingBox();
  assert.equal(width, Math.round(plot.width) * 2);
  assert.ok(height > plot.height * 2, `${height} px holds the plot and the footer`);
});

test('Space on the focused card stops and starts it', async () => {
  await card().focus();
  await page.keyboard.press(' ');
  await waitFor(async () => (await server.rpc(`1000c1/${histogramId}`, 'isRunning')) === false, { what: 'stopped' });
  await card().locator('.state', { hasText: 'Stopped' }).waitFor();
  await page.keyboard.press(' ');
  await waitFor(async () => (await server.rpc(`1000c1/${histogramId}`, 'isRunning')) === true, { what: 'running again' });
});

test('a timed run shows its progress, ends "Completed", and its acquisition time survives a reload', async () => {
  await card().getByRole('button', { name: 'Timed ▾' }).click();
  await card().getByRole('menuitem', { name: 'Timed run…' }).click();
  await page.getByLabel('Duration', { exact: true }).fill('4 s');
  await page.getByRole('button', { name: 'Start', exact: true }).click();
  await card().locator('.state', { hasText: /Timed \d+ %/ }).waitFor();
  assert.equal(await card().locator('progress').isVisible(), true);
  await card().locator('.runtime', { hasText: /acquiring \d+ s/ }).waitFor();
  await shot(page, '06-timed-run');
  const info = (await settings()).json_settings.runStartForInfo;
  assert.deepEqual([info.startForType, info.duration, info.durationUnit], ['startForClear', 4e12, 's']);
  await card().locator('.state', { hasText: 'Completed 4 s' }).waitFor({ timeout: 20000 });
  assert.equal(await server.rpc(`1000c1/${histogramId}`, 'isRunning'), false);
  const json = (await settings()).json_settings;
  assert.ok(json.runStartForInfo.completedAt, 'the end is kept on the server');
  assert.ok(json.acquisition.accumulatedMs <= 4000 && json.acquisition.accumulatedMs > 3000, `${json.acquisition.accumulatedMs} ms acquired`);

  await page.reload();
  await card().locator('.state', { hasText: 'Completed 4 s' }).waitFor();
  assert.equal(await card().locator('.runtime').textContent(), 'completed 4 s');
  const csv = await csvOf(card());
  assert.equal(csv.meta.state, 'completed 4 s');
  assert.equal(Number(csv.meta['acquisition time (s)']), json.acquisition.accumulatedMs / 1000);
  assert.match(csv.meta['timed run'], /^completed 4 s at \d{4}-/);
  assert.notEqual(csv.meta['data since'], 'unknown');

  await card().getByRole('button', { name: 'Start' }).click();
  await card().locator('.runtime', { hasText: /acquiring/ }).waitFor();
  await page.reload();
  // Started again on the same data: the 4 s before count on.
  await card().locator('.runtime', { hasText: /acquiring [4-9] s|acquiring \d\d s/ }).waitFor();
});

test('a clear of data of unknown age is asked first; "Export CSV first" saves and asks again', async () => {
  // Made by another program: the page cannot know how long it has gathered.
  const record = (values) => values.map((value) => ({ value, args: true }));
  await server.rpc('', 'createMeasurement', ['1000c1', 'Counter', [[1], 1e11, 20], {}, record([[1], 1e11, 20]),
    [{ pyVarName: 'name', value: 'Elsewhere' }, { pyVarName: 'comments', value: '' }], { name: 'Counter' }, { version: 0 }]);
  // Reads are held until the question is answered: the export has to read for itself.
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const holdReads = async (route) => {
    if (/getData/.test(route.request().postData() ?? '')) await held;
    await route.continue();
  };
  await page.route('**/rpc/**', holdReads);
  await page.reload();
  const counter = page.locator('article.card[data-cls="Counter"]');
  await counter.locator('.runtime', { hasText: 'acquisition time unknown' }).waitFor();
  const counterId = await counter.getAttribute('data-id');
  await counter.getByRole('button', { name: 'Clear' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByText(/since before this page knew of it/).waitFor();
  const downloaded = page.waitForEvent('download');
  await dialog.getByRole('button', { name: 'Export CSV first' }).click();
  release();
  const download = await downloaded;
  await page.unroute('**/rpc/**', holdReads);
  assert.match(download.suggestedFilename(), /\.csv$/);
  assert.equal(parseCsv(readFileSync(await download.path(), 'utf8')).data[0].length, 20, 'the file holds the 20 bins');
  await dialog.getByText(`Saved ${download.suggestedFilename()}.`).waitFor();
  const untouched = (await server.rpc(`1000c1/${counterId}`, 'getSettings')).json_settings;
  assert.equal(untouched.acquisition, undefined, 'nothing was cleared by the export');
  await dialog.getByRole('button', { name: 'Clear' }).click();
  await waitFor(async () => (await server.rpc(`1000c1/${counterId}`, 'getSettings')).json_settings.acquisition?.id === counterId,
    { what: 'the clear, with a new acquisition record' });
  await counter.locator('.runtime', { hasText: /acquiring \d+ s/ }).waitFor();
});

test('a new number of bins is asked first; applied, the same id holds the new measurement', async () => {
  const changeBins = async () => {
    const drawer = await openSettings();
    await drawer.getByLabel('Number of bins').fill('80');
    await drawer.getByRole('button', { name: 'Apply' }).click();
  };
  await changeBins();
  const dialog = page.getByRole('dialog');
  await dialog.getByText(/will be lost/).waitFor();
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  assert.equal((await settings()).init_settings.find((r) => r.pyVarName === 'n_bins').value, 50, 'cancel changes nothing');
  await page.locator('.drawer').getByRole('button', { name: 'Cancel' }).click();

  await changeBins();
  await dialog.getByRole('button', { name: 'Apply' }).click();
  await waitFor(async () => (await settings()).init_settings.find((r) => r.pyVarName === 'n_bins').value === 80,
    { what: 'the new constructor settings' });
  assert.equal((await settings()).id, histogramId);
  await waitFor(async () => (await card().evaluate((el) => el.plottedColumns()))[0].length === 80, { what: '80 bins plotted' });
});

test('a virtual instrument replays a file, says so, and sets its speed', async () => {
  await page.getByRole('button', { name: '+ Virtual instrument' }).click();
  await page.getByLabel('Id of the virtual instrument').fill('replay1');
  await page.getByRole('button', { name: 'Create' }).click();
  await page.getByRole('tab', { name: 'Clock & replay' }).click();
  await page.getByText('now 1×').waitFor();
  // The simulated library's samples are offered; one plays (five seconds of tags at speed 1).
  const offered = page.locator('datalist option[label="sample: antibunching"]');
  await offered.waitFor({ state: 'attached' });
  const sample = await offered.getAttribute('value');
  assert.match(sample, /\/samples\/antibunching\.h5$/);
  await page.getByLabel('Recorded file').fill(sample);
  await page.getByRole('button', { name: 'Replay', exact: true }).click();
  await page.locator('.replay-state', { hasText: `Playing ${sample}` }).waitFor();
  assert.deepEqual(await server.rpc('replay1', 'getReplayQueue'), [sample], 'the request reached the instrument');
  await page.getByRole('button', { name: 'Stop', exact: true }).click();
  await page.locator('.replay-state', { hasText: 'Stopped.' }).waitFor();
  assert.deepEqual(await server.rpc('replay1', 'getReplayQueue'), []);
  // A refusal shows the instrument's own text.
  await page.getByLabel('Recorded file').fill('');
  await page.getByRole('button', { name: 'Replay', exact: true }).click();
  await page.locator('.subpanel .error-slot', { hasText: 'A file to replay must be named' }).waitFor();
  await page.getByLabel(/Replay speed/).fill('2');
  await page.getByRole('button', { name: 'Set speed' }).click();
  await page.getByText('now 2×').waitFor();
  assert.equal(await server.rpc('replay1', 'getReplaySpeed'), 2);
  await shot(page, '07-virtual');
});

test('the page wrote no error of its own', () => {
  // The refused replay above answers 500 on purpose; the browser logs every such answer.
  assert.deepEqual(problems.filter((p) => !/Failed to load resource: the server responded with a status of 500/.test(p)), []);
});
