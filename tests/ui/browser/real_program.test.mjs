// The conversation with the real program: the page inside tolva-shell's own window under Xvfb,
// driven through WebKitWebDriver with real key presses and clicks, against a loopback stand-in
// for an OpenAI-compatible model server. The tests follow one another like one user's session
// (one program for all of them, the data folder fresh at its start): the initial state, a
// streamed turn and its follow-up in the same topic, local commands that never reach the
// model, the topics menu, an agent engine's tool steps (a stand-in Claude CLI), a failed and a
// successful persona switch, a failing model server's fallback, the quota stop, and the
// offline banner of a second program run inside a network namespace without a route. Skipped,
// with the reason, when tolva-shell, WebKitWebDriver or a display is missing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { missingPieces, startFakeModel, startShell, waitFor, pageActions, sleep, OPENAI_TEST_KEY } from '../real_shell.mjs';
import { screenshotPath } from '../harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const skip = missingPieces();
const ENTER = '\uE007';
const BACKSPACE = '\uE003';
const END = '\uE010';

let model;
let shell;

before(async () => {
  if (skip) return;
  model = await startFakeModel();
  shell = await startShell({ modelBase: model.base });
});

after(async () => {
  await shell?.close();
  await model?.close();
});

const { driver, run, invoke, element, click, reload } = pageActions(() => shell);

// Types into the composer with real key events and presses Enter.
async function type(text) {
  await driver().call('POST', `/session/${driver().session}/element/${await element('#composer')}/value`, { text: text + ENTER });
}

const FACTS = `return {
  status: document.getElementById('statusText').textContent,
  flow: [...document.querySelectorAll('#flow .tolva-msg')].map((el) => (el.classList.contains('me') ? 'me: ' : 'bot: ') + el.textContent),
  work: [...document.querySelectorAll('#workList .tolva-step')].map((el) => el.className.replace('tolva-step ', '') + ': ' + el.querySelector('.label').textContent),
  banner: document.querySelector('#bannerSlot .grow')?.textContent ?? null,
  topic: document.getElementById('btnTopic').textContent,
  nowIdle: document.getElementById('core').classList.contains('tolva-now-idle'),
};`;
const facts = () => run(FACTS);
const statusIs = (text) => waitFor(`status "${text}"`, async () => ((await facts()).status === text ? facts() : null));

// The program's topic rows as [number, turns, active], once they equal `want`: a turn files itself
// into its topic after its "done", so the rows are read until they settle (or the wait ends).
async function topicRows(want) {
  const read = async () => (await invoke('tolva_list_topics')).map((t) => [t.topic_no, t.turn_count, t.active]);
  try {
    return await waitFor('the topic rows', async () => {
      const rows = await read();
      return JSON.stringify(rows) === JSON.stringify(want) ? rows : null;
    }, 10000);
  } catch {
    return read();
  }
}

// The chat requests the model server has seen so far.
const chats = () => model.chats();
const userTexts = (request) => JSON.stringify(request.body.messages);

test('the initial state: stored speech and brief reach the program after tolva_init, the badge and topic follow it', { skip }, async () => {
  // What a returning user has stored; the reload boots the page again against the same program.
  await reload(`localStorage.setItem('ul.onboarded', '1'); localStorage.setItem('ul.tts', '0'); localStorage.setItem('ul.brief', '1')`);
  const shown = await statusIs('Вела · готова');
  assert.equal(shown.topic, 'Основная');
  assert.equal(shown.banner, null);
  const badge = await run(`const b = document.getElementById('btnModel'); return [b.textContent, b.title, document.getElementById('engineLabel').textContent,
    document.getElementById('dlgOnboarding').hidden];`);
  assert.deepEqual(badge, ['gpt-4o', 'Подтверждена модель оболочки: gpt-4o', 'openai', true]);
  // tolva_set_brief went out after the initial state with the stored flags.
  const state = await invoke('tolva_init');
  assert.equal(state.brief, true);
  assert.equal(state.tts, false);
  assert.equal(chats().length, 0);
});

