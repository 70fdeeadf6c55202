// The main page's layout rules, preferences and shortcuts, driven in Chromium the way a user
// does: query parameters, stored preferences, window sizes, the splitter and the keyboard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser } from '../harness.mjs';

const site = sharedBrowser({ webgl: false });

const url = (query = '') => site.origin + '/index.html?onb=0' + query;

const panelFacts = (page) => page.evaluate(() => {
  const core = document.querySelector('.tolva-core');
  const shell = document.querySelector('.tolva-shell');
  return {
    shown: core.getBoundingClientRect().width > 0,
    width: Math.round(core.getBoundingClientRect().width),
    left: shell.classList.contains('core-left'),
    portrait: shell.classList.contains('portrait'),
    focus: document.body.classList.contains('focus-mode'),
    off: localStorage.getItem('tolva-core-off'),
  };
});

test('panel visibility follows the window size and the query', async (t) => {
  const cases = [
    { name: 'default window', viewport: { width: 1040, height: 740 }, query: '', shown: true, width: 520 },
    { name: '599 px wide', viewport: { width: 599, height: 900 }, query: '', shown: false },
    { name: 'landscape too narrow for panel and talk', viewport: { width: 990, height: 700 }, query: '', shown: false },
    { name: 'portrait 700 px: panel above', viewport: { width: 700, height: 1000 }, query: '', shown: true, portrait: true },
    { name: 'core=off', viewport: { width: 1400, height: 900 }, query: '&core=off', shown: false },
    { name: 'core=left', viewport: { width: 1400, height: 900 }, query: '&core=left', shown: true, left: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { page, context } = await site.open(url(c.query), { viewport: c.viewport });
      const facts = await panelFacts(page);
      assert.equal(facts.shown, c.shown);
      if (c.width) assert.equal(facts.width, c.width);
      assert.equal(facts.portrait, Boolean(c.portrait));
      assert.equal(facts.left, Boolean(c.left));
      if (c.portrait) {
        const h = await page.evaluate(() => document.querySelector('.tolva-core').getBoundingClientRect().height);
        assert.ok(h <= 0.46 * 1000 + 1, `portrait panel height ${h}`);
      }
      await context.close();
    });
  }
});

test('a panel switched off stays off after a restart and setCorePos brings it back', async () => {
  const { page, context } = await site.open(url(), { viewport: { width: 1400, height: 900 } });
  await page.click('#btnCore');
  assert.equal((await panelFacts(page)).shown, false);
  await page.reload();
  await page.waitForFunction(() => window.__tolvaBooted === true);
  let facts = await panelFacts(page);
  assert.deepEqual([facts.shown, facts.off], [false, '1']);
  await page.evaluate(() => window.setCorePos('left', false));
  facts = await panelFacts(page);
  assert.deepEqual([facts.shown, facts.left, facts.off], [true, true, '1'], 'not persisted when asked not to');
  await page.evaluate(() => window.setCorePos('right', true));
  facts = await panelFacts(page);
  assert.deepEqual([facts.shown, facts.left, facts.off], [true, false, '0']);
  await context.close();
});

test('the splitter keeps the panel between 360 px and half the window, and stores the width', async () => {
  const { page, context } = await site.open(url(), { viewport: { width: 1400, height: 900 } });
  const drag = async (toX) => {
    const box = await page.locator('#split').boundingBox();
    await page.mouse.move(box.x + 3, box.y + 200);
    await page.mouse.down();
    await page.mouse.move(toX, box.y + 200, { steps: 4 });
    await page.mouse.up();
    return (await panelFacts(page)).width;
  };
  assert.equal(await drag(10), 700);
  assert.equal(await drag(1390), 360);
  assert.equal(await drag(1400 - 450), 450);
  assert.equal(await page.evaluate(() => localStorage.getItem('tolva-core-w')), '450');
  await context.close();
});

