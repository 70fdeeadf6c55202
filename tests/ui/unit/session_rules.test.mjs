// Rules of the session picture: the quota's stop and cooling, the banner's priority, the
// memory-only placeholder, the start-up choices of brief and recognition, the model badge, the
// persona-switch failure text, and the model and slash menus.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { quotaState, modelChoices, engineShown, slashOpen, slashEntries, keyHint, squeeze } from '../../../shell/ui/src/catalog.js';
import { pickBanner, composerPlaceholder, statusLine } from '../../../shell/ui/src/status.js';
import { modelBadge, startSttMode, startBrief, switchFailureText } from '../../../shell/ui/src/session.js';

test('the quota stops on the program flag, or at 100 % unless the policy turns the stop off; it cools from 80 %', () => {
  const cases = [
    [{ hardStopped: true, maxPct: 12 }, { stopped: true, cooling: false, pct: 12 }],
    [{ maxPct: 100, policy: { hardStopAt100: true } }, { stopped: true, cooling: false, pct: 100 }],
    [{ maxPct: 130.4, policy: { hard_stop_at_100: true } }, { stopped: true, cooling: false, pct: 130 }],
    [{ maxPct: 100, policy: { hardStopAt100: false }, cooldownActive: true }, { stopped: false, cooling: true, pct: 100 }],
    [{ maxPct: 100, policy: { hard_stop_at_100: false } }, { stopped: false, cooling: false, pct: 100 }],
    // 99.6 rounds to 100: stopped, with the hard stop allowed (also when no policy says so).
    [{ maxPct: 99.6, policy: { hardStopAt100: true } }, { stopped: true, cooling: false, pct: 100 }],
    [{ maxPct: 99.6 }, { stopped: true, cooling: false, pct: 100 }],
    [{ maxPct: 80 }, { stopped: false, cooling: true, pct: 80 }],
    [{ maxPct: 79.4 }, { stopped: false, cooling: false, pct: 79 }],
    [{ maxPct: -3 }, { stopped: false, cooling: false, pct: 0 }],
    [{ maxPct: 'много' }, { stopped: false, cooling: false, pct: 0 }],
    [null, { stopped: false, cooling: false, pct: 0 }],
  ];
  for (const [snapshot, want] of cases) assert.deepEqual(quotaState(snapshot), want, JSON.stringify(snapshot));
});

test('one banner at a time, by priority', () => {
  const none = { stopped: false, cooling: false, pct: 0 };
  const cooling = { stopped: false, cooling: true, pct: 86 };
  const stopped = { stopped: true, cooling: false, pct: 100 };
  const notice = { text: 'Почта сохранена', tone: 'ok' };
  const cases = [
    [{ quota: stopped, offline: true, notice }, 'quota', 'Квота месяца исчерпана, нет сети · работаю в режиме «Только память»'],
    [{ quota: stopped, offline: false }, 'quota', 'Квота месяца исчерпана · ответы переведены в режим «Только память»'],
    [{ quota: cooling, offline: true, notice }, 'offline', 'Нет сети · работаю в режиме «Только память»'],
    [{ quota: cooling, offline: false, notice }, 'cooling', 'Израсходовано 86 % квоты · включён экономный режим'],
    [{ quota: cooling, offline: false, dismissed: true, notice }, 'notice', 'Почта сохранена'],
    [{ quota: none, offline: false }, null, null],
  ];
  for (const [state, kind, text] of cases) {
    const banner = pickBanner({ dismissed: false, notice: null, ...state });
    assert.deepEqual(banner ? [banner.kind, banner.text] : [null, null], [kind, text]);
  }
  assert.equal(pickBanner({ quota: none, offline: false, notice: { text: 'x' } }).tone, 'plain');
});

test('the composer placeholder follows the memory-only cause and the window width', () => {
  const cases = [
    ['quota', 400, 'Только память (квота)'], ['quota', 900, 'Только память · местный поиск (квота исчерпана)'],
    ['offline', 519, 'Нет сети · Только память'], ['offline', 520, 'Нет сети · Только память (местный поиск)'],
    [null, 400, 'Напишите или скажите'], [null, 900, 'Напишите или скажите · / — команды'],
  ];
  for (const [cause, width, text] of cases) assert.equal(composerPlaceholder(cause, width), text);
});

test('the status line names the persona except while thinking or doing', () => {
  assert.equal(statusLine('idle', 'готова', 'Ника'), 'Ника · готова');
  assert.equal(statusLine('memory', 'Только память · квота', ''), 'Viru · Только память · квота');
  assert.equal(statusLine('think', 'думаю…', 'Ника'), 'думаю…');
  assert.equal(statusLine('do', 'делаю — ls', 'Ника'), 'делаю — ls');
});