test('a typed message streams its answer, the work list fills, done ends it, a second message continues the topic', { skip }, async () => {
  let release;
  model.answer({ pieces: ['## План\n\n', '- упаковать **книги**\n', '- заказать '], release: new Promise((r) => { release = r; }) });
  await type('Составь план переезда');
  // The answer shows while the model is still streaming it.
  const streaming = await waitFor('the first deltas', async () => {
    const f = await facts();
    return f.flow.some((m) => m.startsWith('bot: План')) ? f : null;
  });
  assert.equal(streaming.status, 'Вела · отвечаю…');
  assert.equal(streaming.nowIdle, false);
  assert.deepEqual(streaming.flow.slice(0, 1), ['me: Составь план переезда']);
  release(['машину']);
  model.answer({ pieces: ['В пятницу ', 'в 9:00.'] });
  const first = await statusIs('Вела · готова');
  assert.deepEqual(first.flow, ['me: Составь план переезда', 'bot: Планупаковать книгизаказать машину']);
  const html = await run(`return document.querySelector('#flow .tolva-msg.bot').innerHTML;`);
  assert.match(html, /<h4>План<\/h4>/);
  assert.match(html, /<li>упаковать <b>книги<\/b><\/li>/);
  assert.equal(first.nowIdle, true);
  assert.equal(first.work[0], 'mind ok: спрашиваю память перед ответом…');
  // The memory commit reports after "done".
  const work = await waitFor('the memory step', async () => {
    const w = (await facts()).work;
    return /^ok: Память: найдено \d+ · \d+ мс$/.test(w.at(-1)) ? w : null;
  });
  assert.equal(work.length, 3, JSON.stringify(work));

  await type('А когда машина?');
  const second = await waitFor('the second answer', async () => {
    const f = await facts();
    return f.status === 'Вела · готова' && f.flow.length === 4 ? f : null;
  });
  assert.deepEqual(second.flow.slice(2), ['me: А когда машина?', 'bot: В пятницу в 9:00.']);
  assert.equal(second.topic, 'Основная');
  // The second request carries the first exchange; both turns count in topic 1.
  assert.equal(chats().length, 2);
  assert.match(userTexts(chats()[1]), /Составь план переезда/);
  assert.equal(chats()[1].headers.authorization, 'Bearer ' + OPENAI_TEST_KEY);
  assert.deepEqual(await topicRows([[1, 2, true]]), [[1, 2, true]]);
});

test('local commands act without a turn: "/новая", "тема 1", "тема 2" and a model picked in the menu', { skip }, async () => {
  const before = chats().length;
  await type('/новая');
  const created = await statusIs('Вела · чистая тема открыта — говорите или печатайте');
  assert.deepEqual(created.flow, []);
  assert.deepEqual(await topicRows([[1, 2, false], [2, 0, true]]), [[1, 2, false], [2, 0, true]]);

  await type('тема 1');
  const back = await statusIs('Вела · тема «Основная»');
  assert.equal(back.topic, 'Основная');
  assert.deepEqual(back.flow, ['me: Составь план переезда', 'bot: Планупаковать книгизаказать машину',
    'me: А когда машина?', 'bot: В пятницу в 9:00.']);

  await type('тема 2');
  const again = await waitFor('topic 2', async () => {
    const f = await facts();
    return f.topic !== 'Основная' && f.flow.length === 0 ? f : null;
  });
  assert.equal(again.status, 'Вела · тема «Новая тема»');

  await click('#btnModel');
  const rows = await run(`return [...document.querySelectorAll('#popSlot .item')].map((el) => el.textContent);`);
  assert.deepEqual(rows, ['gpt-4o', 'gemma-4-26b', 'qwen3-32b', 'gpt-4o-mini']);
  await click('#popSlot .item:last-of-type');
  await statusIs('Вела · модель: gpt-4o-mini');
  assert.equal((await invoke('tolva_keys_status')).model, 'gpt-4o-mini');
  assert.equal(chats().length, before, 'no local command reached the model');

  // The next turn goes to the picked model, in the topic now open.
  model.answer({ pieces: ['Новая тема открыта.'] });
  await type('Начнём с бюджета');
  await waitFor('the answer in topic 2', async () => ((await facts()).flow.includes('bot: Новая тема открыта.') ? true : null));
  assert.equal(chats().length, before + 1);
  assert.equal(chats().at(-1).body.model, 'gpt-4o-mini');
  assert.deepEqual(await topicRows([[1, 2, false], [2, 1, true]]), [[1, 2, false], [2, 1, true]]);
});

test('the topics menu renames the open topic in place and closes it back to the main one', { skip }, async () => {
  // The new topic takes its title from its first question, through the "topics" event after that turn.
  await waitFor('the titled topic', async () => ((await facts()).topic === 'Начнём с бюджета' ? true : null));
  await click('#btnTopic');
  const rows = await run(`return [...document.querySelectorAll('#popSlot .tolva-topic-row')].map((el) =>
    [el.getAttribute('data-topic'), el.querySelector('.grow').textContent, el.querySelector('.meta').textContent, Boolean(el.querySelector('[data-archive]'))]);`);
  assert.deepEqual(rows, [['1', 'Основная', '2', false], ['2', 'Начнём с бюджета', 'сейчас', true]]);
  await click('.tolva-topic-row[data-topic="2"] [data-rename]');
  const field = await element('.tolva-topic-row[data-topic="2"] input[data-inplace]');
  // The old title erased key by key, then the new one (an Element Clear would blur the field,
  // which saves it).
  await driver().call('POST', `/session/${driver().session}/element/${field}/value`,
    { text: END + BACKSPACE.repeat(40) + 'Бюджет' + ENTER });
  await waitFor('the new title', async () => ((await facts()).topic === 'Бюджет' ? true : null));
  assert.deepEqual((await invoke('tolva_list_topics')).map((t) => t.title), ['Основная', 'Бюджет']);

  await click('.tolva-topic-row[data-topic="2"] [data-archive]');
  const closed = await waitFor('the main topic', async () => {
    const f = await facts();
    return f.topic === 'Основная' && f.flow.length === 4 ? f : null;
  });
  assert.equal(closed.flow[0], 'me: Составь план переезда');
  assert.deepEqual(await topicRows([[1, 2, true]]), [[1, 2, true]]);
});