test('focus mode hides the panel and fades the bar; the panel key leaves it', async () => {
  const { page, context } = await site.open(url(), { viewport: { width: 1400, height: 900 } });
  // Transitions off, so the faded opacity reads at once.
  await page.evaluate(() => document.documentElement.classList.add('wk-audit'));
  await page.click('#btnFocus');
  await page.mouse.move(700, 500);
  let facts = await panelFacts(page);
  assert.deepEqual([facts.shown, facts.focus], [false, true]);
  const opacity = await page.evaluate(() => ['.tolva-wordmark', '#modeSeg', '#btnCore', '#btnOpts', '#btnModel']
    .map((s) => getComputedStyle(document.querySelector(s)).opacity));
  assert.deepEqual(opacity, ['0.45', '1', '1', '1', '0.45']);
  assert.equal(await page.textContent('#btnFocus'), 'Фокус: вкл');
  await page.keyboard.press('Control+KeyJ');
  facts = await panelFacts(page);
  assert.deepEqual([facts.shown, facts.focus], [true, false]);
  assert.equal(await page.textContent('#btnFocus'), 'Фокус: выкл');
  await context.close();
});

test('scale keys step, stop at the ends, persist and show the indicator', async () => {
  const { page, context } = await site.open(url());
  const read = () => page.evaluate(() => ({
    zoom: document.documentElement.style.getPropertyValue('--tv-zoom'),
    fs: document.documentElement.style.getPropertyValue('--tv-fs'),
    label: document.getElementById('scaleInd').textContent,
    shown: document.getElementById('scaleInd').getBoundingClientRect().width > 0,
    stored: [localStorage.getItem('tolva-ui'), localStorage.getItem('tolva-fs')],
    body: getComputedStyle(document.body).fontSize,
  }));
  for (let i = 0; i < 8; i++) await page.keyboard.press('Control+Equal');
  let s = await read();
  assert.deepEqual([s.zoom, s.label, s.stored[0]], ['1.5', 'масштаб 150 %', '1.5']);
  await page.keyboard.press('Control+Shift+Equal');
  s = await read();
  assert.deepEqual([s.fs, s.label, s.body], ['1.1', 'масштаб 150 % · текст 110 %', '14.3px']);
  await page.keyboard.press('Control+Digit0');
  await page.keyboard.press('Control+Shift+Digit0');
  s = await read();
  assert.deepEqual([s.zoom, s.fs, s.label, s.shown, s.stored], ['1', '1', '', false, ['1', '1']]);
  await page.keyboard.press('Control+Minus');
  await page.reload();
  await page.waitForFunction(() => window.__tolvaBooted === true);
  s = await read();
  assert.deepEqual([s.zoom, s.label], ['0.9', 'масштаб 90 %']);
  await context.close();
});

test('inside the program the interface scale goes to the web view zoom', async () => {
  const { page, context } = await site.open(url(), { bridge: true });
  await page.keyboard.press('Control+Equal');
  const facts = await page.evaluate(() => ({
    zoom: document.documentElement.style.getPropertyValue('--tv-zoom'),
    calls: window.__stubBridge.callsOf('tolva_set_zoom').map((c) => c.args.zoom),
  }));
  assert.equal(facts.zoom, '1');
  assert.deepEqual(facts.calls, [1, 1.1]);
  await context.close();
});

