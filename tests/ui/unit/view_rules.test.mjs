// Scale, panel, preference and query rules of the main page, as pure functions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { UI_SCALE, TEXT_SCALE, stepScale, parseScale, scaleLabel } from '../../../shell/ui/src/scale.js';
import { panelLayout, clampPanelWidth, parsePanelWidth } from '../../../shell/ui/src/panel.js';
import { readPrefs, parseQuery, shouldOpenOnboarding, initialPanel } from '../../../shell/ui/src/prefs.js';
import { resolveTheme } from '../../../shell/ui/src/theme.js';
import { safeStorage, memoryStorage, windowStorage } from '../../../shell/ui/src/storage.js';

test('scale steps stay on the 0.1 grid and stop at either end', () => {
  let ui = UI_SCALE.min;
  const seen = [ui];
  for (let i = 0; i < 10; i++) seen.push((ui = stepScale(ui, 1, UI_SCALE)));
  assert.deepEqual(seen, [0.8, 0.9, 1, 1.1, 1.2, 1.3, 1.4, 1.5, 1.5, 1.5, 1.5]);
  let text = 1;
  for (let i = 0; i < 5; i++) text = stepScale(text, -1, TEXT_SCALE);
  assert.equal(text, 0.9);
  assert.equal(stepScale(1.3, 1, TEXT_SCALE), 1.3);
});

test('stored scale values outside their range or unreadable fall back to 100 %', () => {
  const cases = [
    ['1.25', UI_SCALE, 1.3], ['0.8', UI_SCALE, 0.8], ['1.6', UI_SCALE, 1], ['0.7', UI_SCALE, 1],
    ['abc', UI_SCALE, 1], ['', UI_SCALE, 1], [null, UI_SCALE, 1], ['Infinity', UI_SCALE, 1],
    ['1.3', TEXT_SCALE, 1.3], ['1.4', TEXT_SCALE, 1], ['0.94', TEXT_SCALE, 0.9],
  ];
  for (const [text, range, expected] of cases) assert.equal(parseScale(text, range), expected, String(text));
});

test('the scale indicator shows only away from 100 %', () => {
  const cases = [
    [1, 1, ''], [1.5, 1, 'масштаб 150 %'], [0.8, 1.1, 'масштаб 80 % · текст 110 %'], [1, 0.9, 'масштаб 100 % · текст 90 %'],
  ];
  for (const [ui, fs, label] of cases) assert.equal(scaleLabel(ui, fs), label);
});

test('the panel hides when switched off, in focus mode, or when the window is narrow', () => {
  const base = { off: false, focus: false, side: 'right', width: 520 };
  const cases = [
    { name: 'default window', state: base, w: 1040, h: 740, hidden: false },
    { name: '599 px wide', state: base, w: 599, h: 900, hidden: true },
    { name: '600 px portrait', state: base, w: 600, h: 900, hidden: false, portrait: true },
    { name: 'landscape narrower than panel + 480', state: base, w: 999, h: 700, hidden: true },
    { name: 'landscape at panel + 480', state: base, w: 1000, h: 700, hidden: false },
    { name: 'narrow panel leaves room', state: { ...base, width: 360 }, w: 840, h: 700, hidden: false },
    { name: 'switched off', state: { ...base, off: true }, w: 1600, h: 900, hidden: true },
    { name: 'focus mode', state: { ...base, focus: true }, w: 1600, h: 900, hidden: true },
  ];
  for (const c of cases) {
    const layout = panelLayout(c.state, c.w, c.h);
    assert.equal(layout.hidden, c.hidden, c.name);
    assert.equal(layout.portrait, Boolean(c.portrait), c.name);
  }
  assert.equal(panelLayout(base, 700, 1000).maxHeight, 460);
  assert.equal(panelLayout({ ...base, side: 'bogus' }, 1600, 900).side, 'right');
});

test('panel width stays between 360 px and half the window', () => {
  const cases = [[100, 1400, 360], [900, 1400, 700], [500, 1400, 500], [520.6, 1400, 521], [600, 700, 360]];
  for (const [width, windowWidth, expected] of cases) assert.equal(clampPanelWidth(width, windowWidth), expected);
  const stored = [['700', 700], ['359', 520], ['-5', 520], ['wide', 520], [null, 520]];
  for (const [text, expected] of stored) assert.equal(parsePanelWidth(text), expected, String(text));
});