// A stand-in for the Claude command-line agent in the user's ~/.local/bin: for each stream-json
// message on its input it answers with a thought, one tool call and its result, and the text.
const CLAUDE_LINES = [
  { type: 'system', subtype: 'init', model: 'claude-sonnet-5-5' },
  { type: 'assistant', message: { model: 'claude-sonnet-5-5', content: [{ type: 'thinking', thinking: 'Проверяю тесты проекта' }] } },
  { type: 'assistant', message: { content: [{ type: 'tool_use', id: 'tu1', name: 'Bash', input: { command: 'pytest -q' } }] } },
  { type: 'user', message: { content: [{ type: 'tool_result', tool_use_id: 'tu1', content: '3 passed' }] } },
  { type: 'assistant', message: { content: [{ type: 'text', text: 'Тесты прошли.' }] } },
  { type: 'result', result: 'Тесты прошли.' },
];

function installClaudeStandIn() {
  const bin = path.join(shell.scratch, 'home', '.local', 'bin');
  mkdirSync(bin, { recursive: true });
  const script = ['#!/bin/sh', 'while read -r line; do', "cat <<'LINES'", ...CLAUDE_LINES.map((l) => JSON.stringify(l)), 'LINES', 'done', ''];
  writeFileSync(path.join(bin, 'claude'), script.join('\n'), { mode: 0o755 });
}

test('an agent engine chosen by a local command: its tool steps fill the work list and the answer links to them', { skip }, async (t) => {
  installClaudeStandIn();
  // Back to the HTTP model for the checks that follow, whatever happens here.
  t.after(() => invoke('tolva_set_engine', { engine: 'openai', model: 'gpt-4o-mini' }));
  const before = chats().length;
  await type('модель claude');
  await waitFor('the engine switch', async () => ((await facts()).flow.at(-1) === 'bot: Двигатель переключён на Claude Code.' ? true : null));
  assert.equal((await invoke('tolva_keys_status')).engine, 'claude');
  await type('Запусти тесты');
  // The result names only "tool"; the call's "pytest -q" makes its reference a test with its outcome.
  await waitFor('the agent answer', async () => ((await facts()).flow.at(-1) === 'bot: Тесты прошли.✓Bashok' ? true : null));
  await statusIs('Вела · готова');
  const work = (await facts()).work;
  const from = work.indexOf('mind ok: Проверяю тесты проекта');
  assert.ok(from > 0, JSON.stringify(work));
  assert.deepEqual(work.slice(from, from + 2), ['mind ok: Проверяю тесты проекта', 'ok: Bash — pytest -q']);
  // The call's input is its code box, shown only in the detailed view.
  const step = await run(`const box = document.querySelector('#workList [data-id="call-tu1"] .box');
    return [box.textContent.includes('pytest -q'), getComputedStyle(box).display];`);
  assert.deepEqual(step, [true, 'none']);
  // The step reference under the answer picks its work item.
  await click('.tolva-ref[data-ref="call-tu1"]');
  assert.equal(await run(`return document.querySelector('#workList [data-id="call-tu1"]').classList.contains('picked');`), true);
  assert.equal(chats().length, before, 'the agent answered, not the model server');
});

