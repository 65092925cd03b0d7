// Two pages on one instrument: what one of them (or any other client) changes shows on the
// other through the live channel, an unapplied edit is not overwritten unasked, and a page whose
// live channel cannot open still works by polling.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { AppServer, freePort, launchBrowser, requireChromium, shot, waitFor, watchPage } from './harness.mjs';

requireChromium();
const server = new AppServer(await freePort());
let browser;
let pageA;
let pageB;
const problems = [];

const channels = async () => Object.fromEntries((await server.rpc('1000c1', 'getChannelSettings')).map((c) => [c.channelNumber, c]));
const cell = (page, field, channel) => page.getByLabel(`${field}, channel ${channel}`);
const applyButton = (page) => page.locator('#panel-channels .panel-bar button.primary');
// The page's own answer to whether it follows the live channel.
const liveState = (page) => page.evaluate(() => document.body.dataset.live);

async function openPage(tab) {
  const page = await browser.context.newPage();
  problems.push(watchPage(page));
  await page.goto(server.url);
  await page.waitForSelector('body[data-ready=true]');
  await page.getByRole('tab', { name: tab }).click();
  await waitFor(async () => (await liveState(page)) === 'live', { what: 'the live channel to open' });
  return page;
}

before(async () => {
  await server.start();
  await server.rpc('', 'createQuolvar', ['1000c1']);
  browser = await launchBrowser();
  pageA = await openPage('Channels');
  pageB = await openPage('Channels');
});

after(async () => {
  await browser?.close();
  await server.stop();
});

test('values applied on one page show on the other without a reload', async () => {
  await cell(pageB, 'Trigger level (V)', 1).fill('0.4');
  await cell(pageB, 'Name', 1).fill('Laser');
  await applyButton(pageB).click();
  await waitFor(async () => (await channels())[1].name === 'Laser', { what: 'the server to take the values' });
  await waitFor(async () => (await cell(pageA, 'Trigger level (V)', 1).inputValue()) === '0.4' &&
    (await cell(pageA, 'Name', 1).inputValue()) === 'Laser', { what: 'page A to show what page B applied' });
  assert.equal(await applyButton(pageA).textContent(), 'Apply', 'taken as the server value, not as an edit');
});

test('an unapplied edit keeps its value, shows the new one, and Apply asks before overwriting', async () => {
  await cell(pageA, 'Trigger level (V)', 2).fill('0.3');
  await cell(pageA, 'Dead time', 3).fill('7 ns');
  await server.rpc('1000c1', 'setSettings', [{ settings: {}, channels: [{ channelNumber: 2, triggerLevel: 0.45 }] }]);
  const note = cell(pageA, 'Trigger level (V)', 2).locator('xpath=..').locator('.elsewhere');
  await waitFor(async () => (await note.textContent()) === '0.45 V was set elsewhere', { what: 'the value set elsewhere beside the edit' });
  assert.equal(await cell(pageA, 'Trigger level (V)', 2).inputValue(), '0.3', 'the edit stays');
  assert.equal(await applyButton(pageA).textContent(), 'Apply 2 changes');
  await shot(pageA, 'live-set-elsewhere');

  const dialog = pageA.locator('dialog[open]');
  await applyButton(pageA).click();
  await dialog.waitFor();
  assert.match(await dialog.textContent(), /Trigger level \(V\) of channel 2: 0\.45 V was set elsewhere/);
  assert.doesNotMatch(await dialog.textContent(), /channel 3/, 'a cell nobody else changed is not asked about');
  await dialog.getByRole('button', { name: 'Cancel' }).click();
  assert.equal((await channels())[2].triggerLevel, 0.45, 'cancelled: nothing sent');

  await applyButton(pageA).click();
  await dialog.getByRole('button', { name: 'Overwrite' }).click();
  await waitFor(async () => (await channels())[2].triggerLevel === 0.3, { what: 'the overwrite' });
  assert.equal((await channels())[3].deadtime, 7000);
  await waitFor(async () => (await note.count()) === 1 && (await note.textContent()) === '', { what: 'the note to go' });
});

test('measurements made, stopped and removed elsewhere come and go on the page', async () => {
  await pageA.getByRole('tab', { name: 'Measurements' }).click();
  const args = [1, 2, 1000, 200];
  const [id] = await server.rpc('', 'createMeasurement', ['1000c1', 'Histogram', args, {}, args.map((value) => ({ value, args: true })),
    [{ pyVarName: 'name', value: 'Lifetime' }, { pyVarName: 'comments', value: '' }], { name: 'Histogram' }, { version: 0 }]);
  const card = pageA.locator(`article.card[data-id="${id}"]`);
  await card.waitFor({ timeout: 10000 });
  assert.equal(await pageA.locator('article.card').count(), 1, 'one card for one measurement');
  await server.rpc(`1000c1/${id}`, 'stop');
  await waitFor(async () => (await card.locator('.state').textContent()) !== '' &&
    (await card.getByRole('button', { name: 'Start' }).count()) === 1, { what: 'the stop to show' });
  await server.rpc('', 'removeMeasurementById', [String(id)]);
  await waitFor(async () => (await card.count()) === 0, { what: 'the card to go' });
  // (the other page's channel-rate reader may still be counted there: only the histogram is asked about)
  await waitFor(async () => !(await pageA.locator('li.instrument', { hasText: '1000c1' }).textContent()).includes('Histogram'),
    { what: 'the instrument list to count it out' });
  await waitFor(async () => (await pageA.locator('#notices').textContent()).includes("'Lifetime' was removed elsewhere"),
    { what: 'the removal notice' });
  await shot(pageA, 'live-removed-elsewhere');
});

test('a page whose live channel is refused polls, says so once, and still works', async () => {
  const page = await browser.context.newPage();
  problems.push(watchPage(page));
  let refused = 0;
  await page.routeWebSocket(/\/live$/, (ws) => {
    refused += 1;
    ws.close({ code: 1008, reason: 'refused' });
  });
  await page.goto(server.url);
  await page.waitForSelector('body[data-ready=true]');
  await waitFor(async () => (await liveState(page)) === 'polling', { what: 'the fall-back to polling' });
  await waitFor(() => refused >= 2, { what: 'a second try', timeoutMs: 10000 });
  const told = await page.locator('#notices .notice', { hasText: 'Live updates are unavailable' }).count();
  assert.equal(told, 1, 'said once, not at every try');
  assert.equal(await page.locator('#live-state').isVisible(), true);
  await page.getByRole('tab', { name: 'Measurements' }).click();
  await page.getByRole('button', { name: '+ Measurement' }).waitFor();
  await shot(page, 'live-polling');
  await page.close();
});

test('no page reported an error', () => {
  assert.deepEqual(problems.flat(), []);
});
