// Browser tests: the real QuolvarApp in mocking mode on a free port, driven through headless
// Debian Chromium by playwright-core. Exits with 77 (skipped) when Chromium is not installed.
import { createRequire } from 'node:module';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export const CHROMIUM = '/usr/bin/chromium';
export const SHOTS = process.env.QV_SHOTS ?? join(tmpdir(), 'quolvar-screenshots');

export function requireChromium() {
  if (!existsSync(CHROMIUM)) {
    console.log(`skipped: ${CHROMIUM} is not installed`);
    process.exit(77);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function waitFor(check, { timeoutMs = 10000, intervalMs = 50, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch { /* not yet */ }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, intervalMs));
  }
}

// A server process; start() polls the alive probe with a deadline.
export class AppServer {
  // token: the access token the server asks for (none by default); the harness's own calls carry it.
  // app: the program; QV_APP when not given.
  constructor(port, { token, app = process.env.QV_APP } = {}) {
    this.port = port;
    this.app = app;
    this.url = `http://127.0.0.1:${port}/`;
    this.token = token;
    this.child = null;
    this.output = '';
  }

  headers(more = {}) {
    return this.token ? { ...more, Authorization: `Bearer ${this.token}` } : more;
  }

  async start() {
    if (!this.app) throw new Error('QV_APP names the QuolvarApp to test');
    const app = resolve(this.app); // the server runs in a folder of its own
    this.home = mkdtempSync(join(tmpdir(), 'qv-home-'));
    const token = this.token ? ['--token', this.token] : [];
    this.child = spawn(app, ['--mock', '-p', String(this.port), ...token, 'server'],
      { env: { ...process.env, HOME: this.home }, cwd: this.home, stdio: ['ignore', 'pipe', 'pipe'] });
    this.child.stdout.on('data', (d) => { this.output += d; });
    this.child.stderr.on('data', (d) => { this.output += d; });
    const exited = new Promise((resolve) => this.child.once('exit', resolve));
    await waitFor(async () => (await fetch(this.url, { method: 'PUT' })).ok, { what: 'the server to answer', timeoutMs: 15000 });
    this.exited = exited;
  }

  async rpc(target, method, args = [], kwargs = {}) {
    const response = await fetch(`${this.url}rpc/${target}`, { method: 'POST', headers: this.headers({ 'Content-Type': 'application/json' }),
      body: JSON.stringify({ method, params: { args, kwargs } }) });
    const text = await response.text();
    if (!response.ok) throw new Error(text);
    return JSON.parse(text);
  }

  // The stop request, then the process end.
  async stop() {
    if (!this.child || this.child.exitCode !== null) return;
    try {
      await fetch(this.url, { method: 'DELETE', headers: this.headers() });
    } catch { /* already going */ }
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(timer);
    rmSync(this.home, { recursive: true, force: true });
  }
}

export async function launchBrowser() {
  const require = createRequire(join(resolve(process.env.QV_NODE_MODULES ?? '.'), 'x.js'));
  const { chromium } = require('playwright-core');
  const profile = mkdtempSync(join(tmpdir(), 'qv-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1280, height: 800 },
    acceptDownloads: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const close = async () => {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}

export async function shot(page, name) {
  mkdirSync(SHOTS, { recursive: true });
  const path = join(SHOTS, `${name}.png`);
  await page.screenshot({ path });
  return path;
}

// Collects what the page wrote to its console and any uncaught error, to fail on them.
export function watchPage(page) {
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  return problems;
}

// The server started and a page of a new browser, watched for the page's own errors. The
// browser is the caller's to close.
export async function openWatchedPage(server) {
  await server.start();
  const browser = await launchBrowser();
  const page = await browser.context.newPage();
  return { browser, page, problems: watchPage(page) };
}

// The same page opened with instrument 1000c1 connected: where most browser tests begin.
export async function openConnectedPage(server) {
  const { browser, page, problems } = await openWatchedPage(server);
  await page.goto(server.url);
  await page.waitForSelector('body[data-ready=true]');
  await page.locator('li.instrument', { hasText: '1000c1' }).getByRole('button', { name: 'Connect' }).click();
  return { browser, page, problems };
}