test('a persona that cannot open leaves the current one in place, with its rows and a notice', { skip }, async () => {
  // A persona folder without the supply it needs: listed, but its session cannot open.
  mkdirSync(path.join(shell.dataRoot, 'personas', 'ghost'), { recursive: true });
  writeFileSync(path.join(shell.dataRoot, 'personas', 'ghost', 'identity.yaml'), 'name: Призрак\n');
  await reload();
  await statusIs('Вела · готова');
  const button = () => run(`const b = document.getElementById('btnPersona'); return [b.textContent, b.classList.contains('hidden-slot')];`);
  assert.deepEqual(await button(), ['Вела', false]);

  await click('#btnPersona');
  const rows = await run(`return [...document.querySelectorAll('#popSlot .item')].map((el) => [el.firstChild.textContent, el.getAttribute('aria-current')]);`);
  assert.deepEqual(rows.slice(0, 2), [['Призрак', null], ['Вела', 'true']]);
  await click('#popSlot .item:first-of-type');
  const failed = await waitFor('the failure notice', async () => {
    const f = await facts();
    return f.banner ? f : null;
  });
  assert.equal(failed.banner, 'Не удалось переключить личность — осталась Вела');
  assert.equal(failed.status, 'Вела · готова');
  assert.deepEqual(await button(), ['Вела', false]);
  // The program kept the old persona and its session: a turn still runs there.
  assert.equal((await invoke('tolva_init')).personaId, 'vela');
  const before = chats().length;
  model.answer({ pieces: ['Я здесь.'] });
  await type('Ты здесь?');
  await waitFor('the answer after the failed switch', async () => ((await facts()).flow.includes('bot: Я здесь.') ? true : null));
  assert.equal(chats().length, before + 1);
});

test('a persona switch clears the conversation, loads the other persona and comes back to the first one\'s history', { skip }, async () => {
  // The second persona is summoned through the program's own command (its dialog is not the
  // subject here), then picked in the persona menu like a user would.
  const summoned = await invoke('tolva_summon_persona', { req: {
    name: 'Лев', role: 'бухгалтер', orbColor: '', whomIServe: 'владельцу', provider: 'openai:gpt-4o-mini',
    essencePersonal: 'внимательный', essencePosition: 'ведёт расходы', nature: 'спокойный, потому что цифры любят тишину и проверку дважды', jobDuties: 'считает бюджет', approved: true,
  } });
  assert.equal(summoned.ok, true);
  await reload();
  await statusIs('Вела · готова');
  const flowBefore = (await facts()).flow;
  await click('#btnPersona');
  const names = await run(`return [...document.querySelectorAll('#popSlot .item')].map((el) => el.firstChild.textContent);`);
  assert.deepEqual(names.filter((n) => ['Лев', 'Вела', 'Призрак'].includes(n)).sort(), ['Вела', 'Лев', 'Призрак']);
  await run(`[...document.querySelectorAll('#popSlot .item')].find((el) => el.firstChild.textContent === 'Лев').setAttribute('data-pick', '1');`);
  await click('#popSlot .item[data-pick="1"]');
  await statusIs('Лев · Лев загружена — готова');
  // The topic rows arrive from their own refresh after the switch.
  const loaded = await waitFor('her topics', async () => {
    const f = await facts();
    return f.topic === 'Основная' ? f : null;
  });
  assert.deepEqual(loaded.flow, []);
  assert.equal(loaded.banner, null);
  assert.equal(await run(`return document.getElementById('btnPersona').textContent;`), 'Лев');
  assert.equal((await invoke('tolva_init')).personaId, summoned.id);

  model.answer({ pieces: ['Бюджет сходится.'] });
  const before = chats().length;
  await type('Сходится бюджет?');
  await waitFor('the answer of the other persona', async () => ((await facts()).flow.at(-1) === 'bot: Бюджет сходится.' ? true : null));
  assert.equal(chats().length, before + 1);
  assert.equal(chats().at(-1).body.model, 'gpt-4o-mini');

  // Back to the first persona: her history comes back into the flow.
  await click('#btnPersona');
  await run(`[...document.querySelectorAll('#popSlot .item')].find((el) => el.firstChild.textContent === 'Вела').setAttribute('data-pick', '1');`);
  await click('#popSlot .item[data-pick="1"]');
  await statusIs('Вела · Вела загружена — готова');
  const back = await waitFor('her history', async () => {
    const f = await facts();
    return f.flow.length === flowBefore.length ? f : null;
  });
  assert.deepEqual(back.flow, flowBefore);
});

test('a failing model server: the turn falls back, says where in the work list and a notice, and still ends', { skip }, async () => {
  model.answer({ status: 500, message: 'overloaded' });
  const before = chats().length;
  const shown = (await facts()).flow.length;
  await type('Что у нас с бюджетом?');
  const ended = await waitFor('the fallback answer', async () => {
    const f = await facts();
    return f.flow.length === shown + 2 && f.banner && f.status === 'Вела · готова' ? f : null;
  });
  // The fallback goes to the next engine at hand (here the stand-in agent) or to memory; the
  // answered turn settles its line.
  const step = ended.work.map((w) => /^ok: Переключение: .+ → (.+)$/.exec(w)).find(Boolean);
  assert.ok(step, JSON.stringify(ended.work));
  assert.equal(ended.banner, step[1] === 'memory'
    ? 'Облачные нейросети сейчас не ответили — перешла строго в режим локальной памяти (без выдумок).'
    : 'Основная нейросеть не ответила — перешла на запасную (' + step[1] + ').');
  assert.match(ended.flow.at(-1), /^bot: .+/);
  assert.equal(chats().length, before + 1);
});