test('preferences and query decide theme, context placement, mode and dialogs at start-up', async (t) => {
  const cases = [
    { name: 'defaults', query: '', storage: {}, expect: { theme: 'dark', ctx: 'bottom', mode: 'act', dialogs: [] } },
    { name: 'stored', query: '', storage: { 'tolva-theme': 'light', 'tolva-ctx-place': 'input', 'ul.mode': 'plan', 'ul.viewMode': 'pro' },
      expect: { theme: 'light', ctx: 'input', mode: 'plan', dialogs: [], pro: true } },
    { name: 'query over storage', query: '&theme=dark&ctx=input&st=1', storage: { 'tolva-theme': 'light', 'tolva-ctx-place': 'bottom' },
      expect: { theme: 'dark', ctx: 'input', mode: 'act', dialogs: ['settings'] } },
    { name: 'section', query: '&sec=mailSettingsBox', storage: {}, expect: { theme: 'dark', ctx: 'bottom', mode: 'act', dialogs: ['settings'], section: 'mailSettingsBox' } },
    { name: 'bad stored values', query: '', storage: { 'tolva-theme': 'x', 'ul.mode': 'rm', 'tolva-ctx-place': 'top' },
      expect: { theme: 'dark', ctx: 'bottom', mode: 'act', dialogs: [] } },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { page, context } = await site.open(url(c.query), { storage: c.storage });
      const facts = await page.evaluate(() => ({
        theme: document.documentElement.getAttribute('data-theme'),
        ctx: document.body.classList.contains('ctx-input') ? 'input' : 'bottom',
        ctxVisible: ['ctxFigure', 'ctxMeter'].map((id) => getComputedStyle(document.getElementById(id)).display !== 'none'),
        mode: document.querySelector('#modeSeg [aria-pressed="true"]').dataset.mode,
        dialogs: [...document.querySelectorAll('.el-scrim')].filter((d) => !d.hidden).map((d) => d.dataset.dialog),
        section: document.getElementById('dlgSettings').getAttribute('data-section'),
        pro: document.body.classList.contains('pro-mode'),
        bg: getComputedStyle(document.body).backgroundColor,
      }));
      assert.equal(facts.theme, c.expect.theme);
      assert.equal(facts.bg, c.expect.theme === 'light' ? 'rgb(245, 245, 248)' : 'rgb(19, 19, 28)');
      assert.equal(facts.ctx, c.expect.ctx);
      assert.deepEqual(facts.ctxVisible, c.expect.ctx === 'input' ? [true, false] : [false, true]);
      assert.equal(facts.mode, c.expect.mode);
      assert.deepEqual(facts.dialogs, c.expect.dialogs);
      assert.equal(facts.section, c.expect.section ?? null);
      assert.equal(facts.pro, Boolean(c.expect.pro));
      await context.close();
    });
  }
});

test('the first-run dialog opens until done and Escape skips it for good', async (t) => {
  const cases = [
    { name: 'fresh profile', query: '', storage: {}, open: true },
    { name: 'onb=1 over done', query: '?onb=1', storage: { 'ul.onboarded': '1' }, open: true },
    { name: 'onb=0 over fresh', query: '?onb=0', storage: {}, open: false },
    { name: 'already done', query: '', storage: { 'ul.onboarded': '1' }, open: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { page, context } = await site.open(site.origin + '/index.html' + c.query, { storage: c.storage });
      assert.equal(await page.isVisible('#dlgOnboarding'), c.open);
      await context.close();
    });
  }
  const { page, context } = await site.open(site.origin + '/index.html');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#dlgOnboarding'), false);
  assert.equal(await page.evaluate(() => localStorage.getItem('ul.onboarded')), '1');
  await page.reload();
  await page.waitForFunction(() => window.__tolvaBooted === true);
  assert.equal(await page.isVisible('#dlgOnboarding'), false);
  await context.close();
});

test('Escape closes the popup, then the first open dialog in the fixed order', async () => {
  const { page, context } = await site.open(url('&st=1'));
  await page.evaluate(() => {
    for (const id of ['dlgDocs', 'dlgSummon', 'dlgOnboarding']) document.getElementById(id).hidden = false;
  });
  await page.keyboard.press('Control+KeyK');
  assert.equal(await page.getAttribute('.tolva-pop', 'data-pop'), 'topics');
  assert.equal(await page.textContent('.tolva-pop .tolva-topic-row .grow'), 'Основная');
  const open = () => page.evaluate(() => [...document.querySelectorAll('.el-scrim')].filter((d) => !d.hidden).map((d) => d.dataset.dialog));
  const order = [];
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press('Escape');
    if (i === 0) assert.equal(await page.locator('.tolva-pop').count(), 0);
    order.push(await open());
  }
  assert.deepEqual(order, [
    ['settings', 'onboarding', 'summon'],
    ['settings', 'onboarding'],
    ['settings'],
    [],
  ]);
  await context.close();
});

