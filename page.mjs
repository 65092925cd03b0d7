import { chromium } from '/work/wt/live/build/npm/node_modules/playwright-core/index.mjs';
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync'] });
const page = await browser.newPage();
await page.goto('http://localhost:50933/?token=labtok123');
const result = await page.evaluate(() => new Promise((resolve) => {
  const ws = new WebSocket(`ws://${location.host}/live`);
  const got = [];
  ws.onmessage = async (e) => {
    got.push(JSON.parse(e.data));
    if (got.length === 1) {
      await fetch('/rpc/', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ method: 'createQuolvar', params: { args: ['1002c1'], kwargs: {} } }) });
    } else { resolve(got); ws.close(); }
  };
  ws.onerror = () => resolve(['error']);
  ws.onclose = (e) => resolve(['closed ' + e.code, ...got]);
}));
console.log(JSON.stringify(result));
// A page of another site is refused.
const other = await browser.newPage();
await other.goto('data:text/html,<p>x</p>');
console.log(await other.evaluate(() => new Promise((resolve) => {
  const ws = new WebSocket('ws://localhost:50933/live');
  ws.onopen = () => resolve('opened'); ws.onerror = () => resolve('refused');
})));
await browser.close();