// Speech needs a user gesture first: WebKitGTK keeps audio suspended until one.
async function pressShift() {
  await driver().call('POST', `/session/${driver().session}/actions`, { actions: [{ type: 'key', id: 'keys', actions: [
    { type: 'keyDown', value: '\uE008' }, { type: 'keyUp', value: '\uE008' }] }] });
}

// Every source the page starts (its scheduled time, the context's time then, the clip's
// length) and the syntheses in flight, counted around the page's own bridge.
const WATCH_SPEECH = `
window.__starts = [];
window.__tts = { now: 0, peak: 0, done: 0 };
const start = AudioBufferSourceNode.prototype.start;
AudioBufferSourceNode.prototype.start = function recorded(when, ...rest) {
  window.__starts.push({ when, now: this.context.currentTime, duration: this.buffer.duration });
  return start.call(this, when, ...rest);
};
const bridge = window.__tolvaPage.bridge;
const invoke = bridge.invoke;
bridge.invoke = async (cmd, args) => {
  if (cmd !== 'tolva_tts') return invoke(cmd, args);
  const t = window.__tts;
  t.now++;
  t.peak = Math.max(t.peak, t.now);
  try {
    return await invoke(cmd, args);
  } finally {
    t.now--;
    t.done++;
  }
};`;

test('a streamed answer is spoken through espeak-ng: two syntheses at a time, each clip after the previous one', { skip }, async (t) => {
  await reload(`localStorage.setItem('ul.onboarded', '1')`);
  await statusIs('Вела · готова');
  t.after(() => run(`window.__tolvaPage.setVoiceMode('silent');`));
  // Masha is espeak-ng's Russian voice; full speech, so every sentence is spoken.
  await run(`window.__tolvaPage.setVoice('masha'); window.__tolvaPage.setVoiceMode('full');` + WATCH_SPEECH);
  await pressShift();
  const sentences = ['Сначала упакуем книги в коробки.', 'Потом закажем машину на пятницу.', 'В субботу разберём вещи на месте.',
    'А в воскресенье отдохнём.'];
  model.answer({ pieces: sentences.map((s) => s + ' ') });
  await type('Как переезжаем?');
  const starts = await waitFor('four clips', async () => {
    const s = await run('return window.__starts;');
    return s.length === 4 ? s : null;
  }, 60000);
  const tts = await run('return window.__tts;');
  assert.deepEqual([tts.peak, tts.done], [2, 4], JSON.stringify(tts));
  // The engine's clock runs on while the page works, so a clip started 12 ms ahead is read back
  // within a few milliseconds of that; a clip queued behind another starts exactly at its end.
  for (let i = 0; i < starts.length; i++) {
    const previousEnd = i ? starts[i - 1].when + starts[i - 1].duration : 0;
    if (previousEnd > starts[i].now + 0.012) assert.ok(Math.abs(starts[i].when - previousEnd) < 1e-6, JSON.stringify(starts));
    else assert.ok(starts[i].when > starts[i].now - 0.03 && starts[i].when <= starts[i].now + 0.012, JSON.stringify(starts));
    assert.ok(starts[i].duration > 0.5, 'espeak-ng spoke clip ' + i);
  }
  assert.ok(starts.slice(1).some((s, i) => Math.abs(s.when - (starts[i].when + starts[i].duration)) < 1e-6), 'clips back to back');
  assert.equal((await facts()).flow.at(-1).trim(), 'bot: ' + sentences.join(' '));
  const shot = screenshotPath('real-program-speech.png');
  if (shot) writeFileSync(shot, await driver().screenshot());
});

test('an empty clip (the program muted) is skipped: the answer is shown and the status goes back to ready', { skip }, async (t) => {
  await reload(`localStorage.setItem('ul.onboarded', '1')`);
  await statusIs('Вела · готова');
  t.after(() => run(`window.__tolvaPage.setVoiceMode('silent');`));
  // What tolva_tts answers under TOLVA_MUTE_AUDIO=1; WebKit never settles the decoding of no bytes.
  await run(`window.__tolvaPage.setVoice('masha'); window.__tolvaPage.setVoiceMode('full');
    const bridge = window.__tolvaPage.bridge;
    const invoke = bridge.invoke;
    bridge.invoke = (cmd, args) => (cmd === 'tolva_tts' ? Promise.resolve('') : invoke(cmd, args));`);
  await pressShift();
  model.answer({ pieces: ['Первое предложение. ', 'Второе предложение.'] });
  await type('Скажи два предложения');
  await waitFor('the answer', async () => ((await facts()).flow.at(-1).trim() === 'bot: Первое предложение. Второе предложение.'));
  await statusIs('Вела · готова');
});