test('Tab and Shift+Tab go round the open dialog and never reach the page behind it', async () => {
  const { page, context } = await site.open(url());
  const mode = () => page.evaluate(() => document.querySelector('#modeSeg [aria-pressed="true"]').dataset.mode);
  const modeBefore = await mode();
  const focused = () => page.evaluate(() => {
    const el = document.activeElement;
    return { inside: Boolean(el && el.closest('.el-scrim:not([hidden])')), id: el && el.id, text: el && el.textContent.trim() };
  });
  // Opened from the composer, the dialog takes the keys: typing and Enter stay out of the composer.
  await page.focus('#composer');
  await page.keyboard.press('Control+Comma');
  assert.equal((await focused()).inside, true);
  await page.keyboard.type('abc');
  assert.equal(await page.inputValue('#composer'), '');
  await page.keyboard.press('Enter');
  assert.equal(await page.locator('#flow .tolva-msg.me').count(), 0);
  await page.keyboard.press('Shift+Tab');
  assert.equal((await focused()).inside, true);
  // Closed, it gives the keys back to the composer, which takes the typing again.
  await page.keyboard.press('Escape');
  assert.equal((await focused()).id, 'composer');
  await page.keyboard.type('abc');
  assert.equal(await page.inputValue('#composer'), 'abc');

  await page.evaluate(() => window.__tolvaPage.dialogs.open('summon'));
  await page.waitForFunction(() => document.activeElement.id === 'summonName');
  const seen = [];
  for (let i = 0; i < 16; i++) {
    await page.keyboard.press('Tab');
    seen.push(await focused());
  }
  assert.ok(seen.every((f) => f.inside), JSON.stringify(seen));
  assert.ok(seen.some((f) => f.id === 'btnSummon') && seen.some((f) => f.text === '×'), 'the round passes every button');
  const back = [];
  for (let i = 0; i < 16; i++) {
    await page.keyboard.press('Shift+Tab');
    back.push(await focused());
  }
  assert.ok(back.every((f) => f.inside), JSON.stringify(back));
  // Shift+Tab as the program's window reports it: the key "Unidentified", the code Tab.
  await page.evaluate(() => document.querySelector('#dlgSummon [data-close]').focus());
  await page.evaluate(() => document.activeElement.dispatchEvent(new KeyboardEvent('keydown',
    { key: 'Unidentified', code: 'Tab', shiftKey: true, bubbles: true, cancelable: true })));
  assert.equal((await focused()).id, 'btnSummon');
  // The work mode behind the dialog never changed.
  assert.equal(await mode(), modeBefore);
  await context.close();
});

test('keys change the mode, open settings, start a topic and answer the newest ask card', async () => {
  const { page, context } = await site.open(url(), { bridge: { tolva_create_topic: { topics: [] } } });
  const mode = () => page.evaluate(() => document.querySelector('#modeSeg [aria-pressed="true"]').dataset.mode);
  const modes = [];
  for (let i = 0; i < 3; i++) {
    await page.keyboard.press('Shift+Tab');
    modes.push(await mode());
  }
  assert.deepEqual(modes, ['chat', 'plan', 'act']);
  const sent = await page.evaluate(() => window.__stubBridge.callsOf('tolva_set_mode').map((c) => c.args.mode));
  assert.deepEqual(sent, ['chat', 'plan', 'act']);
  assert.equal(await page.evaluate(() => localStorage.getItem('ul.mode')), 'act');

  await page.click('#modeSeg [data-mode="plan"]');
  assert.equal(await mode(), 'plan');

  await page.keyboard.press('Control+Comma');
  assert.equal(await page.isVisible('#dlgSettings'), true);
  // In a dialog Shift+Tab goes back through its fields; the mode behind it stays.
  await page.evaluate(() => window.__tolvaPage.openSettingsSection('mailSettingsBox'));
  await page.focus('#mailDisplayName');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'mailEmail');
  assert.equal(await mode(), 'plan');
  assert.equal(await page.evaluate(() => window.__stubBridge.callsOf('tolva_set_mode').length), 4);
  await page.keyboard.press('Escape');

  await page.keyboard.press('Control+KeyN');
  await page.waitForFunction(() => window.__stubBridge.callsOf('tolva_create_topic').length === 1);
  assert.deepEqual(await page.evaluate(() => window.__stubBridge.callsOf('tolva_create_topic')[0].args), { title: null });
  await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Viru · чистая тема открыта — говорите или печатайте');

  await page.evaluate(() => {
    for (const n of [1, 2]) {
      const card = document.createElement('div');
      card.className = 'tolva-ask';
      card.dataset.open = '1';
      for (const answer of ['yes', 'no']) {
        const b = document.createElement('button');
        b.dataset.answer = answer;
        b.addEventListener('click', () => { window.__answers = (window.__answers || []).concat(n + answer); });
        card.appendChild(b);
      }
      document.getElementById('flow').appendChild(card);
    }
  });
  // A new topic focuses the composer; the answer keys work outside it.
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('KeyY');
  // The Russian-layout "no": the key the N key types there.
  await page.evaluate(() => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'т', code: 'KeyN', bubbles: true })));
  // A held key's repeats answer nothing more.
  await page.evaluate(() => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'y', code: 'KeyY', repeat: true, bubbles: true })));
  await page.focus('#composer');
  await page.keyboard.type('yn');
  assert.deepEqual(await page.evaluate(() => window.__answers), ['2yes', '2no']);
  assert.equal(await page.inputValue('#composer'), 'yn');
  await context.close();
});

