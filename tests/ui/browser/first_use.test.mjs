// A new user's first use of the real program: tolva-shell in its own window under Xvfb, driven
// through WebKitWebDriver on a fresh data folder with no provider key, so the memory-only model
// answers. The tests follow one another like that user's session: the model badge before and
// after a turn, two turns (one of several lines) whose work items all settle, the shortcut hints,
// the model menu's footnote, the topics menu's search field, emoji and CJK glyphs, then a
// restart that brings both turns back, and focus mode toggled over a long pasted message. Each
// layout check leaves a screenshot in TOLVA_UI_SCREENS when it is set. Skipped, with the reason, when tolva-shell,
// WebKitWebDriver or a display is missing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { missingPieces, startShell, waitFor, pageActions } from '../real_shell.mjs';
import { screenshotPath } from '../harness.mjs';

const skip = missingPieces();
const ENTER = '\uE007';
const SHIFT = '\uE008';
const CONFIRMED = 'Подтверждена модель оболочки: ';
const MULTI_LINE = 'Список покупок:\nмолоко\nхлеб';

let shell;

before(async () => {
  if (skip) return;
  shell = await startShell({});
});

after(async () => {
  await shell?.close();
});

const { driver, run, invoke, element, click, reload } = pageActions(() => shell);

// Real key presses into the composer; Shift+Enter between lines, Enter at the end sends.
async function type(text, { send = true } = {}) {
  const keys = text.split('\n').join(SHIFT + ENTER + SHIFT) + (send ? ENTER : '');
  await driver().call('POST', `/session/${driver().session}/element/${await element('#composer')}/value`, { text: keys });
}

async function screenshot(name) {
  const file = screenshotPath(name);
  if (file) writeFileSync(file, await driver().screenshot());
}

const FACTS = `return {
  status: document.getElementById('statusText').textContent,
  flow: [...document.querySelectorAll('#flow .tolva-msg')].map((el) => (el.classList.contains('me') ? 'me: ' : 'bot: ') + el.textContent.slice(0, 200)),
  work: [...document.querySelectorAll('#workList .tolva-step')].map((el) => el.className.replace('tolva-step ', '') + ': ' + el.querySelector('.label').textContent),
  badge: [document.getElementById('btnModel').textContent, document.getElementById('btnModel').title],
};`;
const facts = () => run(FACTS);
const flowOf = (n) => waitFor(`${n} messages, the last turn done`, async () => {
  const f = await facts();
  return f.flow.length === n && f.status === 'Вела · готова' ? f : null;
});

// The lines a user bubble shows, from the boxes of its text.
const BUBBLE_LINES = `
const bubble = [...document.querySelectorAll('#flow .tolva-msg.me')].at(arguments[0]);
const range = document.createRange();
range.selectNodeContents(bubble);
return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;`;

test('before any turn the badge names the model that answers, not the configured "echo"', { skip }, async () => {
  // The first-run dialog is not the subject: marked done, then the page boots again.
  await reload(`localStorage.setItem('ul.onboarded', '1')`);
  const shown = await waitFor('the initial state', async () => {
    const f = await facts();
    return f.status === 'Вела · готова' ? f : null;
  });
  assert.deepEqual(shown.badge, ['memory-only', CONFIRMED + 'memory-only']);
  const state = await invoke('tolva_init');
  assert.equal(state.model, 'echo', 'the configured choice keeps its own reading');
  assert.equal(state.keys.answeringModel, 'memory-only');
});