// ffmpeg's test tone in place of the microphone, through the user's ~/.local/bin, which the
// program searches first. It notes the recording's file (its last argument) in `recordingNote`.
const recordingNote = () => path.join(shell.scratch, 'recording-file');
function installMicrophoneTone() {
  const bin = path.join(shell.scratch, 'home', '.local', 'bin');
  mkdirSync(bin, { recursive: true });
  writeFileSync(path.join(bin, 'ffmpeg'), ['#!/bin/bash', `printf '%s' "\${@: -1}" > '${recordingNote()}'`, 'args=()', 'while (($#)); do',
    '  if [[ $1 == -f && $2 == pulse ]]; then shift 2; continue; fi',
    '  if [[ $1 == -i && $2 == default ]]; then shift 2; args+=(-re -f lavfi -i sine=frequency=440); continue; fi',
    '  args+=("$1"); shift', 'done', 'exec /usr/bin/ffmpeg "${args[@]}"', ''].join('\n'), { mode: 0o755 });
}

test('dictation: the program records and recognises, and the page records itself when the program cannot', { skip }, async () => {
  installMicrophoneTone();
  await run(`window.__tolvaPage.setSttMode('openai', true);`);
  // Half a second of the tone: 16 kHz mono 16-bit samples after the 44-byte header.
  const recordedSound = () => {
    try {
      return statSync(readFileSync(recordingNote(), 'utf8')).size > 44 + 16000;
    } catch {
      return false;
    }
  };
  const dictate = async (heard, answer, { programRecords }) => {
    model.transcribe(heard);
    model.answer({ pieces: [answer] });
    writeFileSync(recordingNote(), '');
    await click('#btnMic');
    await statusIs('Вела · слушаю — говорите…');
    // On a busy machine the recorder may take seconds before its first sample; stopping it sooner
    // gives a recording the program counts as silence, and no turn.
    if (programRecords) await waitFor('the recorder\'s first half second', recordedSound, 30000);
    else await sleep(1500);
    await click('#btnMic');
    // The answer is the model server's next one; a background request of the program may take
    // the queued one first, so only the turn itself is checked.
    const shown = await waitFor('the dictated turn', async () => {
      const f = await facts();
      return f.flow.at(-2) === 'me: ' + heard && f.flow.at(-1).startsWith('bot: ') ? f : null;
    }, 30000);
    assert.ok(chats().some((r) => userTexts(r).includes(heard)), 'the recognised text reached the model');
    return shown;
  };
  const before = model.transcriptions().length;
  await dictate('Что у нас на завтра?', 'Завтра встреча в десять.', { programRecords: true });
  assert.equal(model.transcriptions().length, before + 1);
  // A WAV of the tone, longer than the 1644 bytes the program counts as no speech (how much
  // longer depends on how soon the recorder started on a busy machine).
  const native = model.transcriptions().at(-1).raw;
  assert.match(native, /RIFF/);
  assert.ok(native.length > 1644, String(native.length));

  // The program cannot record (its error as the program gives it): the page captures the web
  // view's own microphone and sends 16 kHz PCM to tolva_stt.
  await run(`const b = window.__tolvaPage.bridge; const invoke = b.invoke; window.__restoreInvoke = () => { b.invoke = invoke; };
    b.invoke = (cmd, args) => (cmd === 'tolva_mic_start' ? Promise.reject(new Error('ffmpeg не найден для записи с микрофона')) : invoke(cmd, args));`);
  try {
    const shown = await dictate('Запиши встречу на десять', 'Записала.', { programRecords: false });
    assert.ok(shown.work.includes('bad: переход на встроенный микрофон окна: ffmpeg не найден для записи с микрофона'), JSON.stringify(shown.work));
    assert.equal(model.transcriptions().length, before + 2);
    assert.match(model.transcriptions().at(-1).raw, /RIFF/);
  } finally {
    await run('window.__restoreInvoke();');
  }
});

async function pressKey(key) {
  await driver().call('POST', `/session/${driver().session}/actions`, { actions: [{ type: 'key', id: 'keys', actions: [
    { type: 'keyDown', value: key }, { type: 'keyUp', value: key }] }] });
}

const PERMISSION_CARD = `const el = document.querySelector('#flow .tolva-ask[data-kind="permission"]');
return el && { open: el.getAttribute('data-open') === '1', state: el.getAttribute('data-state'), title: el.querySelector('.el-title').textContent,
  subtitle: el.querySelector('.head .el-caption:not(.tolva-ask-label)').textContent, badge: el.querySelector('.tolva-ask-badge')?.textContent,
  belt: window.__tolvaPage.belt.color };`;

