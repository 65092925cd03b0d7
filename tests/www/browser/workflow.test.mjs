// A day at the instruments, as a person does it in the browser: connect, change a channel,
// measure, export, save the set-up, reset, load it again, lose the server and get it back.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { AppServer, freePort, openWatchedPage, requireChromium, shot, waitFor } from './harness.mjs';
import { parseCsv } from '../../../webapp/www/js/csv.js';

requireChromium();
const server = new AppServer(await freePort());
const { browser, page, problems } = await openWatchedPage(server);
after(async () => {
  await browser.close();
  await server.stop();
});

const cards = () => page.locator('article.card');
const card = (cls) => page.locator(`article.card[data-cls="${cls}"]`);

async function createMeasurement(cls, fill = async () => {}) {
  await page.getByRole('button', { name: '+ Measurement' }).click();
  await page.getByLabel('Measurement', { exact: true }).selectOption(cls);
  await fill();
  await page.getByRole('button', { name: 'Create' }).click();
  await card(cls).first().waitFor();
}

async function downloadOf(action) {
  const [download] = await Promise.all([page.waitForEvent('download'), action()]);
  return readFileSync(await download.path(), 'utf8');
}

test('connect an instrument and change a channel', async () => {
  await page.goto(server.url);
  await page.waitForSelector('body[data-ready=true]');
  await shot(page, '01-instruments');
  await page.locator('li.instrument', { hasText: '1000c1' }).getByRole('button', { name: 'Connect' }).click();
  await page.getByRole('button', { name: '+ Measurement' }).waitFor();
  await page.getByRole('tab', { name: 'Channels' }).click();
  const level = page.getByLabel('Trigger level (V), channel 3');
  await level.fill('3');
  await page.getByText('trigger level must lie in 0…2.5 V').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Apply 1 change' }).isDisabled(), true, 'an out-of-range level is not sent');
  await level.fill('1.25');
  await page.getByLabel('Dead time, channel -2').fill('9 ns');
  await page.getByRole('button', { name: 'Apply 2 changes' }).click();
  await page.getByRole('button', { name: 'Apply', exact: true }).waitFor();
  await shot(page, '02-channels');
  const channels = await server.rpc('1000c1', 'getChannelSettings');
  const byNumber = Object.fromEntries(channels.map((c) => [c.channelNumber, c]));
  assert.equal(byNumber[3].triggerLevel, 1.25);
  assert.equal(byNumber[-2].deadtime, 9000);
  assert.equal(await page.getByLabel('Dead time, channel -2').inputValue(), '9 ns', 'the table shows what was read back');
});

test('count rate and histogram plot live data, and the CSV holds the plotted numbers', async () => {
  await page.getByRole('tab', { name: 'Measurements' }).click();
  await createMeasurement('Countrate', () => page.locator('.drawer .chip', { hasText: /^2 ↑/ }).click());
  await createMeasurement('Histogram', async () => {
    await page.getByLabel('Bin width', { exact: true }).fill('2.5n');
    await page.getByLabel('Number of bins').fill('64');
  });
  const stored = await server.rpc('', 'scanQuolvar');
  const histogramId = stored[0].measurements.find((m) => m.pyClassName === 'Histogram').id;
  const init = (await server.rpc(`1000c1/${histogramId}`, 'getSettings')).init_settings;
  assert.deepEqual(init.filter((r) => r.args).map((r) => r.value), [1, -134217728, 2500, 64], 'typed 2.5n reached the server as 2500 ps');

  // Live: the rate read-outs show numbers and the histogram's bins grow between reads.
  await waitFor(async () => /\d/.test(await card('Countrate').locator('.readout-value').first().textContent()),
    { what: 'a count rate' });
  const sum = async () => (await card('Histogram').evaluate((el) => el.plottedColumns()))[1].reduce((a, b) => a + b, 0);
  const first = await waitFor(sum, { what: 'histogram data' });
  await waitFor(async () => (await sum()) > first, { what: 'the histogram to update' });
  await shot(page, '03-measurements');

  const histogram = card('Histogram');
  await histogram.getByRole('button', { name: 'Export ▾' }).click();
  const [plotted, csv] = await Promise.all([
    histogram.evaluate((el) => {
      const columns = el.plottedColumns();
      el.querySelector('[role=menuitem]:not([hidden])');
      [...el.querySelectorAll('[role=menuitem]')].find((b) => b.textContent === 'Data as CSV').click();
      return columns;
    }),
    page.waitForEvent('download').then(async (d) => readFileSync(await d.path(), 'utf8')),
  ]);
  const parsed = parseCsv(csv);
  assert.deepEqual(parsed.columns, ['time (ps)', 'counts']);
  assert.deepEqual(parsed.data, plotted, 'every plotted number, at full precision');
  assert.equal(parsed.data[0].length, 64);
  assert.equal(parsed.meta.class, 'Histogram');
  assert.match(parsed.meta['init settings'], /binwidth=2\.5 ns \(2500 ps\)/);
});