test('stored preferences read with their defaults and reject unknown values', () => {
  const store = (entries) => safeStorage(memoryStorage(entries));
  const defaults = readPrefs(store({}));
  assert.deepEqual(defaults, {
    theme: 'dark', ui: 1, fs: 1, ctxPlace: 'bottom', thoughts: true, coreOff: false, corePos: 'right', coreW: 520,
    viewMode: 'standard', mode: 'act', voice: 'marin', tts: true, brief: true, sttMode: 'local', onboarded: false,
    profile: 'manager',
  });
  const set = readPrefs(store({
    'tolva-theme': 'light', 'tolva-ui': '1.2', 'tolva-fs': '1.1', 'tolva-ctx-place': 'input', 'tolva-thoughts': '0',
    'tolva-core-off': '1', 'tolva-core-pos': 'left', 'tolva-core-w': '640', 'ul.viewMode': 'pro', 'ul.mode': 'chat',
    'ul.voice.v2': 'yuri', 'ul.tts': '0', 'ul.brief': '0', 'ul.sttMode': 'openai', 'ul.onboarded': '1', 'ka.profile': 'backoffice',
  }));
  assert.deepEqual(set, {
    theme: 'light', ui: 1.2, fs: 1.1, ctxPlace: 'input', thoughts: false, coreOff: true, corePos: 'left', coreW: 640,
    viewMode: 'pro', mode: 'chat', voice: 'yuri', tts: false, brief: false, sttMode: 'openai', onboarded: true,
    profile: 'backoffice',
  });
  const junk = readPrefs(store({
    'tolva-theme': 'neon', 'ul.mode': 'delete', 'ul.voice.v2': '<img src=x>', 'tolva-core-pos': 'top', 'ul.tts': 'yes', 'ul.onboarded': 'true',
  }));
  assert.deepEqual([junk.theme, junk.mode, junk.voice, junk.corePos, junk.tts, junk.onboarded], ['dark', 'act', 'marin', 'right', true, false]);
});

test('storage that throws reads as empty and ignores writes', () => {
  const hostile = { getItem() { throw new Error('denied'); }, setItem() { throw new Error('quota'); }, removeItem() { throw new Error('x'); } };
  const store = safeStorage(hostile);
  assert.equal(store.get('tolva-ui'), null);
  assert.doesNotThrow(() => store.set('tolva-ui', 1.2));
  assert.doesNotThrow(() => store.remove('tolva-ui'));
  assert.equal(readPrefs(store).ui, 1);
});

test('a window that refuses its local storage gives a store that reads as empty', () => {
  const refusing = Object.defineProperty({}, 'localStorage', { get() { throw new Error('SecurityError'); } });
  const store = windowStorage(refusing);
  assert.equal(store.get('tolva-theme'), null);
  assert.doesNotThrow(() => store.set('tolva-theme', 'light'));
  assert.equal(windowStorage({}).get('tolva-theme'), null);
  const kept = memoryStorage({ 'tolva-theme': 'light' });
  windowStorage({ localStorage: kept }).set('tolva-ui', 1.2);
  assert.equal(windowStorage({ localStorage: kept }).get('tolva-theme'), 'light');
  assert.equal(kept.getItem('tolva-ui'), '1.2');
});

test('query parameters keep only their own values', () => {
  const cases = [
    ['', { theme: null, ctx: null, core: null, onb: null, st: false, sec: null }],
    ['?theme=light&ctx=input&core=off&onb=1&st=1&sec=mailSettingsBox', { theme: 'light', ctx: 'input', core: 'off', onb: '1', st: true, sec: 'mailSettingsBox' }],
    ['?theme=LIGHT&ctx=top&core=middle&onb=2&st=yes&sec=%3Cscript%3E', { theme: null, ctx: null, core: null, onb: null, st: false, sec: null }],
    ['?core=left&onb=0&sec=apiKeysBox', { theme: null, ctx: null, core: 'left', onb: '0', st: false, sec: 'apiKeysBox' }],
  ];
  for (const [search, expected] of cases) assert.deepEqual(parseQuery(search), expected, search);
});

test('first-run dialog, theme and panel at start-up follow query over storage', () => {
  const onboarding = [
    [{ onb: '1' }, { onboarded: true }, true],
    [{ onb: '0' }, { onboarded: false }, false],
    [{ onb: null }, { onboarded: false }, true],
    [{ onb: null }, { onboarded: true }, false],
  ];
  for (const [query, prefs, open] of onboarding) assert.equal(shouldOpenOnboarding(query, prefs), open);

  assert.equal(resolveTheme('light', 'dark'), 'light');
  assert.equal(resolveTheme(null, 'auto'), 'auto');
  assert.equal(resolveTheme('pink', 'sepia'), 'dark');

  const prefs = { coreOff: false, corePos: 'left', coreW: 600 };
  assert.deepEqual(initialPanel({ core: 'off' }, prefs), { off: true, side: 'left', width: 600, focus: false });
  assert.deepEqual(initialPanel({ core: 'right' }, prefs), { off: false, side: 'right', width: 600, focus: false });
  assert.equal(initialPanel({ core: null }, { ...prefs, coreOff: true }).off, true);
});
