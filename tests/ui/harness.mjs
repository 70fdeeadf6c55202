// Shared helpers of the browser tests: a loopback static server for the built page folder
// (optionally sending the program's content security policy), Debian's Chromium through
// playwright-core, and pages opened with or without the stub bridge.

import http from 'node:http';
import { readFileSync, existsSync, statSync, mkdirSync } from 'node:fs';
import { randomBytes } from 'node:crypto';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { before, after } from 'node:test';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const STUB_BRIDGE = readFileSync(path.join(here, 'stub-bridge.js'), 'utf8');

export function distDir() {
  const dir = process.env.TOLVA_UI_DIST || path.resolve(here, '..', '..', 'build', 'ui', 'dist');
  if (!existsSync(path.join(dir, 'index.html'))) throw new Error(`built page folder not found: ${dir} (set TOLVA_UI_DIST)`);
  return dir;
}

export function cspManifest(dir = distDir()) {
  return JSON.parse(readFileSync(dir + '.csp.json', 'utf8'));
}

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2', '.png': 'image/png', '.txt': 'text/plain; charset=utf-8',
};

// The policy the program sends with a page: the fixed directives, completed with the page's
// script hashes and a fresh style nonce.
export function pagePolicy(hashes, nonce, origin) {
  return [
    "default-src 'self'",
    "img-src 'self' data:",
    `style-src 'self' 'unsafe-inline' 'nonce-${nonce}'`,
    `script-src 'self' 'unsafe-inline' ${hashes.join(' ')}`,
    "font-src 'self' data:",
    `connect-src 'self' ${origin}`,
    "media-src 'self' blob: data:",
    "object-src 'none'",
    "base-uri 'self'",
    "frame-ancestors 'none'",
  ].join('; ');
}

// Serves the folder on 127.0.0.1; with policy on, pages get the policy header and their nonce
// placeholder replaced. Extra routes: { '/path': (req, res) => … }.
export async function serveDist({ policy = true, routes = {} } = {}) {
  const dir = distDir();
  const manifest = cspManifest(dir);
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (routes[url.pathname]) return routes[url.pathname](req, res);
    const rel = path.normalize(decodeURIComponent(url.pathname)).replace(/^([/\\])+/, '');
    const file = path.join(dir, rel);
    if (!file.startsWith(dir + path.sep) || !existsSync(file) || !statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    let body = readFileSync(file);
    const headers = { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream', 'cache-control': 'no-store' };
    const hashes = manifest.pages['/' + rel];
    if (hashes && policy) {
      const nonce = randomBytes(16).toString('base64');
      body = Buffer.from(body.toString('utf8').split(manifest.styleNoncePlaceholder).join(nonce));
      headers['content-security-policy'] = pagePolicy(hashes, nonce, 'ipc://localhost');
    }
    res.writeHead(200, headers);
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

function chromiumPath() {
  if (process.env.TOLVA_CHROMIUM) return process.env.TOLVA_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      if (existsSync(candidate)) return candidate;
    }
  }
  throw new Error('chromium not found on PATH (set TOLVA_CHROMIUM)');
}

// extra: more switches (the speech tests give the page a fake microphone and audio without a gesture).
export async function launchBrowser({ webgl = true, extra = [] } = {}) {
  const args = ['--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', ...extra];
  if (webgl) args.push('--enable-unsafe-swiftshader', '--use-angle=swiftshader');
  else args.push('--disable-gpu');
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args, timeout: 30000 });
}

// Opens a page; bridge: false (plain browser), or an object of scripted answers for the stub.
export async function openPage(browser, url, { bridge = false, viewport = { width: 1040, height: 740 }, storage = null,
  init = null, reducedMotion = 'no-preference', booted = true } = {}) {
  const context = await browser.newContext({ viewport, reducedMotion });
  const page = await context.newPage();
  const problems = { errors: [], violations: [], console: [] };
  page.on('pageerror', (e) => problems.errors.push(String(e.message || e)));
  page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') problems.console.push(m.text()); });
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
  });
  if (storage) {
    await page.addInitScript((entries) => {
      if (sessionStorage.getItem('__seeded')) return;
      sessionStorage.setItem('__seeded', '1');
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, storage);
  }
  if (init) await page.addInitScript(init);
  if (bridge) {
    await page.addInitScript((answers) => { window.__stubBridgeAnswers = answers; }, bridge === true ? {} : bridge);
    await page.addInitScript(STUB_BRIDGE);
  }
  await page.goto(url, { waitUntil: 'load' });
  // The main page marks its boot; other pages are ready at load.
  if (booted && new URL(url).pathname.endsWith('/index.html')) await page.waitForFunction(() => window.__tolvaBooted === true);
  return { page, context, problems };
}

// One server and one browser for a whole test file, started before its first test and stopped
// after its last: `site.origin` and `site.open(url, options)` (openPage on the shared browser).
export function sharedBrowser({ webgl = true, serve = {}, extra = [] } = {}) {
  let server;
  let browser;
  before(async () => {
    server = await serveDist(serve);
    browser = await launchBrowser({ webgl, extra });
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  return {
    get origin() { return server.origin; },
    open: (url, options) => openPage(browser, url, options),
  };
}

export function screenshotPath(name) {
  const dir = process.env.TOLVA_UI_SCREENS;
  if (!dir) return null;
  mkdirSync(dir, { recursive: true });
  return path.join(dir, name);
}