test('a menu opened from the keyboard takes the keys: the current choice has the focus, Enter picks, and the focus comes back', async () => {
  const { page, context } = await site.open(url(), { bridge: {} });
  const focused = () => page.evaluate(() => {
    const el = document.activeElement;
    return (el.closest('.tolva-pop') ? 'menu: ' : '') + (el.id || el.textContent.trim());
  });
  // The model menu, from its button: the current model first, the other one a Tab away.
  await page.focus('#btnModel');
  await page.keyboard.press('Enter');
  assert.equal(await page.getAttribute('.tolva-pop', 'data-pop'), 'model');
  assert.equal(await focused(), 'menu: qwen4-35b-a3b');
  await page.keyboard.press('Tab');
  assert.equal(await focused(), 'menu: deepseek-v4.1-flash');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => window.__stubBridge.callsOf('tolva_set_engine').length === 1);
  assert.deepEqual(await page.evaluate(() => window.__stubBridge.callsOf('tolva_set_engine')[0].args), { engine: 'kavra', model: 'deepseek-v4.1-flash' });
  assert.equal(await page.locator('.tolva-pop').count(), 0);
  assert.equal(await focused(), 'btnModel');
  // The options menu, from the slash menu in the composer: Escape closes it back to where the keys were.
  await page.focus('#composer');
  await page.keyboard.type('/опции');
  await page.keyboard.press('Enter');
  assert.equal(await page.getAttribute('.tolva-pop', 'data-pop'), 'options');
  assert.match(await focused(), /^menu: /);
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('.tolva-pop').count(), 0);
  assert.equal(await focused(), 'composer');
  // A menu closed by a click elsewhere leaves the focus where the click put it.
  await page.click('#btnTopic');
  assert.equal(await focused(), 'menu: ');
  await page.click('#modeSeg [data-mode="act"]');
  assert.equal(await page.locator('.tolva-pop').count(), 0);
  assert.equal(await focused(), 'Действие');
  await context.close();
});

test('a dialog asked to open while it is open stays as the user left it; a section asked for is still shown', async () => {
  const { page, context } = await site.open(url(), { bridge: {} });
  const tab = () => page.evaluate(() => document.querySelector('#dlgSettings [role="tab"][aria-selected="true"]').dataset.tab);
  await page.keyboard.press('Control+Comma');
  await page.click('#dlgSettings [data-tab="comms"]');
  await page.fill('#mailEmail', 'ivan@example.ru');
  await page.keyboard.press('Control+Comma');
  assert.equal(await tab(), 'comms');
  assert.equal(await page.inputValue('#mailEmail'), 'ivan@example.ru');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'mailEmail');
  await page.evaluate(() => window.__tolvaPage.openSettingsSection('voice'));
  assert.equal(await tab(), 'voice');
  await page.keyboard.press('Escape');
  // The summon form a user is filling is not reset to the first role by a second open.
  await page.evaluate(() => window.__tolvaPage.dialogs.open('summon'));
  await page.click('#dlgSummon [data-role="2"]');
  await page.fill('#summonName', 'Майя');
  await page.evaluate(() => window.__tolvaPage.conversation.runAction({ type: 'summon' }));
  assert.equal(await page.inputValue('#summonRole'), 'аналитик документов');
  assert.equal(await page.inputValue('#summonName'), 'Майя');
  await context.close();
});

