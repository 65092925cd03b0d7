// The Channels table as it is used to tune inputs: times typed with their units, values outside
// their range refused and odd ones warned of, count rates beside the settings, and typed values
// that survive a switch of instrument and a reload, with a question before the page goes.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { AppServer, freePort, openConnectedPage, requireChromium, shot, waitFor } from './harness.mjs';

requireChromium();
const server = new AppServer(await freePort());
let browser;
let page;
let problems;
const channels = async (serial = '1000c1') =>
  Object.fromEntries((await server.rpc(serial, 'getChannelSettings')).map((c) => [c.channelNumber, c]));
const applyButton = () => page.locator('#panel-channels .panel-bar button.primary');

before(async () => {
  ({ browser, page, problems } = await openConnectedPage(server));
  await page.getByRole('button', { name: '+ Measurement' }).waitFor();
  await page.getByRole('tab', { name: 'Channels' }).click();
});

after(async () => {
  await browser?.close();
  await server.stop();
});

test('times take their units, show the exact picoseconds, and arrive as typed', async () => {
  // [field, channel, typed, ps]
  const cases = [
    ['Dead time', 1, '5 ns', 5000],
    ['Input delay', 2, '2.5 ns', 2500],
    ['Dead time', 3, '0,01 µs', 10000],
    ['Input delay', 4, '\u22121.5n', -1500],
    ['Dead time', -5, '7500', 7500],
  ];
  for (const [field, channel, typed] of cases) await page.getByLabel(`${field}, channel ${channel}`).fill(typed);
  for (const [field, channel, , ps] of cases) {
    const cell = page.getByLabel(`${field}, channel ${channel}`).locator('xpath=..');
    assert.equal(await cell.locator('.exact').textContent(), `${ps} ps`, `${typed(field, channel)} shows its picoseconds`);
  }
  // The decimal comma is taken in volts too.
  await page.getByLabel('Trigger level (V), channel 6').fill('0,25');
  assert.equal(await applyButton().textContent(), 'Apply 6 changes', 'one change per edited cell');
  await applyButton().click();
  await page.getByRole('button', { name: 'Apply', exact: true }).waitFor();
  const now = await channels();
  for (const [field, channel, , ps] of cases) {
    assert.equal(now[channel][field === 'Dead time' ? 'deadtime' : 'inputDelay'], ps, typed(field, channel));
  }
  assert.equal(now[6].triggerLevel, 0.25);
  assert.equal(await page.getByLabel('Dead time, channel 1').inputValue(), '5 ns', 'read back in its unit');
});

const typed = (field, channel) => `${field} of channel ${channel}`;

test('values outside their range are refused, odd ones are sent with a warning', async () => {
  // [label, typed, kind, text]
  const cases = [
    ['Dead time, channel 7', '1 ps', 'warning', /dead time 1 ps is below 1 ns/],
    ['Dead time, channel 7', '1 s', 'warning', /dead time 1 s is above 100 µs/],
    ['Dead time, channel 7', '2 s', 'error', /dead time must lie between 0 ps and 1 s/],
    ['Input delay, channel 7', '99999999999', 'warning', /input delay 100 ms is above 1 µs/],
    ['Input delay, channel 7', '-3 s', 'error', /input delay must lie between/],
    ['Event divider, channel 7', '5000', 'warning', /event divider 5000 is above 1000/],
    ['Event divider, channel 7', '0', 'error', /event divider must lie between 1 and 65535/],
    ['Event divider, channel 7', '2.5', 'error', /event divider must be a whole number/],
  ];
  const note = page.locator('tr[data-channel="7"] .row-error');
  for (const [label, text, kind, expected] of cases) {
    await page.getByLabel(label).fill(text);
    assert.match(await note.textContent(), expected, `${label} = ${text}`);
    assert.equal(await note.evaluate((el) => el.classList.contains('warning')), kind === 'warning', `${label} = ${text} is a ${kind}`);
    assert.equal(await applyButton().isDisabled(), kind === 'error', `${label} = ${text}: Apply ${kind === 'error' ? 'refused' : 'offered'}`);
    await page.getByRole('button', { name: 'Revert' }).click();
  }
  await page.getByLabel('Dead time, channel 7').fill('1 ps');
  await applyButton().click();
  await page.getByRole('button', { name: 'Apply', exact: true }).waitFor();
  assert.equal((await channels())[7].deadtime, 1, 'a warning does not keep the value from the instrument');
});