test('a permission request from an ACP agent round-trips through its card and the Y key', { skip }, async (t) => {
  const bin = path.join(shell.scratch, 'home', '.local', 'bin');
  mkdirSync(bin, { recursive: true });
  // The shell tests' stand-in for the Devin CLI in ACP mode: it asks permission for an edit and
  // answers "разрешено" or "отказано" by the option the user chose.
  writeFileSync(path.join(bin, 'devin'), readFileSync(path.join(here, '..', '..', 'shell', 'fake_devin.py')), { mode: 0o755 });
  writeFileSync(path.join(bin, 'devin.json'), JSON.stringify(['swe-1.5', true, '']));
  t.after(() => invoke('tolva_set_engine', { engine: 'openai', model: 'gpt-4o-mini' }));
  await invoke('tolva_set_engine', { engine: 'devin-acp' });
  await type('Запиши заметку');
  const asked = await waitFor('the permission card', () => run(PERMISSION_CARD), 30000);
  assert.equal(asked.open, true);
  assert.equal(asked.belt, 'yellow');
  assert.match(asked.title, /Записать заметку/);
  await statusIs('Вела · ждёт вашего ответа');
  const shot = screenshotPath('real-program-permission.png');
  if (shot) writeFileSync(shot, await driver().screenshot());
  // Y answers the card once the focus has left the composer. The agent may ask again within the
  // turn (the adapter can hand it the conversation so far as a prompt of its own): every open card
  // is answered the same way.
  await run('document.activeElement.blur();');
  await waitFor('the agent\'s answer', async () => {
    if ((await facts()).flow.at(-1) === 'bot: разрешено') return true;
    if (await run(`return Boolean(document.querySelector('#flow .tolva-ask[data-open="1"] [data-answer="yes"]:not(:disabled)'));`)) await pressKey('y');
    return null;
  }, 30000);
  const settled = await waitFor('the settled cards', async () => {
    const c = await run(PERMISSION_CARD);
    return c.state ? c : null;
  });
  assert.deepEqual([settled.state, settled.subtitle, settled.belt], ['done', 'Решение передано (разрешить один раз)', 'green']);
  assert.equal(await run(`return document.querySelectorAll('#flow .tolva-ask[data-open="1"]').length;`), 0);
});

// A stand-in for the Claude CLI that, as an agent's office tool would, proposes a change of a
// document during its turn (the store of pending office actions in the persona folder) and
// answers. The program announces the proposal to the page before the turn's end.
function installProposingAgent(store, action) {
  const bin = path.join(shell.scratch, 'home', '.local', 'bin');
  mkdirSync(bin, { recursive: true });
  const lines = [{ type: 'system', subtype: 'init', model: 'claude-sonnet-5-5' },
    { type: 'assistant', message: { content: [{ type: 'text', text: 'Предлагаю правку отчёта.' }] } }, { type: 'result', result: 'Предлагаю правку отчёта.' }];
  const script = ['#!/bin/sh', 'while read -r line; do', `[ -e '${store}' ] || cat > '${store}' <<'STORE'`, JSON.stringify([action]), 'STORE',
    "cat <<'LINES'", ...lines.map((l) => JSON.stringify(l)), 'LINES', 'done', ''];
  writeFileSync(path.join(bin, 'claude'), script.join('\n'), { mode: 0o755 });
}

const FILE_CARD = `const el = document.querySelector('#flow .tolva-ask[data-kind="file"]');
return el && { open: el.getAttribute('data-open') === '1', state: el.getAttribute('data-state'), title: el.querySelector('.el-title').textContent,
  subtitle: el.querySelector('.head .el-caption:not(.tolva-ask-label)').textContent, lines: [...el.querySelectorAll('.body .line')].map((l) => l.textContent),
  undo: Boolean(el.querySelector('[data-undo]')) };`;

const docxText = (file) => spawnSync('/usr/bin/python3', ['-c', 'import docx, sys; print("\\n".join(p.text for p in docx.Document(sys.argv[1]).paragraphs))', file],
  { encoding: 'utf8' }).stdout.trim();

