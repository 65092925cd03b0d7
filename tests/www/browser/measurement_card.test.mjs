// What a measurement card does besides showing data: display flags applied without
// re-creating, keys, timed runs on the page clock, constructor changes asked first, and the
// replay panel of a virtual instrument.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { AppServer, freePort, launchBrowser, requireChromium, shot, waitFor, watchPage } from './harness.mjs';

requireChromium();
const server = new AppServer(await freePort());
let browser;
let page;
let problems;
let histogramId;
const card = () => page.locator('article.card[data-cls="Histogram"]');
const settings = () => server.rpc(`1000c1/${histogramId}`, 'getSettings');

before(async () => {
  await server.start();
  browser = await launchBrowser();
  page = await browser.context.newPage();
  problems = watchPage(page);
  await page.goto(server.url);
  await page.waitForSelector('body[data-ready=true]');
  await page.locator('li.instrument', { hasText: '1000c1' }).getByRole('button', { name: 'Connect' }).click();
  await page.getByRole('button', { name: '+ Measurement' }).click();
  await page.getByLabel('Measurement', { exact: true }).selectOption('Histogram');
  await page.getByLabel('Number of bins').fill('50');
  await page.getByRole('button', { name: 'Create' }).click();
  await card().waitFor();
  histogramId = await card().getAttribute('data-id');
});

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

test('a timed run shows its progress and ends stopped, kept in the json settings', async () => {
  await card().getByRole('button', { name: 'Timed ▾' }).click();
  await card().getByRole('menuitem', { name: 'Timed run…' }).click();
  await page.getByLabel('Duration', { exact: true }).fill('4 s');
  await page.getByRole('button', { name: 'Start', exact: true }).click();
  await card().locator('.state', { hasText: /Timed \d+ %/ }).waitFor();
  assert.equal(await card().locator('progress').isVisible(), true);
  await shot(page, '06-timed-run');
  const info = (await settings()).json_settings.runStartForInfo;
  assert.deepEqual([info.startForType, info.duration, info.durationUnit], ['startForClear', 4e12, 's']);
  await card().locator('.state', { hasText: 'Stopped' }).waitFor({ timeout: 20000 });
  assert.equal(await server.rpc(`1000c1/${histogramId}`, 'isRunning'), false);
  await card().getByRole('button', { name: 'Start' }).click();
});

test('a new number of bins is asked first; applied, the same id holds the new measurement', async () => {
  const openSettings = async () => {
    await card().getByRole('button', { name: 'More' }).click();
    await card().getByRole('menuitem', { name: 'Settings…' }).click();
    await page.getByLabel('Number of bins').fill('80');
    await page.locator('.drawer').getByRole('button', { name: 'Apply' }).click();
  };
  await openSettings();
  const dialog = page.getByRole('dialog');
  await dialog.getByText(/will be lost/).waitFor();
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  assert.equal((await settings()).init_settings.find((r) => r.pyVarName === 'n_bins').value, 50, 'cancel changes nothing');
  await page.locator('.drawer').getByRole('button', { name: 'Cancel' }).click();

  await openSettings();
  await dialog.getByRole('button', { name: 'Apply' }).click();
  await waitFor(async () => (await settings()).init_settings.find((r) => r.pyVarName === 'n_bins').value === 80,
    { what: 'the new constructor settings' });
  assert.equal((await settings()).id, histogramId);
  await waitFor(async () => (await card().evaluate((el) => el.plottedColumns()))[0].length === 80, { what: '80 bins plotted' });
});

test('a virtual instrument offers replay with its speed', async () => {
  await page.getByRole('button', { name: '+ Virtual instrument' }).click();
  await page.getByLabel('Id of the virtual instrument').fill('replay1');
  await page.getByRole('button', { name: 'Create' }).click();
  await page.getByRole('tab', { name: 'Clock & replay' }).click();
  await page.getByText('now 1×').waitFor();
  await page.getByLabel(/Replay speed/).fill('2');
  await page.getByRole('button', { name: 'Set speed' }).click();
  await page.getByText('now 2×').waitFor();
  assert.equal(await server.rpc('replay1', 'getReplaySpeed'), 2);
  await shot(page, '07-virtual');
});

test('the page wrote no error of its own', () => {
  assert.deepEqual(problems, []);
});
