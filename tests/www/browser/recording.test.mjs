// Recording from a card: interval and format chosen, frames and size shown while the server
// records, stopped from the card, and the file downloaded from the recent files.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import { AppServer, freePort, openConnectedPage, requireChromium, shot, waitFor } from './harness.mjs';

requireChromium();
const server = new AppServer(await freePort());
let browser;
let page;
let problems;
let id;
const card = () => page.locator('article.card[data-cls="Histogram"]');

before(async () => {
  ({ browser, page, problems } = await openConnectedPage(server));
  await page.getByRole('button', { name: '+ Measurement' }).click();
  await page.getByLabel('Measurement', { exact: true }).selectOption('Histogram');
  await page.getByLabel('Number of bins').fill('50');
  await page.getByRole('button', { name: 'Create' }).click();
  await card().waitFor();
  id = await card().getAttribute('data-id');
});

after(async () => {
  await browser?.close();
  await server.stop();
});

test('a card records, shows the frames, stops, and offers the file', async () => {
  await card().getByRole('button', { name: 'Rec ▾' }).click();
  await card().getByLabel('Interval (s)').fill('0.2');
  await card().getByLabel('Format').selectOption('hdf5');
  await card().getByRole('button', { name: 'Start recording' }).click();
  const status = card().locator('.recording-status');
  await waitFor(async () => /^Recording · ([3-9]|\d\d+) frames · /.test(await status.textContent()),
    { what: 'three frames shown', timeoutMs: 15000 });
  const onServer = await server.rpc(`1000c1/${id}`, 'getRecordingStatus');
  assert.equal(onServer.active, true);
  assert.equal(onServer.interval, 0.2);
  await shot(page, 'recording-card');

  await card().getByRole('button', { name: 'Stop recording' }).click();
  await waitFor(async () => /^Recorded \d+ frames, /.test(await status.textContent()), { what: 'the stop shown' });
  const link = card().locator('.recent-files a').first();
  await link.waitFor();
  assert.equal(await link.textContent(), onServer.file.split('/').pop());
  const [download] = await Promise.all([page.waitForEvent('download'), link.click()]);
  const listed = await (await fetch(`${server.url}data/`)).json();
  assert.equal(statSync(await download.path()).size, listed[0].bytes);
  assert.deepEqual(problems, []);
});

test('a recording given a duration in minutes ends by itself and says so', async () => {
  // The panel the test before left open stays open.
  if (!(await card().getByLabel('Interval (s)').isVisible())) await card().getByRole('button', { name: /Rec ▾/ }).click();
  await card().getByLabel('Interval (s)').fill('0.2');
  await card().getByLabel('Recording duration').fill('0.02 min');
  await card().getByRole('button', { name: 'Start recording' }).click();
  const status = card().locator('.recording-status');
  await waitFor(async () => /^Recorded \d+ frames?, .* \(its 1\.2 s are over\)$/.test(await status.textContent()),
    { what: 'the end of its duration shown', timeoutMs: 15000 });
  const onServer = await server.rpc(`1000c1/${id}`, 'getRecordingStatus');
  assert.equal(onServer.endReason, 'duration');
  assert.equal(onServer.duration, 1.2);
  assert.deepEqual(problems, []);
});

test('at load only a card whose measurement records asks for its status, and shows it at once', async () => {
  const args = [[1], 1e11, 20];
  const [counterId] = await server.rpc('', 'createMeasurement', ['1000c1', 'Counter', args, {}, args.map((value) => ({ value, args: true })),
    [{ pyVarName: 'name', value: 'Scripted' }, { pyVarName: 'comments', value: '' }], { name: 'Counter' }, { version: 0 }]);
  await server.rpc(`1000c1/${counterId}`, 'startRecording', [], { interval: 0.5, format: 'csv' });
  const asked = [];
  const seen = (request) => {
    if (/getRecordingStatus/.test(request.postData() ?? '')) asked.push(request.url().split('/').pop());
  };
  page.on('request', seen);
  await page.reload();
  const counter = page.locator('article.card[data-cls="Counter"]');
  await counter.locator('.recording-status', { hasText: /^Recording · / }).waitFor();
  await card().locator('.plot canvas').waitFor();
  page.off('request', seen);
  // Its control says how it records, and its file is the one still growing.
  await counter.getByRole('button', { name: /Rec ▾/ }).click();
  assert.equal(await counter.getByLabel('Interval (s)').inputValue(), '0.5');
  assert.equal(await counter.getByLabel('Format').inputValue(), 'csv');
  assert.equal(await counter.getByLabel('Interval (s)').isDisabled(), true);
  await counter.locator('.recent-files li', { hasText: /Counter_.*\.csv recording…$/ }).waitFor();
  await shot(page, 'recording-running-panel');
  await server.rpc(`1000c1/${counterId}`, 'stopRecording');
  assert.deepEqual([...new Set(asked)], [String(counterId)], 'the card that does not record asked nothing');
});