test('a document change an agent proposed is approved on its card and undone with the copy kept', { skip }, async (t) => {
  const docs = path.join(shell.scratch, 'home', 'Документы');
  mkdirSync(docs, { recursive: true });
  const file = path.join(docs, 'отчёт.docx');
  const made = spawnSync('/usr/bin/python3', ['-c', 'import docx, sys; d = docx.Document(); d.add_paragraph("Отчёт"); d.add_paragraph("Итого: 90"); d.save(sys.argv[1])', file]);
  assert.equal(made.status, 0, String(made.stderr));
  const original = readFileSync(file);
  installProposingAgent(path.join(shell.dataRoot, 'personas', 'vela', 'office-pending.json'), {
    id: 'off-1-1', kind: 'patch_docx', status: 'pending_approval', target_path: file, summary: 'Итого: 90 → 100', overwrites_existing: true,
    created_at: '2026-12-31T00:00:00+00:00', decided_at: null, result_summary: null, payload: { edits: [{ paragraph_index: 1, replace: 'Итого: 100' }] },
  });
  t.after(() => invoke('tolva_set_engine', { engine: 'openai', model: 'gpt-4o-mini' }));
  await invoke('tolva_set_engine', { engine: 'claude' });
  await type('Исправь итог в отчёте');
  const asked = await waitFor('the file card', () => run(FILE_CARD), 30000);
  assert.deepEqual(asked, { open: true, state: null, title: 'Подтвердить операцию с файлами?',
    subtitle: 'перед правкой сохраню копию для отката · ' + file, lines: ['¶1 → Итого: 100'], undo: false });
  await statusIs('Вела · ждёт вашего ответа');
  assert.equal(await run(`return document.getElementById('nowText').textContent;`), 'Жду вашего «да»');
  const shot = screenshotPath('real-program-file-card.png');
  if (shot) writeFileSync(shot, await driver().screenshot());
  await click('#flow .tolva-ask[data-kind="file"] [data-answer="yes"]');
  const done = await waitFor('the approved change', async () => {
    const c = await run(FILE_CARD);
    return c.state === 'done' ? c : null;
  }, 30000);
  assert.equal(done.title, '«отчёт.docx» выполнен');
  assert.match(done.subtitle, / · копия до правки сохранена$/);
  assert.equal(done.undo, true);
  assert.equal(docxText(file), 'Отчёт\nИтого: 100');
  await click('#flow .tolva-ask[data-kind="file"] [data-undo]');
  await waitFor('the undo', async () => ((await run(FILE_CARD)).subtitle.startsWith('откатили изменение · ') ? true : null));
  assert.deepEqual(readFileSync(file), original);
  assert.equal((await facts()).banner, 'Изменение файла откачено ✓');
});

test('a quota used up stops the model: the banner and memory-only mode show, the next message stays local', { skip }, async () => {
  // The smallest limits the program accepts, and a long answer that uses the whole day.
  writeFileSync(path.join(shell.dataRoot, 'personas', 'vela', 'quota-policy.json'),
    JSON.stringify({ weekly_token_limit: 10000, daily_token_limit: 5000, hard_stop_at_100: true }));
  const paragraph = 'Отчёт о расходах за месяц: аренда, продукты, транспорт и связь. '.repeat(25) + '\n\n';
  model.answer({ pieces: Array.from({ length: 12 }, () => paragraph) });
  await type('Подведи итоги месяца подробно');
  const stopped = await waitFor('the quota banner', async () => {
    const f = await facts();
    return f.banner && f.banner.startsWith('Квота') ? f : null;
  });
  assert.equal(stopped.banner, 'Квота месяца исчерпана · ответы переведены в режим «Только память»');
  const after = await statusIs('Вела · Только память · квота');
  assert.equal(await run(`return document.getElementById('composer').placeholder;`), 'Только память · местный поиск (квота исчерпана)');

  const before = chats().length;
  await type('Что ты помнишь о переезде?');
  await waitFor('the memory-only answer', async () => {
    const f = await facts();
    return f.flow.length >= after.flow.length + 2 && f.status === 'Вела · Только память · квота' ? f : null;
  });
  assert.equal(chats().length, before, 'the model server saw no request once the quota stopped');
  assert.equal((await facts()).banner, 'Квота месяца исчерпана · ответы переведены в режим «Только память»');
  const shot = screenshotPath('real-program-quota.png');
  if (shot) writeFileSync(shot, await driver().screenshot());
});

test('offline at start: the banner and memory-only mode show', { skip }, async (t) => {
  const probe = ['-n', 'sh', '-c', 'ip link set lo up && exec "$0" "$@"', process.execPath, path.join(here, '..', 'offline_probe.mjs')];
  if (spawnSync('unshare', ['-n', 'sh', '-c', 'ip link set lo up']).status !== 0) {
    t.skip('cannot make a network namespace with loopback here (needs root, unshare and ip)');
    return;
  }
  const result = spawnSync('unshare', probe, { encoding: 'utf8', timeout: 120000, env: process.env });
  assert.equal(result.status, 0, result.stderr);
  const shown = JSON.parse(result.stdout.trim().split('\n').at(-1));
  assert.deepEqual(shown, {
    online: false, status: 'Вела · Только память · нет сети', dot: 'memory',
    banner: 'Нет сети · работаю в режиме «Только память»', placeholder: 'Нет сети · Только память (местный поиск)',
  });
});
