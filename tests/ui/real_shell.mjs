// The real tolva-shell for page tests: the program started by WebKitWebDriver on a fresh data
// folder (the caller provides the display), a plain W3C WebDriver client over HTTP, and a
// loopback stand-in for an OpenAI-compatible model server that streams scripted answers and
// records every request. Everything listens on 127.0.0.1 only and is stopped by close().

import http from 'node:http';
import net from 'node:net';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, mkdirSync, openSync, closeSync, readFileSync, readdirSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

export const OPENAI_TEST_KEY = 'sk-test-real-page';

// The shell binary: TOLVA_SHELL_BIN, else bin/ beside the page build (ui/dist → bin), else the
// default build folder; null when none exists.
export function shellBinary() {
  const candidates = [];
  if (process.env.TOLVA_SHELL_BIN) candidates.push(process.env.TOLVA_SHELL_BIN);
  if (process.env.TOLVA_UI_DIST) candidates.push(path.resolve(process.env.TOLVA_UI_DIST, '..', '..', 'bin', 'tolva-shell'));
  candidates.push(path.resolve(here, '..', '..', 'build', 'bin', 'tolva-shell'));
  return candidates.find((file) => existsSync(file)) || null;
}

export function onPath(name) {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (dir && existsSync(path.join(dir, name))) return path.join(dir, name);
  }
  return null;
}

// Why the real program cannot be driven here, or false.
export function missingPieces() {
  if (!shellBinary()) return 'tolva-shell is not built (looked for TOLVA_SHELL_BIN and <build>/bin/tolva-shell)';
  if (!onPath('WebKitWebDriver')) return 'WebKitWebDriver is not installed (Debian package webkit2gtk-driver)';
  if (!process.env.DISPLAY) return 'no X display (run under xvfb-run -a)';
  return false;
}

export async function freePort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

function sseChunk(model, content) {
  return 'data: ' + JSON.stringify({ model, choices: [{ index: 0, delta: { content } }] }) + '\n\n';
}

// Answers chat completion requests in order from the queued replies: { pieces } streamed as SSE
// deltas, { pieces, release } held open after the pieces until the promise `release` gives the
// rest, or { status, message } as an HTTP error. Without a queued reply it streams "Готово.".
// Transcription requests get the queued transcripts in order (empty text without one).
export async function startFakeModel() {
  const requests = [];
  const script = [];
  const transcripts = [];
  const server = http.createServer((req, res) => {
    const parts = [];
    req.on('data', (c) => parts.push(c));
    req.on('end', async () => {
      const raw = Buffer.concat(parts).toString('utf8');
      let body = null;
      try {
        body = JSON.parse(raw);
      } catch {
        body = null;
      }
      requests.push({ method: req.method, path: req.url, headers: req.headers, raw, body });
      if (req.method === 'POST' && req.url.endsWith('/audio/transcriptions')) {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ text: transcripts.length ? transcripts.shift() : '' }));
        return;
      }
      if (req.method !== 'POST' || !req.url.endsWith('/chat/completions')) {
        res.writeHead(404, { 'content-type': 'application/json' });
        res.end('{"error":{"message":"not here"}}');
        return;
      }
      const reply = script.shift() || { pieces: ['Готово.'] };
      if (reply.status) {
        res.writeHead(reply.status, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ error: { message: reply.message || 'failed' } }));
        return;
      }
      const model = (body && body.model) || 'unknown';
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-store' });
      for (const piece of reply.pieces) res.write(sseChunk(model, piece));
      // A held stream goes on with the pieces its release gives.
      const more = reply.release ? await reply.release : null;
      for (const piece of Array.isArray(more) ? more : []) res.write(sseChunk(model, piece));
      res.end('data: [DONE]\n\n');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    base: `http://127.0.0.1:${port}/v1`,
    requests,
    // Queues answers for the next chat requests, in order.
    answer: (...replies) => script.push(...replies),
    transcribe: (...texts) => transcripts.push(...texts),
    chats: () => requests.filter((r) => r.path.endsWith('/chat/completions')),
    transcriptions: () => requests.filter((r) => r.path.endsWith('/audio/transcriptions')),
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

