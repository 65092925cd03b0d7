// The instrument's own panels as a first-time user meets them: the channel table that keeps an
// input's shared settings on both of its edges, SI prefixes where volts and hertz are typed, the
// overflow count with its rate and reset, and a refused measurement that says why.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { AppServer, freePort, openConnectedPage, requireChromium, shot, waitFor } from './harness.mjs';

requireChromium();
const server = new AppServer(await freePort());
let browser;
let page;
let problems;
const channel = async (n) => (await server.rpc('1000c1', 'getChannelSettings')).find((c) => c.channelNumber === n);

before(async () => {
  ({ browser, page, problems } = await openConnectedPage(server));
  await page.getByRole('button', { name: '+ Measurement' }).waitFor();
});

after(async () => {
  await browser?.close();
  await server.stop();
});

test('a trigger level typed as 250m reaches the input, and its falling row shows the same level', async () => {
  await page.getByRole('tab', { name: 'Channels' }).click();
  const rising = page.getByLabel('Trigger level (V), channel 3');
  const falling = page.getByLabel('Trigger level (V), channel -3');
  await rising.fill('250m');
  assert.equal(await falling.inputValue(), '250m', 'the falling row follows as it is typed');
  await rising.fill('7 V');
  await page.getByText('trigger level must lie in 0…2.5 V').waitFor();
  await rising.fill('250 mV');
  await page.getByRole('button', { name: 'Apply 1 change' }).click();
  await page.getByRole('button', { name: 'Apply', exact: true }).waitFor();
  assert.equal((await channel(3)).triggerLevel, 0.25);
  // Whatever the library reports for the falling channel's own number, the table shows the input's.
  assert.equal(Number(await falling.inputValue()), 0.25);
  assert.equal(await falling.isDisabled(), true);
  await rising.fill('1.5x');
  await page.locator('tr[data-channel="3"] .row-error', { hasText: /Unknown prefix or unit "x"/ }).waitFor();
  await page.getByRole('button', { name: 'Revert' }).click();
  await shot(page, '08-channels-si');
});

test('the software clock frequency takes SI prefixes', async () => {
  await page.getByRole('tab', { name: 'Clock & sharing' }).click();
  await page.getByLabel('Input frequency (Hz)').fill('2.5 MHz');
  await page.getByRole('button', { name: 'Apply clock' }).click();
  await waitFor(async () => (await server.rpc('1000c1', 'getSettings')).software_clock.input_frequency.value === 2.5e6,
    { what: 'the frequency on the server' });
  await page.getByLabel('Input frequency (Hz)').fill('fast');
  await page.getByRole('button', { name: 'Apply clock' }).click();
  await page.locator('.subpanel .error-slot', { hasText: 'Not a number: "fast"' }).waitFor();
});

test('overflows show their rate, say what they mean, and can be reset', async () => {
  const rate = page.locator('.overflow-rate');
  await waitFor(async () => /^\(\d+(\.\d)?\/s\)$/.test(await rate.textContent()), { what: 'an overflow rate' });
  assert.match(await page.locator('.overflows').getAttribute('title'), /dropped?|drop/);
  await page.locator('.overflows').getByRole('button', { name: 'Reset' }).click();
  await waitFor(async () => Number(await page.locator('.overflows .stat').textContent()) <= 200, { what: 'a count near zero' });
});

test('a measurement the library cannot make says why, in the server\'s words or plainly', async () => {
  await page.getByRole('tab', { name: 'Measurements' }).click();
  await page.getByRole('button', { name: '+ Measurement' }).click();
  await page.getByLabel('Measurement', { exact: true }).selectOption('HistogramLogBins');
  await page.getByRole('button', { name: 'Create' }).click();
  const error = page.locator('.drawer .error-slot .error-text');
  await error.waitFor();
  const text = await error.textContent();
  assert.match(text, /HistogramLogBins/, 'names the class');
  assert.notEqual(text.trim(), 'RuntimeError');
  await page.locator('.drawer').getByRole('button', { name: 'Cancel' }).click();
});

test('the page wrote no error of its own', () => {
  // The refused measurement answers 500 on purpose; the browser logs every such answer.
  assert.deepEqual(problems.filter((p) => !/Failed to load resource: the server responded with a status of 500/.test(p)), []);
});
