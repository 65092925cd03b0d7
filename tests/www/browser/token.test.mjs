// The page on a server that asks for an access token: refused without it, and working whole
// once opened from the address with the token, which leaves a cookie scripts cannot read.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { AppServer, freePort, openWatchedPage, requireChromium, shot } from './harness.mjs';

requireChromium();
const token = randomBytes(16).toString('hex');
const server = new AppServer(await freePort(), { token });
const { browser, page, problems } = await openWatchedPage(server);
after(async () => {
  await browser.close();
  await server.stop();
});

test('without the token the page is refused and says why', async () => {
  // The browser asks for the refused page's icon after the page has loaded, refused as well, and
  // logs that refusal later still: the problem list is cleared once that line came.
  const iconRefused = page.waitForEvent('console', {
    predicate: (m) => (m.location().url ?? '').endsWith('/favicon.ico'),
    timeout: 30000,
  });
  const response = await page.goto(server.url);
  assert.equal(response.status(), 401);
  assert.match(await page.textContent('body'), /access token/);
  assert.match((await iconRefused).text(), /401/);
  problems.length = 0;  // the refused page's own console lines
});

test('opened from the address with the token, the page works and keeps it in a cookie', async () => {
  const response = await page.goto(`${server.url}?token=${token}`);
  assert.equal(response.status(), 200);
  await page.waitForSelector('body[data-ready=true]');
  assert.equal(page.url(), server.url, 'the token leaves the address bar');
  // Its own calls carry the cookie: connecting an instrument is a POST to the module endpoint.
  await page.locator('li.instrument', { hasText: '1000c1' }).getByRole('button', { name: 'Connect' }).click();
  await page.getByRole('button', { name: '+ Measurement' }).waitFor();
  assert.deepEqual((await server.rpc('', 'getQuolvarsDict')).map((q) => q.id), ['1000c1']);
  const [cookie] = await browser.context.cookies(server.url);
  assert.equal(cookie.name, `quolvar-token-${server.port}`);
  assert.equal(cookie.httpOnly, true);
  assert.equal(cookie.sameSite, 'Strict');
  assert.equal(await page.evaluate(() => document.cookie), '', 'scripts of the page cannot read it');
  // A later visit without the token in the address works on the cookie alone.
  await page.goto(server.url);
  await page.waitForSelector('body[data-ready=true]');
  await page.locator('li.instrument', { hasText: '1000c1' }).waitFor();
  await shot(page, 'token-01-page');
  assert.deepEqual(problems, []);
});