export class WebDriver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
    this.session = null;
  }

  async call(method, route, body = undefined, timeoutMs = 30000) {
    const reply = await fetch(this.base + route, {
      method, headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body), signal: AbortSignal.timeout(timeoutMs),
    });
    const text = await reply.text();
    const value = text ? JSON.parse(text) : null;
    if (!reply.ok) throw new Error(`${method} ${route}: ${reply.status} ${text.slice(0, 400)}`);
    return value;
  }

  async waitReady(limitMs = 15000) {
    const deadline = Date.now() + limitMs;
    while (Date.now() < deadline) {
      try {
        if ((await this.call('GET', '/status', undefined, 2000)).value.ready) return;
      } catch {
        // not listening yet
      }
      await sleep(100);
    }
    throw new Error('WebKitWebDriver did not come up');
  }

  async start(binary, args) {
    const caps = { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } } };
    this.session = (await this.call('POST', '/session', caps, 60000)).value.sessionId;
  }

  async run(script, ...args) {
    return (await this.call('POST', `/session/${this.session}/execute/sync`, { script, args })).value;
  }

  async runAsync(script, ...args) {
    return (await this.call('POST', `/session/${this.session}/execute/async`, { script, args })).value;
  }

  async screenshot() {
    return Buffer.from((await this.call('GET', `/session/${this.session}/screenshot`)).value, 'base64');
  }

  async end() {
    if (!this.session) return;
    const id = this.session;
    this.session = null;
    await this.call('DELETE', `/session/${id}`);
  }
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` (an async function) until it returns a truthy value; the last value otherwise
// fails with `what`.
export async function waitFor(what, probe, limitMs = 20000) {
  const deadline = Date.now() + limitMs;
  let last;
  for (;;) {
    last = await probe();
    if (last) return last;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
    await sleep(100);
  }
}

// Whether this run's program is still alive: a tolva-shell whose environment carries the run's
// own HOME (it outlives its driver by the moments it takes to seal its memory).
function programAlive(binary, home) {
  const mark = Buffer.from('HOME=' + home + '\0');
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] !== binary) continue;
      if (readFileSync(`/proc/${pid}/environ`).includes(mark)) return true;
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return false;
}

// Starts WebKitWebDriver and through it tolva-shell on a fresh data folder, with the model
// server's address and key in the program's environment, and waits for the page's boot.
// `wrap` may put the driver inside another command (e.g. a network namespace). `scratch` starts
// it again on the folders of an earlier run that was closed with { keep: true } (a restart).
export async function startShell({ modelBase, wrap = null, extraEnv = {}, scratch = null } = {}) {
  const binary = shellBinary();
  if (!scratch) scratch = mkdtempSync(path.join(os.tmpdir(), 'tolva-real-page-'));
  const env = { ...process.env };
  // Nothing of the caller's own set-up reaches the program: no data root, keys, model endpoint,
  // memory or voice switches.
  for (const name of Object.keys(env)) {
    if (/^(TOLVA_|VEMO_)/.test(name) || /_API_KEY$/.test(name) || name === 'YANDEX_FOLDER_ID') delete env[name];
  }
  Object.assign(env, {
    HOME: path.join(scratch, 'home'),
    XDG_DATA_HOME: path.join(scratch, 'data'),
    XDG_CACHE_HOME: path.join(scratch, 'cache'),
    TOLVA_DISABLE_TRAY: '1',
    TOLVA_KEYSTORE: 'dev-file',
    NO_AT_BRIDGE: '1',
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    ASAN_OPTIONS: 'detect_leaks=0',
    ...extraEnv,
  });
  if (modelBase) {
    env.OPENAI_API_KEY = OPENAI_TEST_KEY;
    env.TOLVA_OPENAI_BASE_URL = modelBase;
  }
  for (const dir of ['home', 'data', 'cache']) mkdirSync(path.join(scratch, dir), { recursive: true });
  const port = await freePort();
  const logFile = path.join(scratch, 'driver.log');
  const logFd = openSync(logFile, 'w');
  const command = ['WebKitWebDriver', `--port=${port}`, '--host=127.0.0.1'];
  const argv = wrap ? wrap(command) : command;
  const child = spawn(argv[0], argv.slice(1), { env, cwd: scratch, stdio: ['ignore', logFd, logFd] });
  closeSync(logFd);
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const driver = new WebDriver(port);
  const shell = {
    driver, scratch, binary, dataRoot: path.join(scratch, 'data', 'Tolva'),
    log: () => (existsSync(logFile) ? readFileSync(logFile, 'utf8').slice(-4000) : ''),
    // Ends the program; its folders stay for another start with { keep: true }.
    async close({ keep = false } = {}) {
      try {
        await driver.end();
      } catch {
        // the session may already be gone
      }
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      await exited;
      clearTimeout(timer);
      if (keep) await waitFor('the program to end', () => !programAlive(binary, env.HOME), 20000);
      else rmSync(scratch, { recursive: true, force: true });
    },
  };
  try {
    await driver.waitReady();
    await driver.start(binary, ['--automation']);
    await waitFor('the page to boot', () => driver.run('return window.__tolvaBooted === true;'), 60000);
  } catch (error) {
    const log = shell.log();
    await shell.close();
    throw new Error(error.message + '\n' + log);
  }
  return shell;
}

// What a page test does in the running program: scripts, commands through the page's own
// bridge (failing with the command's error text), and elements found and clicked as a user
// clicks them. `current` gives the running shell, which a test may restart.
export function pageActions(current) {
  const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
  const driver = () => current().driver;
  const run = (script, ...args) => driver().run(script, ...args);
  const invoke = async (cmd, args = {}) => {
    const reply = await driver().runAsync(INVOKE, cmd, args);
    if ('err' in reply) throw new Error(`${cmd}: ${reply.err}`);
    return reply.ok;
  };
  const element = async (css) => {
    const found = await driver().call('POST', `/session/${driver().session}/element`, { using: 'css selector', value: css });
    return found.value[ELEMENT];
  };
  const click = async (css) => {
    await driver().call('POST', `/session/${driver().session}/element/${await element(css)}/click`, {});
  };
  // Reloads the page (after an optional script) and waits for the new document's boot. The
  // reload starts once the script has answered: a script whose own page unloads before its
  // answer is reported by the driver as a missing frame. A probe caught by the unload the same
  // way is only asked again.
  const reload = async (before = '') => {
    await run(before + '; window.__oldDocument = true; setTimeout(() => location.reload(), 0);');
    await waitFor('the page to boot again', async () => {
      try {
        return await run('return window.__tolvaBooted === true && !window.__oldDocument;');
      } catch (error) {
        if (String(error.message).includes('no such frame')) return false;
        throw error;
      }
    });
  };
  return { driver, run, invoke, element, click, reload };
}

// A call through the page's own bridge handler: { ok: answer } or { err: text }.
export const INVOKE = `
const done = arguments[arguments.length - 1];
window.webkit.messageHandlers.tolva.postMessage({ cmd: arguments[0], args: arguments[1] })
  .then((v) => done({ ok: v }), (e) => done({ err: String(e && e.message || e) }));
`;
