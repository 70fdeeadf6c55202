// The main page boots in Chromium under the program's strict policy (script hashes and a style
// nonce, so 'unsafe-inline' no longer applies), publishes what the program's audit relies on,
// and talks to the program only through the bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser, screenshotPath } from '../harness.mjs';

const site = sharedBrowser();

test('boots under the hashed policy with no violation and publishes the audit contract', async () => {
  const { page, context, problems } = await site.open(site.origin + '/index.html?onb=0', { bridge: true });
  await page.evaluate(() => document.fonts.ready);
  const facts = await page.evaluate(() => ({
    booted: window.__tolvaBooted,
    status: document.getElementById('statusText').textContent,
    globals: ['setCorePos', 'TolvaOrb', 'TolvaImgGuard'].map((n) => typeof window[n]),
    orbApi: ['mount', 'mountAll', 'set', 'refresh'].map((n) => typeof window.TolvaOrb[n]),
    guardApi: ['isRemoteImageUrl', 'stripRemoteMarkdownImages', 'scrubElementImages', 'install'].map((n) => typeof window.TolvaImgGuard[n]),
    boxes: ['.tolva-bar', '.tolva-talk', '.tolva-core', '.tolva-statusbar'].map((s) => {
      const r = document.querySelector(s)?.getBoundingClientRect();
      return r ? Math.round(r.width) > 0 && Math.round(r.height) > 0 : false;
    }),
    dialogs: document.querySelectorAll('.el-scrim .el-dlg').length,
    onest: document.fonts.check('300 13px Onest'),
    bodyFont: getComputedStyle(document.body).fontFamily,
    lang: document.documentElement.lang,
    title: document.title,
    overflow: document.documentElement.scrollWidth > document.documentElement.clientWidth + 1,
    violations: window.__violations,
    calls: window.__stubBridge.calls.map((c) => c.cmd),
  }));
  assert.equal(facts.booted, true);
  assert.equal(facts.status.includes('ERR'), false, facts.status);
  assert.deepEqual(facts.globals, ['function', 'object', 'object']);
  assert.deepEqual(facts.orbApi, ['function', 'function', 'function', 'function']);
  assert.deepEqual(facts.guardApi, ['function', 'function', 'function', 'function']);
  assert.deepEqual(facts.boxes, [true, true, true, true]);
  assert.equal(facts.dialogs, 4);
  assert.equal(facts.onest, true);
  assert.match(facts.bodyFont, /^"?Onest/);
  assert.equal(facts.lang, 'ru');
  assert.equal(facts.title, 'Кавра.Radiz');
  assert.equal(facts.overflow, false);
  assert.deepEqual(facts.violations, []);
  assert.deepEqual(problems.errors, []);
  assert.ok(facts.calls.includes('tolva_init'), facts.calls.join(','));
  const shot = screenshotPath('chromium-index.png');
  if (shot) await page.screenshot({ path: shot });
  await context.close();
});

test('the audit class stops every animation and transition', async () => {
  const { page, context } = await site.open(site.origin + '/index.html?onb=0&st=1');
  const durations = await page.evaluate(() => {
    document.documentElement.classList.add('wk-audit');
    const all = [...document.querySelectorAll('*')];
    const long = (text) => text.split(',').some((d) => parseFloat(d) > 0);
    return all.filter((el) => {
      const cs = getComputedStyle(el);
      return long(cs.animationDuration) || long(cs.transitionDuration);
    }).map((el) => el.id || el.className);
  });
  assert.deepEqual(durations, []);
  await context.close();
});

test('a failing start-up statement shows BOOT ERR while the page still counts as booted', async () => {
  const { page, context } = await site.open(site.origin + '/index.html?onb=0', {
    init: () => {
      Object.defineProperty(window, 'localStorage', { get() { throw new Error('storage refused'); } });
      const realGet = Document.prototype.getElementById;
      Document.prototype.getElementById = function (id) {
        if (id === 'modeSeg') return null;
        return realGet.call(this, id);
      };
    },
  });
  const facts = await page.evaluate(() => ({ booted: window.__tolvaBooted, status: document.getElementById('statusText').textContent }));
  assert.equal(facts.booted, true);
  assert.match(facts.status, /^BOOT ERR: /);
  await context.close();
});

test('answers and failures of the initial state go through the bridge', async (t) => {
  const cases = [
    { name: 'refused', answers: { tolva_init: { __error: 'хранилище недоступно' } }, notice: 'Старт: хранилище недоступно' },
    { name: 'answered', answers: { tolva_init: { mode: 'plan' } }, notice: null },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { page, context } = await site.open(site.origin + '/index.html?onb=0', { bridge: c.answers });
      await page.waitForFunction(() => window.__stubBridge.callsOf('tolva_init').length === 1);
      const toasts = await page.evaluate(async () => {
        await new Promise((r) => setTimeout(r, 0));
        return [...document.querySelectorAll('#bannerSlot [data-banner="notice"] .grow')].map((el) => el.textContent);
      });
      assert.deepEqual(toasts, c.notice ? [c.notice] : []);
      await context.close();
    });
  }
});