test('measurement data arrive as CBOR; a count-rate CSV holds only readings of the data it describes', async () => {
  const types = [];
  const seen = (response) => {
    if (/getData/.test(response.request().postData() ?? '')) types.push(response.headers()['content-type']);
  };
  page.on('response', seen);
  const rate = card('Countrate');
  const csv = async () => {
    await rate.getByRole('button', { name: 'Export ▾' }).click();
    return parseCsv(await downloadOf(() => rate.getByRole('menuitem', { name: 'Data as CSV' }).click()));
  };
  const readings = async () => (await csv()).data[0].length;
  await waitFor(async () => (await readings()) >= 3, { what: 'three readings' });
  // A reload keeps the readings of the same data.
  const before_ = await readings();
  await page.reload();
  await rate.waitFor();
  assert.ok((await readings()) >= before_, 'the readings before the reload are kept');
  await rate.getByRole('button', { name: 'Clear' }).click();
  await waitFor(async () => (await readings()) >= 1, { what: 'a reading after the clear' });
  const after_ = await csv();
  const since = Date.parse(after_.meta['data since']);
  const exported = Date.parse(after_.meta.exported);
  assert.ok(after_.data[0].length < before_ + 10, 'the readings before the clear are gone');
  for (const t of after_.data[0]) assert.ok(exported + t * 1000 >= since - 50, `a reading at ${t} s is older than the data`);
  page.off('response', seen);
  assert.ok(types.length > 0);
  assert.deepEqual([...new Set(types)], ['application/cbor']);
});

test('a refused measurement shows the server\'s error beside the form', async () => {
  await page.getByRole('button', { name: '+ Measurement' }).click();
  await page.getByLabel('Measurement', { exact: true }).selectOption('Histogram2D');
  await page.getByRole('button', { name: 'Create' }).click();
  const error = page.locator('.drawer .error-slot');
  await error.waitFor();
  assert.ok((await error.textContent()).length > 0);
  await page.getByRole('button', { name: 'Cancel' }).click();
});

// Set-up export arrived later than the rest of the server: without it the set-up steps are skipped.
const canSave = (await server.rpc('', 'toDict')) !== null;

test('save, reset and load the set-up: the same measurements return', { skip: !canSave && 'the server has no set-up export' }, async () => {
  await page.getByRole('button', { name: 'Set-up ▾' }).click();
  const text = await downloadOf(() => page.getByRole('menuitem', { name: 'Save set-up to a file' }).click());
  const savedSetup = JSON.parse(text);
  assert.equal(savedSetup.quolvars.length, 1);
  assert.deepEqual(savedSetup.quolvars[0].measurements.map((m) => m.read_settings.name), ['Countrate', 'Histogram']);
  // Restored by a new server, its measurements may take these ids again: the file's records name none.
  assert.deepEqual(savedSetup.quolvars[0].measurements.map((m) => Object.keys(m.json_settings.acquisition)), [['savedAt'], ['savedAt']]);

  // Saving first closes nothing: the question comes again, and only the plain answer resets.
  await page.getByRole('button', { name: 'Set-up ▾' }).click();
  await page.getByRole('menuitem', { name: 'Reset: close everything' }).click();
  const dialog = page.getByRole('dialog');
  const [saved] = await Promise.all([page.waitForEvent('download'), dialog.getByRole('button', { name: 'Save set-up first' }).click()]);
  await dialog.getByText(`Saved ${saved.suggestedFilename()}.`).waitFor();
  assert.equal((await server.rpc('', 'scanQuolvar')).filter((e) => e.active).length, 1, 'nothing closed yet');
  await dialog.getByRole('button', { name: 'Reset' }).click();
  await page.getByText('No instrument connected').waitFor();
  assert.equal((await server.rpc('', 'scanQuolvar')).filter((e) => e.active).length, 0);

  await page.getByRole('button', { name: 'Set-up ▾' }).click();
  await page.getByRole('menuitem', { name: 'Load set-up from a file…' }).click();
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('#setup-file').dispatchEvent('click')]);
  await chooser.setFiles({ name: 'setup.json', mimeType: 'application/json', buffer: Buffer.from(text) });
  await waitFor(async () => (await cards().count()) === 2, { what: 'the loaded measurements' });
  assert.deepEqual(await cards().evaluateAll((els) => els.map((e) => e.dataset.cls)), ['Countrate', 'Histogram']);
  const channels = await server.rpc('1000c1', 'getChannelSettings');
  assert.equal(channels.find((c) => c.channelNumber === -2).deadtime, 9000, 'channel settings came back too');
});

