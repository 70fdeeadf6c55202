// Keyboard shortcuts and the status-bar clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { shortcutAction, nextMode, isField, makeDictationTap } from '../../../shell/ui/src/shortcuts.js';
import { clockParts } from '../../../shell/ui/src/clock.js';

const key = (k, code, mods = {}) => ({ key: k, code, ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...mods });

test('page-wide keys map to their actions in both keyboard layouts', () => {
  const cases = [
    [key('Tab', 'Tab', { shiftKey: true }), {}, 'mode-next'],
    [key('Tab', 'Tab'), {}, null],
    [key('=', 'Equal', { metaKey: true }), {}, 'ui-up'],
    [key('-', 'Minus', { ctrlKey: true }), {}, 'ui-down'],
    [key('0', 'Digit0', { ctrlKey: true }), {}, 'ui-reset'],
    [key('+', 'Equal', { ctrlKey: true, shiftKey: true }), {}, 'text-up'],
    [key('_', 'Minus', { metaKey: true, shiftKey: true }), {}, 'text-down'],
    [key(')', 'Digit0', { ctrlKey: true, shiftKey: true }), {}, 'text-reset'],
    [key('-', 'NumpadSubtract', { ctrlKey: true }), {}, 'ui-down'],
    [key('j', 'KeyJ', { metaKey: true }), {}, 'panel-toggle'],
    [key('о', 'KeyJ', { ctrlKey: true }), {}, 'panel-toggle'],
    [key('л', 'KeyK', { ctrlKey: true }), {}, 'topics'],
    [key('т', 'KeyN', { metaKey: true }), {}, 'new-topic'],
    [key('б', 'Comma', { ctrlKey: true }), {}, 'settings'],
    [key('j', 'KeyJ', { ctrlKey: true, altKey: true }), {}, null],
    [key('Escape', 'Escape'), { inField: true }, 'escape'],
    [key('y', 'KeyY'), {}, 'ask-yes'],
    [key('Н', 'KeyY', { shiftKey: false }), {}, 'ask-yes'],
    [key('n', 'KeyN'), {}, 'ask-no'],
    [key('т', 'KeyN'), {}, 'ask-no'],
    [key('y', 'KeyY'), { inField: true }, null],
    // A dialog over the conversation hides its cards: the letters are ordinary keys there.
    [key('y', 'KeyY'), { underDialog: true }, null],
    [key('т', 'KeyN'), { underDialog: true }, null],
    [key('Escape', 'Escape'), { underDialog: true }, 'escape'],
    [key('Tab', 'Tab', { shiftKey: true }), { underDialog: true, inField: true }, null],
    [key('Tab', 'Tab', { shiftKey: true }), { inField: true }, 'mode-next'],
    // The window's web view names the key of Shift+Tab "Unidentified"; its code is still Tab.
    [key('Unidentified', 'Tab', { shiftKey: true }), {}, 'mode-next'],
    [key('Unidentified', 'Tab', { shiftKey: true }), { underDialog: true }, null],
    [key('Y', 'KeyY', { shiftKey: true }), {}, null],
    [key('y', 'KeyY', { repeat: true }), {}, null],
    [key('n', 'KeyN', { repeat: true }), {}, null],
    [key('a', 'KeyA'), {}, null],
  ];
  for (const [ev, context, action] of cases) {
    assert.equal(shortcutAction(ev, context), action, `${ev.key}/${ev.code} ${JSON.stringify(context)}`);
  }
});

test('work modes cycle chat → plan → act → chat', () => {
  assert.deepEqual(['chat', 'plan', 'act'].map(nextMode), ['plan', 'act', 'chat']);
  assert.equal(nextMode('unknown'), 'chat');
});

test('text fields are told apart from buttons and boxes', () => {
  const el = (tagName, type, extra = {}) => ({ tagName, getAttribute: (n) => (n === 'type' ? type : null), ...extra });
  const cases = [
    [el('TEXTAREA'), true], [el('INPUT', null), true], [el('INPUT', 'password'), true], [el('INPUT', 'checkbox'), false],
    [el('BUTTON'), false], [el('DIV', null, { isContentEditable: true }), true], [null, false],
  ];
  for (const [node, field] of cases) assert.equal(isField(node), field, JSON.stringify(node));
});

test('right ⌘ or Ctrl counts as a dictation tap only alone and under 1500 ms', () => {
  const cases = [
    { name: 'quick right ctrl', events: [['down', 'ControlRight', 0], ['up', 'ControlRight', 200]], taps: 1 },
    { name: 'quick right meta', events: [['down', 'MetaRight', 0], ['up', 'MetaRight', 1499]], taps: 1 },
    { name: 'held too long', events: [['down', 'ControlRight', 0], ['up', 'ControlRight', 1500]], taps: 0 },
    { name: 'left ctrl', events: [['down', 'ControlLeft', 0], ['up', 'ControlLeft', 100]], taps: 0 },
    { name: 'used as a modifier', events: [['down', 'ControlRight', 0], ['down', 'KeyC', 50], ['up', 'ControlRight', 100]], taps: 0 },
    { name: 'auto-repeat keeps the first press', events: [['down', 'ControlRight', 0], ['repeat', 'ControlRight', 1400], ['up', 'ControlRight', 1600]], taps: 0 },
  ];
  for (const c of cases) {
    const tap = makeDictationTap();
    let taps = 0;
    for (const [kind, code, timeStamp] of c.events) {
      if (kind === 'up') taps += tap.keyup({ code, timeStamp }) ? 1 : 0;
      else tap.keydown({ code, timeStamp, repeat: kind === 'repeat' });
    }
    assert.equal(taps, c.taps, c.name);
  }
});

test('the clock shows Novosibirsk time in Russian', () => {
  const cases = [
    ['2026-12-31T02:05:00Z', '09:05', /31/],
    ['2026-06-30T17:30:00Z', '00:30', /1/],
  ];
  for (const [iso, time, day] of cases) {
    const parts = clockParts(new Date(iso));
    assert.equal(parts.time, time);
    assert.match(parts.date, day);
    assert.match(parts.date, /[а-я]/);
  }
  assert.match(clockParts(new Date('2026-12-31T02:05:00Z')).date, /^чт, 31 дек/);
});