// The page reloaded while an answer streams (the web view's own menu offers "Reload"): the
// program refuses the start snapshot until that turn has ended. The page asks again, and then
// shows the persona and the whole history in place of the tail it saw of that answer; before,
// it stayed on the defaults ("Viru", no history) until the program was restarted.
test('a start refused while a turn runs is asked again and replaces the streamed tail with the history', async () => {
  const running = 'ходит ответ — повторите через мгновение';
  const history = [{ role: 'me', text: 'Что в отчёте?' }, { role: 'sys', text: 'Выручка выросла.' }];
  const { page, context, problems } = await site.open(site.origin + '/index.html?onb=0', {
    bridge: { tolva_init: { __error: running }, tolva_history: history },
  });
  await page.waitForFunction(() => window.__stubBridge.callsOf('tolva_init').length === 1);
  const notices = () => page.evaluate(() =>
    [...document.querySelectorAll('#bannerSlot [data-banner="notice"] .grow')].map((el) => el.textContent));
  await page.waitForFunction(() => document.querySelector('#bannerSlot [data-banner="notice"]') !== null);
  assert.deepEqual(await notices(), ['Старт: ' + running]);
  // The turn that was running goes on streaming into the reloaded page, proposes a letter and a
  // file change on the way, then ends.
  const draft = { id: 'd-1', to: 'buh@example.com', subject: 'Отчёт', body: 'Во вложении отчёт.' };
  await page.evaluate((d) => {
    window.__stubBridge.emit({ t: 'delta', text: 'Выручка' });
    window.__stubBridge.emit({ t: 'mail_draft', draft: d });
    window.__stubBridge.emit({ t: 'office_pending', action: { id: 'off-1', summary: 'Записать отчёт.docx' } });
    window.__stubBridge.emit({ t: 'delta', text: ' выросла.' });
    window.__stubBridge.emit({ t: 'done' });
  }, draft);
  await page.waitForFunction(() => window.__stubBridge.callsOf('tolva_init').length >= 2, null, { timeout: 5000 });
  await page.evaluate((d) => window.__stubBridge.answer('tolva_init', { name: 'Вела', ready: true, mode: 'plan', pendingDrafts: [d] }), draft);
  await page.waitForFunction(() => window.__stubBridge.callsOf('tolva_history').length === 1, null, { timeout: 5000 });
  await page.waitForFunction(() => document.querySelectorAll('.tolva-msg').length === 2);
  assert.match(await page.evaluate(() => document.getElementById('statusText').textContent), /^Вела · /);
  const flow = await page.evaluate(() => [...document.querySelectorAll('.tolva-msg')].map((el) => el.textContent.trim()));
  assert.deepEqual(flow.filter((t) => !t.startsWith('Сегодня')), ['Что в отчёте?', 'Выручка выросла.']);
  const cards = await page.evaluate(() => [...document.querySelectorAll('#flow .tolva-ask')].map((el) => el.getAttribute('data-record')));
  assert.deepEqual(cards, ['mail:d-1', 'file:off-1'], 'the cards the turn raised stay, each once');
  assert.deepEqual(await notices(), []);
  assert.deepEqual(problems.errors, []);
  await context.close();
});

test('a start refused for another reason is not asked again', async () => {
  const { page, context } = await site.open(site.origin + '/index.html?onb=0', {
    bridge: { tolva_init: { __error: 'хранилище недоступно' } },
  });
  await page.waitForFunction(() => window.__stubBridge.callsOf('tolva_init').length === 1);
  await page.waitForTimeout(2500);
  assert.equal(await page.evaluate(() => window.__stubBridge.callsOf('tolva_init').length), 1);
  await context.close();
});