test('in a small window the document viewer keeps its path field wide enough to read and its buttons inside the card', async () => {
  const { page, context } = await site.open(url(), { viewport: { width: 420, height: 560 } });
  await page.evaluate(() => window.__tolvaPage.dialogs.open('docs'));
  await page.fill('#docPath', '~/Downloads/отчёт за квартал.xlsx');
  const facts = await page.evaluate(() => {
    const card = document.querySelector('#dlgDocs .el-dlg').getBoundingClientRect();
    const field = document.getElementById('docPath').getBoundingClientRect();
    const buttons = ['btnDocOpen', 'btnScanDownloads', 'btnScanDocuments'].map((id) => document.getElementById(id).getBoundingClientRect());
    return { field: Math.round(field.width), inside: buttons.every((b) => b.left >= card.left && b.right <= card.right) };
  });
  assert.ok(facts.field >= 200, JSON.stringify(facts));
  assert.equal(facts.inside, true);
  await context.close();
});

test('a settings section opened in a narrow window shows its title below the tabs, also when they take two lines', async () => {
  const { page, context } = await site.open(url(), { viewport: { width: 420, height: 560 } });
  for (const id of ['mailSettingsBox', 'telegramSettingsBox', 'quotaSettingsBox']) {
    await page.evaluate((section) => window.__tolvaPage.openSettingsSection(section), id);
    await page.waitForTimeout(60);
    const facts = await page.evaluate((section) => {
      const tabs = document.querySelector('#dlgSettings .kas-tabs').getBoundingClientRect();
      const title = document.querySelector('#' + section + ' .kas-box-title').getBoundingClientRect();
      return { tabsBottom: Math.round(tabs.bottom), titleTop: Math.round(title.top), lines: Math.round(tabs.height) };
    }, id);
    assert.ok(facts.titleTop >= facts.tabsBottom, id + ' ' + JSON.stringify(facts));
  }
  await context.close();
});

test('the voice tab follows a voice change made while it is open, as by a command in an answer', async () => {
  const { page, context } = await site.open(url(), { bridge: {}, storage: { 'ul.tts': '1', 'ul.brief': '0' } });
  await page.evaluate(() => window.__tolvaPage.openSettingsSection('voice'));
  const pressed = () => page.evaluate(() => document.querySelector('#dlgSettings [data-voice-mode][aria-pressed="true"]').dataset.voiceMode);
  assert.equal(await pressed(), 'full');
  await page.evaluate(() => window.__tolvaPage.conversation.runAction({ type: 'voiceMode', value: 'silent' }));
  assert.equal(await pressed(), 'silent');
  await page.evaluate(() => window.__tolvaPage.conversation.runAction({ type: 'stt', value: 'openai' }));
  assert.equal(await page.evaluate(() => document.querySelector('#dlgSettings [data-stt][aria-pressed="true"]').dataset.stt), 'openai');
  await context.close();
});

test('the brief switch of the voice tab: off leaves silent speech silent, on turns speech on', async () => {
  const { page, context } = await site.open(url(), { bridge: {}, storage: { 'ul.tts': '0', 'ul.brief': '1' } });
  await page.evaluate(() => window.__tolvaPage.openSettingsSection('voice'));
  const facts = () => page.evaluate(() => ({
    mode: document.querySelector('#dlgSettings [data-voice-mode][aria-pressed="true"]').dataset.voiceMode,
    brief: document.querySelector('#dlgSettings [data-brief][aria-pressed="true"]').dataset.brief,
    stored: [localStorage.getItem('ul.tts'), localStorage.getItem('ul.brief')],
    sent: window.__stubBridge.callsOf('tolva_set_brief').at(-1)?.args,
  }));
  await page.click('#dlgSettings [data-brief="off"]');
  assert.deepEqual(await facts(), { mode: 'silent', brief: 'off', stored: ['0', '0'], sent: { on: false, tts: false } });
  await page.click('#dlgSettings [data-brief="on"]');
  assert.deepEqual(await facts(), { mode: 'brief', brief: 'on', stored: ['1', '1'], sent: { on: true, tts: true } });
  await page.click('#dlgSettings [data-brief="off"]');
  assert.deepEqual(await facts(), { mode: 'full', brief: 'off', stored: ['1', '0'], sent: { on: false, tts: true } });
  await context.close();
});