test('start-up brief and recognition: stored choices against the answer', () => {
  const brief = [[false, null, false], [true, '0', false], [false, '1', true], ['yes', null, true], [undefined, null, true]];
  for (const [answered, stored, want] of brief) assert.equal(startBrief(answered, stored), want, `${answered}/${stored}`);
  const stt = [
    ['openai', 'local', { mode: 'local', send: true }],
    ['openai', null, { mode: 'openai', send: false }],
    ['openai', 'openai', { mode: 'openai', send: false }],
    ['local', 'openai', { mode: 'openai', send: true }],
    [undefined, 'local', { mode: 'local', send: true }],
    ['local', 'local', { mode: 'local', send: false }],
    ['local', null, { mode: 'local', send: false }],
    ['local', 'whisper', { mode: 'local', send: false }],
  ];
  for (const [answered, stored, want] of stt) assert.deepEqual(startSttMode(answered, stored), want, `${answered}/${stored}`);
});

test('the model badge prefers the reported model and names a mismatch', () => {
  const cases = [
    [{ model: 'deepseek-v4.1-flash' }, 'deepseek-v4.1-flash', 'Подтверждена модель оболочки: deepseek-v4.1-flash', false],
    [{ model: ' ', configuredModel: 'qwen3-32b' }, 'qwen3-32b', 'Модель тарифа', false],
    [{}, 'qwen4-35b-a3b', 'Модель тарифа', false],
    [{ model: 'gpt-4o-mini', configuredModel: 'qwen3-32b', modelMismatch: true }, 'gpt-4o-mini',
      'Подмена модели: ожидалась qwen3-32b, оболочка вернула gpt-4o-mini', true],
    [{ modelMismatch: true }, 'qwen4-35b-a3b', 'Подмена модели: ожидалась ?, оболочка вернула ?', true],
    // With no key the configured choice reads "echo"; the keys status names the model that answers.
    [{ model: 'echo', configuredModel: 'echo', keys: { model: 'echo', answeringModel: 'memory-only' } }, 'memory-only',
      'Подтверждена модель оболочки: memory-only', false],
    [{ model: 'gpt-4o', keys: { answeringModel: ' ' } }, 'gpt-4o', 'Подтверждена модель оболочки: gpt-4o', false],
  ];
  for (const [hello, model, title, mismatch] of cases) assert.deepEqual(modelBadge(hello, 'qwen4-35b-a3b'), { model, title, mismatch });
});

test('a failed persona switch keeps a live-memory reason and names who stayed', () => {
  assert.equal(switchFailureText('Error: Живую память не открыть: занята', 'Ника'), 'Живую память не открыть: занята — осталась Ника');
  assert.equal(switchFailureText('Живую память заперли', 'Ника'), 'Живую память заперли — осталась Ника');
  assert.equal(switchFailureText('нет такой личности', 'Ника'), 'Не удалось переключить личность — осталась Ника');
});

test('model menu rows per engine, current model first when it is not listed', () => {
  assert.deepEqual(modelChoices('kavra', 'qwen4-35b-a3b'), ['qwen4-35b-a3b', 'deepseek-v4.1-flash']);
  assert.deepEqual(modelChoices('codex', 'gpt-9'), ['gpt-9', 'gpt-6.1-sol', 'o3', 'gpt-5.3-codex']);
  assert.deepEqual(modelChoices('acp', null), ['deepseek/deepseek-flash', 'zai/glm-5.3-flash']);
  assert.deepEqual(modelChoices('unknown', 'Qwen'), ['Qwen', 'DeepSeek v4']);
  assert.equal(engineShown('acp'), 'dsh');
  assert.equal(engineShown(''), null);
});

test('slash menu: opens on a single word after "/", filters by name or description, at most 8', () => {
  const opens = [['/', true], ['/нов', true], ['/новая тема', false], ['/a\nb', false], ['привет', false], ['', false]];
  for (const [text, want] of opens) assert.equal(slashOpen(text), want, JSON.stringify(text));
  const names = (text) => slashEntries(text).map((e) => e.name);
  assert.deepEqual(names('/'), ['/темы', '/новая', '/документы', '/память', '/модель', '/опции', '/status', '/compact']);
  assert.deepEqual(names('/НОВ'), ['/новая']);
  assert.deepEqual(names('/команды'), ['/help']);
  assert.deepEqual(names('/тема'), ['/новая', '/опции']);
  assert.deepEqual(names('/zzz'), []);
});

test('shortcut hints name Ctrl on Linux and ⌘ elsewhere', () => {
  const cases = [['⌘K', true, 'Ctrl+K'], ['⌘,', true, 'Ctrl+,'], ['⌘N', false, '⌘N'], ['', true, ''], [undefined, true, '']];
  for (const [keys, linux, want] of cases) assert.equal(keyHint(keys, linux), want, JSON.stringify([keys, linux]));
  // Every built-in hint of the slash menu reads as Ctrl on Linux.
  for (const entry of slashEntries('/')) assert.doesNotMatch(keyHint(entry.keys, true), /⌘/, entry.name);
});

test('status texts collapse white space and cut at 72 characters', () => {
  assert.equal(squeeze('  раз\n\n  два\tтри ', 72), 'раз два три');
  assert.equal(squeeze('я'.repeat(80), 72), 'я'.repeat(72));
  assert.equal(squeeze('😀'.repeat(73), 72), '😀'.repeat(72));
});