test('two memory-only turns: the user\'s line breaks stay, every work item settles, the badge stays right', { skip }, async () => {
  await type('Привет, меня зовут Анна');
  const first = await flowOf(2);
  assert.equal(first.flow[0], 'me: Привет, меня зовут Анна');
  assert.match(first.flow[1], /^bot: Режим работы строго по локальной памяти/);

  await type(MULTI_LINE);
  const second = await flowOf(4);
  assert.equal(second.flow[2], 'me: ' + MULTI_LINE);
  assert.equal(await run(BUBBLE_LINES, 1), 3, 'three lines, as typed');
  assert.equal(await run(`return document.querySelector('#flow .tolva-msg.me').children.length;`), 0, 'text, no markup');

  // Nothing of either turn is left pending ("…" or "•").
  const open = second.work.filter((w) => !/^(mind )?(ok|bad)\b/.test(w));
  assert.deepEqual(open, []);
  assert.ok(second.work.includes('mind ok: спрашиваю память перед ответом…'), JSON.stringify(second.work));
  assert.equal(second.work.filter((w) => w === 'ok: Модель: memory-only').length, 2);
  assert.deepEqual(second.badge, ['memory-only', CONFIRMED + 'memory-only']);
  await screenshot('first-use-two-turns.png');
});

test('shortcut hints name Ctrl on Linux', { skip }, async () => {
  await type('/', { send: false });
  const hints = await waitFor('the slash menu', async () => {
    const rows = await run(`return [...document.querySelectorAll('#slashSlot .item .meta')].map((el) => el.textContent);`);
    return rows.length ? rows : null;
  });
  assert.deepEqual(hints.filter((h) => h.includes(' · ')),
    ['разговоры по делам · Ctrl+K', 'новая тема · Ctrl+N', 'голос, ядро, тема · Ctrl+,']);
  assert.ok(hints.every((h) => !h.includes('⌘')), JSON.stringify(hints));
  await screenshot('first-use-slash.png');
  await type('\uE003', { send: false }); // Backspace closes the menu

  await click('#btnTopic');
  assert.equal(await run(`return [...document.querySelectorAll('#popSlot .item')].at(-1).textContent;`), 'Новая темаCtrl+N');
});

