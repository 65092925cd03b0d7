// The page at the two window sizes people use it at: nothing wider than its box, no control cut
// off, on the measurements and the channels of a connected instrument.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { AppServer, freePort, launchBrowser, requireChromium, shot, waitFor } from './harness.mjs';

requireChromium();
const server = new AppServer(await freePort());
let browser;
let page;

before(async () => {
  await server.start();
  await server.rpc('', 'createQuolvar', ['1000c1']);
  const record = (values) => values.map((value) => ({ value, args: true }));
  const make = (cls, args, name) => server.rpc('', 'createMeasurement', ['1000c1', cls, args, {}, record(args),
    [{ pyVarName: 'name', value: name }, { pyVarName: 'comments', value: 'a comment long enough to need more than one line of a card at the narrow size' }],
    { name: cls }, { version: 0 }]);
  await make('Countrate', [[1, 2, 3]], 'Count rate of the three detector inputs');
  await make('Correlation', [1, 2, 1000, 1000], '');
  await make('CountBetweenMarkers', [1, 2, -134217728, 100], '');
  await make('Scope', [[1, 2], 1, 1000000000, 1, 1000], '');
  browser = await launchBrowser();
  page = await browser.context.newPage();
});

after(async () => {
  await browser?.close();
  await server.stop();
});

// Boxes whose content is wider than they are, and controls cut by a box around them.
function overflows() {
  const wide = (el) => el.scrollWidth > el.clientWidth + 1;
  const out = [];
  const root = document.documentElement;
  if (wide(root)) out.push(`page ${root.scrollWidth} > ${root.clientWidth}`);
  for (const el of document.querySelectorAll('.main, .instrument-head, .card, .card-head, .card-tools, .card-foot, .panel-bar, .table-wrap')) {
    if (el.offsetParent !== null && wide(el)) out.push(`${el.className} ${el.scrollWidth} > ${el.clientWidth}`);
  }
  const main = document.querySelector('.main').getBoundingClientRect();
  for (const el of document.querySelectorAll('.main button, .main select, .main input, .main th')) {
    if (el.offsetParent === null) continue;
    const box = el.getBoundingClientRect();
    const label = `${el.tagName.toLowerCase()} "${(el.textContent || el.getAttribute('aria-label') || '').trim().slice(0, 30)}"`;
    if (el.tagName === 'BUTTON' && wide(el)) out.push(`${label} text cut`);
    if (box.right > main.right + 1 || box.left < main.left - 1) out.push(`${label} outside the main area`);
    const card = el.closest('.card');
    if (card) {
      const c = card.getBoundingClientRect();
      if (box.right > c.right + 1) out.push(`${label} outside its card`);
    }
  }
  return out;
}

for (const [width, height] of [[1024, 700], [1440, 900]]) {
  test(`at ${width}×${height} nothing overflows or is cut`, async () => {
    await page.setViewportSize({ width, height });
    await page.goto(server.url);
    await page.waitForSelector('body[data-ready=true]');
    await page.locator('article.card').nth(3).waitFor();
    // Only cards on screen read and draw: each is brought on screen in turn (one column below 1100 px).
    for (const card of await page.locator('article.card').all()) {
      await card.scrollIntoViewIfNeeded();
      await card.locator('.plot canvas').waitFor();
    }
    await page.locator('.main').evaluate((el) => { el.scrollTop = 0; });
    assert.deepEqual(await page.evaluate(overflows), [], 'measurements');
    await shot(page, `09-measurements-${width}`);
    await page.getByRole('tab', { name: 'Channels' }).click();
    await page.getByRole('columnheader', { name: 'Test signal' }).waitFor();
    assert.deepEqual(await page.evaluate(overflows), [], 'channels');
    await shot(page, `10-channels-${width}`);
    if (width < 1200) {
      assert.equal(await page.evaluate(() => document.body.classList.contains('rail-collapsed')), true,
        'the rail makes room once an instrument is on screen');
    }
  });
}

test('the wheel scrolls the page on past the plots, and zooms a plot it begins on', async () => {
  await page.setViewportSize({ width: 1024, height: 700 });
  await page.getByRole('tab', { name: 'Measurements' }).click();
  const main = page.locator('.main');
  await main.evaluate((el) => { el.scrollTop = 0; });
  const plot = page.locator('article.card').first().locator('.plot .u-over');
  await plot.waitFor();
  const follow = page.locator('article.card').first().getByRole('button', { name: 'Follow live' });
  // The head's first overflow rate changes its height (and so the scroll position): the gestures
  // below are made on a settled page.
  await waitFor(() => page.locator('.instrument-head .overflows').evaluate((el) => el.textContent.includes('/s')),
    { what: 'the overflow rate' });
  // Scrolling begun beside the plots carries on over them.
  const bar = await page.locator('.keys-help').boundingBox();
  await page.mouse.move(bar.x + bar.width - 20, bar.y + bar.height / 2);
  await page.mouse.wheel(0, 40);
  await waitFor(() => main.evaluate((el) => el.scrollTop > 0), { what: 'the page to scroll' });
  const box = await plot.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const before_ = await main.evaluate((el) => el.scrollTop);
  await page.mouse.wheel(0, 40);
  await waitFor(() => main.evaluate((el, at) => el.scrollTop > at, before_), { what: 'the page to scroll on over a plot' });
  assert.equal(await follow.isVisible(), false, 'the plot was not zoomed');
  // A wheel over a plot of a page at rest zooms it.
  // The gesture is over once the smooth scroll it started has sent its last event (that can take
  // longer than the page's grace on a loaded machine) and the grace has passed.
  await page.evaluate(() => {
    window.lastScrollAt = performance.now();
    document.addEventListener('scroll', () => { window.lastScrollAt = performance.now(); }, { capture: true, passive: true });
  });
  await waitFor(() => page.evaluate(() => performance.now() - window.lastScrollAt > 600), { what: 'the scroll gesture to end' });
  const resting = await main.evaluate((el) => el.scrollTop);
  const now = await plot.boundingBox();
  await page.mouse.move(now.x + now.width / 2, now.y + now.height / 2);
  await page.mouse.wheel(0, -40);
  await follow.waitFor();
  assert.equal(await main.evaluate((el) => el.scrollTop), resting, 'the page stood still');
});