// A file the instrument refuses half-way (a port out of range): the server saved the running set-up
// first, and the page offers it back.
test('a set-up the instrument refuses offers the set-up from before', { skip: !canSave && 'the server has no set-up export' }, async () => {
  const before = await server.rpc('', 'save');
  const refused = structuredClone(before);
  refused.quolvars[0].qvn_server = { connection_mode: { value: '1' }, exposed_channels: { value: [1] },
    port_number: { value: 70000 }, enabled: true };
  await page.getByRole('button', { name: 'Set-up ▾' }).click();
  await page.getByRole('menuitem', { name: 'Load set-up from a file…' }).click();
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.locator('#setup-file').dispatchEvent('click')]);
  await chooser.setFiles({ name: 'refused.json', mimeType: 'application/json', buffer: Buffer.from(JSON.stringify(refused)) });
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('heading', { name: 'The set-up was not loaded' }).waitFor();
  const [, named] = /Port 70000 is out of range.*saved in .*(setup-[\d.-]+\.json)/.exec(await dialog.textContent()) ?? [];
  assert.ok(named, 'the dialog names the backup');
  assert.ok((await server.rpc('', 'listBackups')).includes(named));
  await dialog.getByRole('button', { name: 'Load the set-up from before' }).click();
  await waitFor(async () => (await cards().count()) === 2, { what: 'the measurements from before' });
  const after = await server.rpc('', 'save');
  assert.deepEqual(after.quolvars.map((q) => [q.id, q.qvn_server, q.measurements.map((m) => m.read_settings.name)]),
    before.quolvars.map((q) => [q.id, q.qvn_server, q.measurements.map((m) => m.read_settings.name)]));
});

test('the page says when the server is gone and reconnects when it is back', async () => {
  if (canSave) {
    await waitFor(() => page.evaluate(() => localStorage.getItem('quolvar.setup-copy')), { what: 'the kept set-up copy' });
  }
  await server.stop();
  await page.locator('#offline').waitFor({ timeout: 20000 });
  assert.match(await page.locator('#offline').textContent(), /not answering/);
  await shot(page, '04-offline');
  await server.start();
  await page.locator('#offline').waitFor({ state: 'hidden', timeout: 20000 });
  // The new server is empty: the page says so and offers the copy of the set-up it kept.
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('heading', { name: 'The server restarted' }).waitFor();
  if (!canSave) {
    await dialog.getByRole('button', { name: 'OK' }).click();
    return;
  }
  await dialog.getByRole('button', { name: 'Restore the set-up' }).click();
  await waitFor(async () => (await cards().count()) === 2, { what: 'the restored measurements', timeoutMs: 15000 });
  await shot(page, '05-restored');
  // Made anew by the restore: their data, and so their acquisition time, begin at the restore.
  await card('Histogram').locator('.runtime', { hasText: /^acquiring \d s$/ }).waitFor();
  const [restored] = (await server.rpc('', 'scanQuolvar'))[0].measurements.filter((m) => m.pyClassName === 'Histogram');
  await waitFor(async () => (await server.rpc(`1000c1/${restored.id}`, 'getSettings')).json_settings.acquisition?.id === String(restored.id),
    { what: 'the new record on the server' });
  assert.ok(Date.parse((await server.rpc(`1000c1/${restored.id}`, 'getSettings')).json_settings.acquisition.dataSince) > Date.now() - 15000);
});

test('the page wrote no error of its own', () => {
  const own = problems.filter((p) => !/Failed to load resource|ERR_CONNECTION_REFUSED|net::/.test(p));
  assert.deepEqual(own, []);
});