test('each channel shows its count rate while the table is on screen, and the table leaves nothing behind', async () => {
  const rows = page.locator('table.channels tbody tr');
  const count = await rows.count();
  await waitFor(async () => {
    const rates = await page.locator('td.rate').allTextContents();
    return rates.length > 0 && rates.every((t) => /^\d/.test(t));
  }, { what: 'a rate in every row', timeoutMs: 15000 });
  assert.equal(await page.locator('td.rate').count(), count);
  await shot(page, 'channels-rates');
  const tableMeasurements = async () => (await server.rpc('1000c1', 'getSettings')).measurements
    .filter((m) => m.json_settings?.channelsTable);
  assert.equal((await tableMeasurements()).length, 1);
  // Nor does the list of instruments count it.
  await page.getByRole('button', { name: 'Scan' }).click();
  await page.locator('li.instrument.active .instrument-meta', { hasText: /^0 measurements$/ }).waitFor();
  // A set-up saved meanwhile leaves it out: it is the page's, not the set-up's.
  await page.getByRole('button', { name: 'Set-up ▾' }).click();
  const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('menuitem', { name: 'Save set-up to a file' }).click()]);
  const saved = JSON.parse(readFileSync(await download.path(), 'utf8'));
  assert.deepEqual(saved.quolvars.flatMap((q) => q.measurements ?? []), []);
  await page.getByRole('tab', { name: 'Measurements' }).click();
  await waitFor(async () => (await tableMeasurements()).length === 0, { what: 'the table\'s measurement removed' });
  assert.equal(await page.locator('article.card').count(), 0, 'the grid shows no card for it');
});

test('typed values are kept per instrument across a switch and a reload, and the page asks before it goes', async () => {
  await server.rpc('', 'createQuolvar', ['1001c1']);
  await page.reload();
  await page.waitForSelector('body[data-ready=true]');
  const choose = (serial) => page.locator('li.instrument', { hasText: serial }).locator('button.instrument-select').click();
  await choose('1000c1');
  await page.getByRole('tab', { name: 'Channels' }).click();
  await page.getByLabel('Dead time, channel 2').fill('8 ns');
  await page.getByLabel('Name, channel 3').fill('detector A');
  await choose('1001c1');
  await page.getByRole('tab', { name: 'Channels' }).click();
  assert.notEqual(await page.getByLabel('Dead time, channel 2').inputValue(), '8 ns', 'the other instrument has its own');
  await choose('1000c1');
  await page.getByRole('tab', { name: 'Channels' }).click();
  assert.equal(await page.getByLabel('Dead time, channel 2').inputValue(), '8 ns');
  assert.equal(await applyButton().textContent(), 'Apply 2 changes');
  const asked = new Promise((resolve) => page.once('dialog', async (dialog) => {
    resolve(dialog.type());
    await dialog.accept();
  }));
  await page.reload();
  assert.equal(await asked, 'beforeunload');
  await page.waitForSelector('body[data-ready=true]');
  await choose('1000c1');
  await page.getByRole('tab', { name: 'Channels' }).click();
  assert.equal(await page.getByLabel('Name, channel 3').inputValue(), 'detector A', 'kept through the reload');
  await applyButton().click();
  await page.getByRole('button', { name: 'Apply', exact: true }).waitFor();
  const now = await channels();
  assert.equal(now[2].deadtime, 8000);
  assert.equal(now[3].name, 'detector A');
  assert.deepEqual(problems, []);
});