test('the topics menu opens with its search field focused, and typing filters at once', { skip }, async () => {
  // The menu is open from the test before; reopened so the check stands alone.
  if (!(await run(`return Boolean(document.querySelector('#popSlot [data-pop="topics"]'));`))) await click('#btnTopic');
  assert.equal(await run(`return document.activeElement.placeholder;`), 'Найти тему');
  // Key presses with no element named: they go where the focus is.
  const press = [...'zz'].flatMap((value) => [{ type: 'keyDown', value }, { type: 'keyUp', value }]);
  await driver().call('POST', `/session/${driver().session}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions: press }] });
  assert.equal(await run(`return document.querySelector('#popSlot input').value;`), 'zz');
  assert.equal(await run(`return document.querySelectorAll('#popSlot .tolva-topic-row').length;`), 0);
  await screenshot('first-use-topics.png');
  await click('#btnTopic');
});

test('the model menu\'s footnote wraps inside the menu, clear of its border', { skip }, async () => {
  await click('#btnModel');
  const boxes = await run(`
    const menu = document.querySelector('#popSlot .el-menu');
    const foot = menu.querySelector('.foot');
    const range = document.createRange();
    range.selectNodeContents(foot);
    const m = menu.getBoundingClientRect();
    const text = range.getBoundingClientRect();
    const item = menu.querySelector('.item').getBoundingClientRect();
    return { left: text.left - m.left, right: m.right - text.right, bottom: m.bottom - text.bottom,
             menuRight: m.right, width: innerWidth, itemWidth: item.width, footWidth: foot.getBoundingClientRect().width };`);
  await screenshot('first-use-model-menu.png');
  await click('#btnModel');
  // The text keeps at least the rows' own inset from every edge, and the menu stays as wide as its rows.
  assert.ok(boxes.left >= 8 && boxes.right >= 8 && boxes.bottom >= 6, JSON.stringify(boxes));
  assert.ok(boxes.menuRight <= boxes.width, JSON.stringify(boxes));
  assert.ok(Math.abs(boxes.footWidth - boxes.itemWidth) < 1, JSON.stringify(boxes));
});

// Glyphs drawn in the page's own font stack: a colour emoji has colour of its own where a
// missing glyph's box is drawn in the text colour, and two CJK characters differ where missing
// glyphs are the same empty box.
const GLYPHS = `
const family = getComputedStyle(document.body).fontFamily;
const draw = (text) => {
  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 64;
  const g = canvas.getContext('2d');
  g.font = '40px ' + family;
  g.fillStyle = '#ffffff';
  g.textBaseline = 'top';
  g.fillText(text, 4, 4);
  return g.getImageData(0, 0, 64, 64).data;
};
const coloured = (pixels) => {
  for (let i = 0; i < pixels.length; i += 4) {
    const [r, g, b, a] = pixels.slice(i, i + 4);
    if (a > 128 && Math.max(r, g, b) - Math.min(r, g, b) > 60) return true;
  }
  return false;
};
const same = (a, b) => a.every((v, i) => v === b[i]);
return { emoji: coloured(draw('😀')), cjk: !same(draw('中'), draw('国')) && !same(draw('あ'), draw('한')) };`;

test('emoji and CJK characters show as real glyphs, not empty boxes', { skip }, async () => {
  assert.deepEqual(await run(GLYPHS), { emoji: true, cjk: true });
  // Shown in the composer for the screenshot (the driver types no characters beyond the BMP).
  const fill = (text) => run(`const box = document.getElementById('composer'); box.value = arguments[0];
    box.dispatchEvent(new Event('input'));`, text);
  await fill('Привет 😀 🎉 中文 日本語 한국어');
  await screenshot('first-use-glyphs.png');
  await fill('');
});

test('after a restart both turns come back, with the line breaks and the right model', { skip }, async () => {
  await shell.close({ keep: true });
  shell = await startShell({ scratch: shell.scratch });
  const back = await flowOf(4);
  assert.equal(back.flow[0], 'me: Привет, меня зовут Анна');
  assert.equal(back.flow[2], 'me: ' + MULTI_LINE);
  assert.match(back.flow[3], /^bot: Режим работы строго по локальной памяти/);
  assert.equal(await run(BUBBLE_LINES, 1), 3);
  assert.deepEqual(back.badge, ['memory-only', CONFIRMED + 'memory-only']);
  await screenshot('first-use-restart.png');
});

test('focus mode toggled over a long pasted message keeps the reader\'s place', { skip }, async () => {
  // A paste of about 200 KB, many lines; pasted text arrives in one input event.
  const lines = Array.from({ length: 2500 }, (_, i) => `Строка ${i + 1}: отчёт о расходах, аренда и связь за месяц.`);
  await run(`const box = document.getElementById('composer'); box.value = arguments[0]; box.dispatchEvent(new Event('input'));`, lines.join('\n'));
  await click('#btnSend');
  await flowOf(6);
  assert.equal(await run(`return [...document.querySelectorAll('#flow .tolva-msg.me')].at(-1).textContent.length;`), lines.join('\n').length);

  const place = `
    const flow = document.getElementById('flow');
    const bubble = [...flow.querySelectorAll('.tolva-msg.me')].at(-1).getBoundingClientRect();
    const edge = flow.getBoundingClientRect().top;
    return { atEnd: flow.scrollHeight - flow.scrollTop - flow.clientHeight <= 2, share: (edge - bubble.top) / bubble.height };`;
  // Read at the end: each toggle leaves the flow at its end.
  for (const label of ['Фокус: вкл', 'Фокус: выкл']) {
    await click('#btnFocus');
    assert.equal(await run(`return document.getElementById('btnFocus').textContent;`), label);
    assert.equal((await run(place)).atEnd, true, label);
  }
  // Read in the middle of the long message: the same share of it stays above the view's edge.
  await run(`const flow = document.getElementById('flow'); const bubble = [...flow.querySelectorAll('.tolva-msg.me')].at(-1);
    flow.scrollTop = bubble.offsetTop - flow.offsetTop + bubble.offsetHeight / 3;`);
  const before = await run(place);
  for (const label of ['Фокус: вкл', 'Фокус: выкл']) {
    await click('#btnFocus');
    const now = await run(place);
    assert.ok(Math.abs(now.share - before.share) < 0.01, `${label}: ${JSON.stringify([before, now])}`);
  }
  await screenshot('first-use-focus.png');
});
