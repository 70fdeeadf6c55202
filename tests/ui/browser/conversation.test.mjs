// The conversation against the stub bridge in Chromium: the initial state and its order of
// commands, a streamed turn with its steps, local commands that never reach the model, model
// tags, banners and the memory-only mode, and the persona switch with its failure.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser } from '../harness.mjs';

const site = sharedBrowser({ webgl: false });

const TOPICS = [
  { session_ref: 'tolva-main', topic_no: 1, gkey: 'tolva-main#1', title: 'Основная', turn_count: 4, updated_at: '', active: true },
  { session_ref: 'tolva-main', topic_no: 5, gkey: 'tolva-main#5', title: 'Налоги', turn_count: 2, updated_at: '', active: false },
];
const HELLO = {
  name: 'Ника', ready: true, engine: 'kavra', model: 'qwen4-35b-a3b', personas: [{ id: 'nika', name: 'Ника', role: 'бухгалтер' },
    { id: 'lev', name: 'Лев', model: 'o3' }], personaId: 'nika', mode: 'plan', voice: 'nova', brief: false, sttMode: 'local',
  topics: TOPICS, activeTopicNo: 1,
};
const SILENT = { 'ul.tts': '0' };

async function open(answers = {}, storage = SILENT, query = '') {
  const opened = await site.open(site.origin + '/index.html?onb=0' + query, { bridge: { tolva_init: HELLO, ...answers }, storage });
  await opened.page.waitForFunction(() => window.__stubBridge.callsOf('tolva_history').length === 1);
  return opened;
}

const emit = (page, events) => page.evaluate((list) => { for (const ev of list) window.__stubBridge.emit(ev); }, events);
const calls = (page, cmd) => page.evaluate((c) => window.__stubBridge.callsOf(c).map((x) => x.args), cmd);
const order = (page) => page.evaluate(() => window.__stubBridge.calls.map((c) => c.cmd));
const statusText = (page) => page.textContent('#statusText');
const bannerText = (page) => page.evaluate(() => document.querySelector('#bannerSlot .grow')?.textContent ?? null);

async function send(page, text) {
  await page.fill('#composer', text);
  await page.press('#composer', 'Enter');
}

test('the initial state is applied in order and ends with the history', async (t) => {
  const cases = [
    { name: 'stored recognition differs and is sent', storage: { ...SILENT, 'ul.sttMode': 'openai' }, hello: {},
      stt: [{ mode: 'openai' }], brief: [{ on: false, tts: false }] },
    { name: 'stored local wins over the program openai and is sent', storage: { 'ul.sttMode': 'local', 'ul.brief': '1' },
      hello: { sttMode: 'openai' }, stt: [{ mode: 'local' }], brief: [{ on: true, tts: true }] },
    { name: 'program openai kept when nothing is stored', storage: { 'ul.brief': '1' }, hello: { sttMode: 'openai' },
      stt: [], brief: [{ on: true, tts: true }] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { page, context, problems } = await open({ tolva_init: { ...HELLO, ...c.hello } }, c.storage);
      const cmds = (await order(page)).filter((cmd) => cmd !== 'tolva_set_zoom');
      const expected = ['tolva_init', 'tolva_set_mode', 'tolva_set_voice', 'tolva_set_brief', ...(c.stt.length ? ['tolva_set_stt_mode'] : []), 'tolva_history'];
      assert.deepEqual(cmds, expected);
      assert.deepEqual(await calls(page, 'tolva_set_mode'), [{ mode: 'plan' }]);
      assert.deepEqual(await calls(page, 'tolva_set_voice'), [{ engine: 'openai', voice: 'nova' }]);
      assert.deepEqual(await calls(page, 'tolva_set_brief'), c.brief);
      assert.deepEqual(await calls(page, 'tolva_set_stt_mode'), c.stt);
      assert.equal(await statusText(page), 'Ника · готова');
      assert.equal(await page.textContent('#btnTopic'), 'Основная');
      assert.equal(await page.getAttribute('#btnModel', 'title'), 'Подтверждена модель оболочки: qwen4-35b-a3b');
      assert.deepEqual(problems.errors, []);
      await context.close();
    });
  }
});

test('without topics the default one shows, the history fills an empty flow, a session not ready waits', async () => {
  const hello = { name: 'Ника', ready: false, engine: 'acp', modelMismatch: true, configuredModel: 'o3', model: 'gpt-4o-mini',
    keys: { accessConfigured: true, engine: 'codex', model: 'o3' } };
  const history = [{ role: 'me', text: 'вопрос <b>' }, { role: 'assistant', text: '**ответ**' }];
  const { page, context } = await open({ tolva_init: hello, tolva_history: history });
  await page.waitForSelector('.tolva-msg.bot b');
  assert.equal(await page.textContent('#btnTopic'), 'Основная');
  assert.equal(await statusText(page), 'Ника · запуск сессии dsh…');
  assert.equal(await page.textContent('.tolva-msg.me'), 'вопрос <b>');
  // The keys status comes after the badge in the start-up order, so its model is the one shown.
  assert.equal(await page.textContent('#btnModel'), 'o3');
  assert.equal(await page.textContent('#engineLabel'), 'codex');
  assert.equal(await page.evaluate(() => document.getElementById('btnModel').classList.contains('mismatch')), true);
  await context.close();
});

test('a mail draft still waiting at the start shows under the history, which is not left out', async () => {
  const history = [{ role: 'me', text: 'Подготовь акт' }, { role: 'sys', text: 'Черновик готов' }];
  const draft = { id: 'd-7', to: 'buh@example.ru', subject: 'Акт', body: 'Добрый день' };
  const { page, context } = await open({ tolva_init: { ...HELLO, pendingDrafts: [draft] }, tolva_history: history });
  await page.waitForSelector('#flow .tolva-msg.bot');
  const flow = await page.evaluate(() => [...document.getElementById('flow').children].map((el) => (el.classList.contains('tolva-day') ? 'day'
    : el.classList.contains('tolva-ask') ? 'card ' + el.getAttribute('data-record') : (el.classList.contains('me') ? 'me: ' : 'bot: ') + el.textContent)));
  assert.deepEqual(flow, ['day', 'me: Подготовь акт', 'bot: Черновик готов', 'card mail:d-7']);
  await context.close();
});

test('a topic of thousands of turns shows whole and in order, laid out once rather than once a message', async () => {
  const history = [];
  for (let i = 1; i <= 1500; i++) history.push({ role: 'me', text: 'вопрос ' + i }, { role: 'sys', text: '**ответ** ' + i });
  const answer = { topics: TOPICS.map((r) => ({ ...r, active: r.topic_no === 5 })), activeTopicNo: 5, history };
  const { page, context } = await open({ tolva_switch_topic: answer });
  // Every read of the flow's height makes the engine lay the page out; one a message made such a
  // topic freeze the window for minutes.
  await page.evaluate(() => {
    const flow = document.getElementById('flow');
    const own = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollHeight');
    window.__heightReads = 0;
    Object.defineProperty(flow, 'scrollHeight', { get() { window.__heightReads++; return own.get.call(this); } });
  });
  await page.evaluate(() => window.__tolvaPage.topicsApi.switchTo(5));
  await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Ника · тема «Налоги»');
  const shown = await page.evaluate(() => {
    const msgs = [...document.querySelectorAll('#flow .tolva-msg')];
    const flow = document.getElementById('flow');
    return { count: msgs.length, first: msgs.slice(0, 2).map((el) => el.textContent), last: msgs.at(-1).textContent,
      day: flow.firstElementChild.classList.contains('tolva-day'), atEnd: flow.scrollHeight - flow.scrollTop - flow.clientHeight < 2 };
  });
  assert.deepEqual(shown, { count: 3000, first: ['вопрос 1', 'ответ 1'], last: 'ответ 1500', day: true, atEnd: true });
  assert.ok(await page.evaluate(() => window.__heightReads) <= 3, 'the flow is laid out once for the whole history');
  await context.close();
});

test('a typed message streams its answer, steps fill the work list, done ends the turn', async () => {
  const { page, context } = await open();
  await send(page, 'Проверь отчёт');
  assert.deepEqual(await calls(page, 'tolva_say'), [{ text: 'Проверь отчёт', brief: false, tts: false }]);
  assert.equal(await statusText(page), 'думаю…');
  await emit(page, [
    { t: 'thinking' },
    { t: 'thought', text: 'Смотрю   файл\nотчёта' },
    { t: 'toolcall', id: 7, name: 'edit', summary: 'правка отчёта', input: 'report.md\n+новая строка\n-старая' },
    { t: 'toolres', id: 7, ok: true, output: 'ok' },
    // An agent's result names a generic tool; the call's words make it a test.
    { t: 'toolcall', id: 9, name: 'Bash', summary: 'pytest -q' },
    { t: 'toolres', id: 9, name: 'tool', ok: true, output: '3 passed' },
    { t: 'toolres', name: 'pytest', ok: false, output: '1 failed' },
    { t: 'memory', count: 3, ms: 12 },
    { t: 'delta', text: '## Итог\n\nВсё <img src=x onerror="window.__pwned=1"> в порядке' },
    { t: 'delta', text: ' {"do":"cmd","text":"вид профи"}{"do":"cmd","text":"модель claude"}.' },
  ]);
  assert.equal(await page.textContent('#nowText'), 'Bash · pytest -q');
  assert.equal(await statusText(page), 'Ника · отвечаю…');
  await emit(page, [{ t: 'done' }]);
  const facts = await page.evaluate(() => ({
    answer: document.querySelector('.tolva-msg.bot').innerHTML,
    imgs: document.querySelectorAll('#flow img').length,
    pwned: window.__pwned === 1,
    steps: [...document.querySelectorAll('#workList .tolva-step')].map((el) => el.className.replace('tolva-step ', '') + ':' + el.querySelector('.label').textContent),
    diffShown: getComputedStyle(document.querySelector('[data-id="call-7"] .box')).display !== 'none',
    refs: [...document.querySelectorAll('.tolva-ref')].map((el) => el.textContent),
    nowHidden: document.getElementById('core').classList.contains('tolva-now-idle'),
    pro: document.body.classList.contains('pro-mode'),
    suggestion: document.querySelector('.tolva-suggest .grow')?.textContent,
  }));
  assert.match(facts.answer, /<h4>Итог<\/h4>/);
  assert.doesNotMatch(facts.answer, /do&quot;|"do"/);
  assert.equal(facts.imgs, 0);
  assert.equal(facts.pwned, false);
  // The thought is settled with the turn: nothing stays pending after "done".
  assert.deepEqual(facts.steps, ['mind ok:Смотрю   файл\nотчёта', 'ok:edit — правка отчёта', 'ok:Bash — pytest -q', 'bad:pytest — ошибка',
    'ok:Память: найдено 3 · 12 мс']);
  assert.equal(facts.diffShown, true);
  assert.deepEqual(facts.refs, ['‹›edit', '✓Bashok', '▸pytest']);
  assert.equal(facts.nowHidden, true);
  assert.equal(await statusText(page), 'Ника · готова');
  // Presentation from the model acts at once; an engine change waits for the user's click.
  assert.equal(facts.pro, true);
  assert.equal(facts.suggestion, 'Предлагаю: модель claude');
  assert.deepEqual(await calls(page, 'tolva_set_engine'), []);
  await page.click('.tolva-suggest button');
  assert.deepEqual(await calls(page, 'tolva_set_engine'), [{ engine: 'claude' }]);
  // A step reference highlights its work item.
  await page.click('.tolva-ref.code');
  assert.equal(await page.evaluate(() => document.querySelector('[data-id="call-7"]').classList.contains('picked')), true);
  // The next message is another turn of the same conversation.
  await send(page, 'А теперь итог');
  assert.equal((await calls(page, 'tolva_say')).length, 2);
  await emit(page, [
    { t: 'thought', text: 'Считаю итог' },
    { t: 'toolcall', id: 11, name: 'Bash', summary: 'wc -l' },
    { t: 'fallback', from: 'kavra' },
    { t: 'error', text: 'модель недоступна' },
  ]);
  assert.equal(await statusText(page), 'Ника · модель недоступна');
  // A failed turn leaves nothing pending either: what it opened ends as failed.
  const ended = await page.evaluate(() => [...document.querySelectorAll('#workList .tolva-step')].slice(-3)
    .map((el) => el.className.replace('tolva-step ', '') + ':' + el.querySelector('.icon').textContent));
  assert.deepEqual(ended, ['mind bad:✕', 'bad:✕', 'bad:✕']);
  await context.close();
});

test('local commands act without a turn; other texts go to the model', async (t) => {
  const cases = [
    { name: 'new topic from the slash menu', text: '/новая', cmd: 'tolva_create_topic', args: { title: null } },
    { name: 'new topic with a title', text: 'Новая тема: Отпуск', cmd: 'tolva_create_topic', args: { title: 'Отпуск' } },
    { name: 'second row of the list', text: 'тема 2', cmd: 'tolva_switch_topic', args: { topicNo: 5 } },
    { name: 'engine', text: 'модель кодекс', cmd: 'tolva_set_engine', args: { engine: 'codex' } },
    { name: 'silent mode', text: 'Тишина!', cmd: 'tolva_set_brief', args: { on: false, tts: false }, reply: 'Режим тишины включён, Сэр. Отвечаю только на экране.' },
    { name: 'no such topic', text: 'тема 3', cmd: 'tolva_say', args: { text: 'тема 3', brief: false, tts: false } },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const answer = { topics: TOPICS.map((r) => ({ ...r, active: r.topic_no === 5 })), activeTopicNo: 5, history: [{ role: 'me', text: 'старое' }] };
      const { page, context } = await open({ tolva_create_topic: answer, tolva_switch_topic: answer });
      await send(page, c.text);
      await page.waitForFunction((cmd) => window.__stubBridge.callsOf(cmd).length > 0, c.cmd);
      const got = await calls(page, c.cmd);
      assert.deepEqual(got[got.length - 1], c.args);
      if (c.cmd !== 'tolva_say') assert.deepEqual(await calls(page, 'tolva_say'), []);
      if (c.reply) assert.equal(await page.textContent('.tolva-msg.bot'), c.reply);
      if (c.cmd === 'tolva_switch_topic') {
        await page.waitForFunction(() => document.getElementById('btnTopic').textContent === 'Налоги');
        assert.equal(await statusText(page), 'Ника · тема «Налоги»');
        assert.equal(await page.textContent('.tolva-msg.me'), 'старое');
      }
      await context.close();
    });
  }
});

test('a model picked in the menu switches through the program', async (t) => {
  const cases = [
    { name: 'accepted', answer: null, status: 'Ника · модель: deepseek-v4.1-flash', label: 'deepseek-v4.1-flash' },
    { name: 'refused', answer: { __error: 'модель недоступна по тарифу' }, status: 'Ника · модель недоступна по тарифу', label: 'qwen4-35b-a3b' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { page, context } = await open({ tolva_set_engine: c.answer });
      await page.click('#btnModel');
      const rows = await page.evaluate(() => [...document.querySelectorAll('.tolva-pop .item')].map((el) => el.textContent));
      assert.deepEqual(rows, ['qwen4-35b-a3b', 'deepseek-v4.1-flash']);
      await page.click('.tolva-pop .item:nth-of-type(2)');
      assert.deepEqual(await calls(page, 'tolva_set_engine'), [{ engine: 'kavra', model: 'deepseek-v4.1-flash' }]);
      await page.waitForFunction((s) => document.getElementById('statusText').textContent === s, c.status);
      assert.equal(await page.textContent('#btnModel'), c.label);
      await context.close();
    });
  }
});

test('quota stop and the network put the page in memory-only mode with its banner', async () => {
  const { page, context } = await open({}, SILENT);
  await emit(page, [{ t: 'quota', status: { maxPct: 100, hardStopped: false, policy: { hard_stop_at_100: true } } }]);
  assert.equal(await bannerText(page), 'Квота месяца исчерпана · ответы переведены в режим «Только память»');
  assert.equal(await statusText(page), 'Ника · Только память · квота');
  assert.equal(await page.getAttribute('#composer', 'placeholder'), 'Только память · местный поиск (квота исчерпана)');
  // A turn in memory-only mode ends in memory-only mode again.
  await send(page, 'что у нас по налогам');
  assert.equal(await statusText(page), 'думаю…');
  await emit(page, [{ t: 'delta', text: 'Из памяти: ничего нового.' }, { t: 'done' }]);
  assert.equal(await statusText(page), 'Ника · Только память · квота');
  // A card waiting for the user's answer keeps its waiting state through the next quota
  // snapshot; once it is answered the status rests in memory-only mode again, not «готова».
  await emit(page, [{ t: 'mail_draft', draft: { id: 'd-quota', to: 'buh@example.ru', subject: 'Акт', body: '' } }]);
  assert.equal(await statusText(page), 'Ника · ждёт вашего ответа');
  await emit(page, [{ t: 'quota', status: { maxPct: 100, hardStopped: false, policy: { hard_stop_at_100: true } } }]);
  assert.equal(await statusText(page), 'Ника · ждёт вашего ответа');
  await page.click('.tolva-ask [data-answer="no"]');
  await page.waitForSelector('.tolva-ask[data-state="refused"]');
  assert.equal(await statusText(page), 'Ника · Только память · квота');
  await context.setOffline(true);
  await page.waitForFunction(() => document.querySelector('#bannerSlot .grow')?.textContent.includes('нет сети'));
  assert.equal(await bannerText(page), 'Квота месяца исчерпана, нет сети · работаю в режиме «Только память»');
  await emit(page, [{ t: 'quota', status: { maxPct: 40 } }]);
  assert.equal(await bannerText(page), 'Нет сети · работаю в режиме «Только память»');
  assert.equal(await statusText(page), 'Ника · Только память · нет сети');
  await context.setOffline(false);
  await page.waitForFunction(() => document.querySelector('#bannerSlot .grow') === null);
  assert.equal(await statusText(page), 'Ника · готова');
  // Cooling: dismissed by its close button, back only after use fell below 80 %.
  const cooling = { t: 'quota', status: { maxPct: 85, cooldownActive: true } };
  await emit(page, [cooling]);
  assert.equal(await bannerText(page), 'Израсходовано 85 % квоты · включён экономный режим');
  await page.click('[data-banner-close]');
  await emit(page, [cooling]);
  assert.equal(await bannerText(page), null);
  await emit(page, [{ t: 'quota', status: { maxPct: 50 } }, cooling]);
  assert.equal(await bannerText(page), 'Израсходовано 85 % квоты · включён экономный режим');
  await context.close();
});

test('the status dot takes the colour of its state: ready green, working accent, waiting amber, failed red, memory grey', async () => {
  const { page, context } = await open({}, SILENT);
  const dot = () => page.evaluate(() => {
    const el = document.getElementById('statusDot');
    const probe = document.createElement('span');
    document.body.appendChild(probe);
    const colour = (token) => {
      probe.style.setProperty('color', `var(${token})`);
      return getComputedStyle(probe).color;
    };
    const tokens = Object.fromEntries(['--c-ok-fill', '--c-accent', '--c-warn-fill', '--c-bad-fill', '--c-muted'].map((t) => [t, colour(t)]));
    probe.remove();
    const shown = getComputedStyle(el).backgroundColor;
    return [el.dataset.state, Object.keys(tokens).find((t) => tokens[t] === shown) || shown];
  });
  const steps = [
    { name: 'ready', act: async () => {}, want: ['idle', '--c-ok-fill'] },
    { name: 'thinking', act: () => send(page, 'Проверь отчёт'), want: ['think', '--c-accent'] },
    { name: 'doing', act: () => emit(page, [{ t: 'toolcall', id: 1, name: 'Bash', summary: 'ls' }]), want: ['do', '--c-accent'] },
    { name: 'answering', act: () => emit(page, [{ t: 'delta', text: 'Готово.' }]), want: ['speak', '--c-accent'] },
    { name: 'failed', act: () => emit(page, [{ t: 'error', text: 'модель недоступна' }]), want: ['error', '--c-bad-fill'] },
    { name: 'memory only', act: () => emit(page, [{ t: 'quota', status: { maxPct: 100 } }]), want: ['memory', '--c-muted'] },
    { name: 'waiting for a yes', act: () => emit(page, [{ t: 'mail_draft', draft: { id: 'd-dot', to: 'a@b.ru', subject: 'Акт', body: '' } }]),
      want: ['wait', '--c-warn-fill'] },
  ];
  for (const step of steps) {
    await step.act();
    assert.deepEqual(await dot(), step.want, step.name);
  }
  await context.close();
});

test('work list: 200 items at most, results without a call get their own item, tech notices', async () => {
  const { page, context } = await open();
  const events = [];
  for (let i = 1; i <= 201; i++) events.push({ t: 'toolcall', id: i, name: 'step' + i });
  events.push({ t: 'toolres', ok: true, name: 'ls' }, { t: 'notice', text: 'служебное', techOnly: true }, { t: 'thought' }, { t: 'companion_run' });
  await emit(page, events);
  const facts = await page.evaluate(() => {
    const steps = [...document.querySelectorAll('#workList .tolva-step .label')].map((el) => el.textContent);
    return { count: steps.length, first: steps[0], last: steps.slice(-2), bg: document.getElementById('bgCount').textContent };
  });
  assert.deepEqual(facts, { count: 200, first: 'Шаг step4', last: ['ls — готово', 'служебное'], bg: '0' });
  await page.evaluate(() => document.body.classList.add('pro-mode'));
  await emit(page, [{ t: 'notice', text: 'для профи', techOnly: true }]);
  assert.equal(await bannerText(page), 'для профи');
  await context.close();
});

test('persona switch: displays refresh on success; on failure the rows and the notice', async (t) => {
  const cases = [
    { name: 'success', answer: { name: 'Лев', personaId: 'lev', mode: 'chat', voice: 'masha', engine: 'claude' },
      status: 'Лев · Лев загружена — готова', banner: null, button: 'Лев' },
    { name: 'live memory busy', answer: { __error: 'Error: Живую память не открыть: занята' },
      status: 'Ника · готова', banner: 'Живую память не открыть: занята — осталась Ника', button: 'Ника' },
    { name: 'other failure', answer: { __error: 'нет личности' },
      status: 'Ника · готова', banner: 'Не удалось переключить личность — осталась Ника', button: 'Ника' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { page, context } = await open({ tolva_switch_persona: c.answer, tolva_list_personas: HELLO.personas, tolva_list_topics: TOPICS });
      await send(page, 'тема 2');
      await page.click('#btnPersona');
      const rows = await page.evaluate(() => [...document.querySelectorAll('.tolva-pop .item')].map((el) => el.textContent));
      assert.deepEqual(rows, ['Никабухгалтер', 'Левo3', 'Призвать zizo', 'Личность и память']);
      await page.click('.tolva-pop .item:nth-of-type(2)');
      await page.waitForFunction((s) => document.getElementById('statusText').textContent === s, c.status);
      assert.deepEqual(await calls(page, 'tolva_switch_persona'), [{ id: 'lev' }]);
      assert.equal(await bannerText(page), c.banner);
      assert.equal(await page.textContent('#btnPersona'), c.button);
      if (c.name === 'success') {
        const refreshed = ['tolva_list_personas', 'tolva_list_topics', 'tolva_keys_status', 'tolva_mail_get_account', 'tolva_telegram_status',
          'tolva_quota_status', 'tolva_autonomy_status'];
        await page.waitForFunction((n) => window.__stubBridge.callsOf('tolva_history').length === n, 2);
        const cmds = await order(page);
        for (const cmd of refreshed) assert.ok(cmds.includes(cmd), cmd);
        assert.deepEqual((await calls(page, 'tolva_set_voice')).at(-1), { engine: 'say', voice: 'masha' });
        assert.deepEqual((await calls(page, 'tolva_set_mode')).at(-1), { mode: 'chat' });
        assert.equal(await page.locator('#flow .tolva-msg').count(), 0);
      } else {
        assert.equal(await page.locator('#flow .tolva-msg').count(), 2);
      }
      await context.close();
    });
  }
});

// A companion job does not hold the main dialogue, so the persona may change before "Сейчас" is
// answered; the answer then carries the schedules and quota of the persona left behind.
test('a job run answered after a persona switch leaves the new persona\'s schedules alone', async () => {
  const job = { id: 'morning-digest', title: 'Сводка Ники', enabled: true, trigger: { type: 'daily_at', hour: 8, minute: 0 } };
  const nika = { activeCount: 1, keepAliveOnClose: true, schedules: [job], recentRuns: [], companionRuns: [] };
  const { page, context } = await open({
    tolva_init: { ...HELLO, autonomy: nika }, tolva_schedule_run_now: { __pending: true },
    tolva_switch_persona: { name: 'Лев', personaId: 'lev', mode: 'chat' }, tolva_list_personas: HELLO.personas, tolva_list_topics: TOPICS,
  });
  await page.evaluate(() => window.__tolvaPage.openSettingsSection('autonomySettingsBox'));
  await page.click('[data-run="morning-digest"]');
  await page.waitForFunction(() => window.__stubBridge.pending.length === 1);
  await page.evaluate(() => window.__stubBridge.answer('tolva_autonomy_status', { activeCount: 0, keepAliveOnClose: false, schedules: [], recentRuns: [], companionRuns: [] }));
  await page.evaluate(() => window.__tolvaPage.switchPersona('lev'));
  await page.waitForFunction(() => !document.getElementById('autonomySettingsBox').textContent.includes('Сводка Ники'));
  await page.evaluate((status) => window.__stubBridge.pending[0].resolve({ executed: 1, status, quota: null }), nika);
  await page.waitForFunction(() => !document.querySelector('[data-run="morning-digest"]') || !document.querySelector('[data-run="morning-digest"]').disabled);
  const shown = await page.textContent('#autonomySettingsBox');
  assert.ok(!shown.includes('Сводка Ники'), shown);
  assert.ok(shown.includes('активных расписаний: 0'), shown);
  await context.close();
});

// An errand takes minutes and leaves the main dialogue free: answered after a persona switch, it is
// the first persona's, and its row does not belong in the background list of the one shown now.
test('an errand answered after a persona switch adds no row to the new persona\'s background list', async () => {
  const { page, context } = await open({
    tolva_companion_delegate: { __pending: true },
    tolva_switch_persona: { name: 'Лев', personaId: 'lev', mode: 'chat' }, tolva_list_personas: HELLO.personas, tolva_list_topics: TOPICS,
  });
  await page.evaluate(() => window.__tolvaPage.openSettingsSection('autonomySettingsBox'));
  await page.fill('#companionTask', 'Сверь отчёт Ники');
  await page.click('#btnDelegate');
  await page.waitForFunction(() => window.__stubBridge.pending.length === 1);
  await page.evaluate(() => window.__tolvaPage.switchPersona('lev'));
  await page.evaluate(() => window.__stubBridge.pending[0].resolve({ id: 'run-1', companionId: 'analyst', fromPersona: 'nika',
    taskText: 'Сверь отчёт Ники', status: 'ok' }));
  await page.waitForFunction(() => document.querySelector('#bannerSlot .grow')?.textContent === 'Фоновая задача выполнена ✓');
  const rows = await page.evaluate(() => [...document.querySelectorAll('#bgList .tolva-step')].map((el) => el.textContent));
  assert.ok(!rows.some((row) => row.includes('Сверь отчёт Ники')), JSON.stringify(rows));
  await context.close();
});

test('events of the work list, the background rows and other channels of the conversation', async () => {
  const { page, context } = await open();
  await emit(page, [
    { t: 'fallback', from: 'kavra' },
    { t: 'memory', count: 0 },
    { t: 'model_check', actual: 'gpt-4o-mini', expected: 'kavra:qwen4', mismatch: false },
    { t: 'model_check', actual: 'o3', expected: 'qwen3-32b', mismatch: true },
    { t: 'swarm' },
    { t: 'swarm', status: 'готово' },
    { t: 'autonomy_run' },
    { t: 'companion_run', run: { taskText: 'Сверить счета', status: 'ошибка' } },
    { t: 'telegram_turn', user: 'привет <i>', answer: '**здравствуйте**' },
  ]);
  const facts = await page.evaluate(() => ({
    steps: [...document.querySelectorAll('#workList .tolva-step')].map((el) => el.className.replace('tolva-step ', '') + ':' + el.querySelector('.label').textContent),
    bg: [...document.querySelectorAll('#bgList .tolva-step')].map((el) => el.className.replace('tolva-step ', '') + ':' + el.querySelector('.grow').textContent),
    bgCount: document.getElementById('bgCount').textContent,
    model: document.getElementById('btnModel').textContent,
    mismatch: document.getElementById('btnModel').classList.contains('mismatch'),
    me: document.querySelector('.tolva-msg.me').textContent,
    bot: document.querySelector('.tolva-msg.bot').innerHTML,
  }));
  assert.deepEqual(facts.steps, ['now:Переключение: kavra → memory', 'ok:Память: найдено 0', 'ok:Модель: gpt-4o-mini',
    'bad:Модель не совпала: ожидалась qwen3-32b, ответила o3']);
  // An expected model with a colon names a provider route: the label keeps the configured model.
  assert.equal(facts.model, 'qwen4-35b-a3b');
  assert.equal(facts.mismatch, true);
  assert.equal(await bannerText(page), 'Подмена модели: ожидалась qwen3-32b, ответила o3');
  assert.deepEqual(facts.bg, ['ok:Сверить счета', 'ok:Фоновое расписание', 'ok:Фоновая подзадача: готово', 'now:Фоновая подзадача: работает']);
  assert.equal(facts.bgCount, '4');
  assert.equal(facts.me, '[Telegram] привет <i>');
  assert.equal(facts.bot, '<p><b>здравствуйте</b></p>');
  await context.close();
});

test('topics menu: search, rows, rename in place and closing a topic', async () => {
  const renamed = TOPICS.map((r) => (r.topic_no === 5 ? { ...r, title: 'Налоги 2025' } : r));
  const { page, context } = await open({ tolva_rename_topic: renamed, tolva_archive_topic: { __error: 'тема занята' } });
  await page.click('#btnTopic');
  const rows = () => page.evaluate(() => [...document.querySelectorAll('.tolva-topic-row')].map((el) => [
    el.querySelector('.grow').textContent, el.querySelector('.meta').textContent, Boolean(el.querySelector('[data-archive]'))]));
  assert.deepEqual(await rows(), [['Основная', 'сейчас', false], ['Налоги', '2', true]]);
  await page.fill('.tolva-pop input[type="search"]', 'НАЛ');
  assert.deepEqual(await rows(), [['Налоги', '2', true]]);
  await page.click('.tolva-topic-row [data-rename]');
  await page.fill('.tolva-topic-row input', '  Налоги 2025 ');
  await page.press('.tolva-topic-row input', 'Enter');
  await page.waitForFunction(() => window.__stubBridge.callsOf('tolva_rename_topic').length === 1);
  assert.deepEqual(await calls(page, 'tolva_rename_topic'), [{ topicNo: 5, title: 'Налоги 2025' }]);
  // The open menu shows the saved title, and a second edit starts from it: the old title left in
  // the row was sent back as a rename when the field was confirmed unchanged.
  await page.waitForFunction(() => document.querySelector('.tolva-topic-row .grow')?.textContent === 'Налоги 2025');
  assert.deepEqual(await rows(), [['Налоги 2025', '2', true]]);
  await page.click('.tolva-topic-row [data-rename]');
  assert.equal(await page.inputValue('.tolva-topic-row input'), 'Налоги 2025');
  await page.press('.tolva-topic-row input', 'Enter');
  assert.equal((await calls(page, 'tolva_rename_topic')).length, 1);
  await page.click('.tolva-topic-row [data-archive]');
  assert.deepEqual(await calls(page, 'tolva_archive_topic'), [{ topicNo: 5 }]);
  await page.waitForFunction(() => document.querySelector('#bannerSlot .grow')?.textContent === 'тема занята');
  // Escape in the field cancels the rename.
  await page.click('#btnTopic');
  await page.click('.tolva-topic-row:nth-of-type(2) [data-rename]');
  await page.fill('.tolva-topic-row input', 'другое');
  await page.press('.tolva-topic-row input', 'Escape');
  assert.equal((await calls(page, 'tolva_rename_topic')).length, 1);
  await context.close();
});

test('composer: Shift+Enter breaks the line, the slash menu moves by arrows, a failed send shows the bridge error', async () => {
  const { page, context } = await open({ tolva_say: { __error: 'канал закрыт' } });
  await page.fill('#composer', '/');
  await page.keyboard.press('ArrowUp');
  await page.keyboard.press('ArrowUp');
  const selected = await page.evaluate(() => document.querySelector('.tolva-slash [aria-selected="true"]').firstChild.textContent);
  assert.equal(selected, '/status');
  await page.keyboard.press('Enter');
  assert.equal(await page.inputValue('#composer'), '/status ');
  assert.equal(await page.locator('.tolva-slash').count(), 0);
  await page.fill('#composer', 'строка');
  await page.press('#composer', 'Shift+Enter');
  await page.keyboard.type('вторая');
  assert.equal(await page.inputValue('#composer'), 'строка\nвторая');
  await page.click('#btnSend');
  await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Ника · нет связи с мостом');
  assert.deepEqual(await calls(page, 'tolva_say'), [{ text: 'строка\nвторая', brief: false, tts: false }]);
  assert.equal(await page.inputValue('#composer'), '');
  await context.close();
});

test('a question sent while an answer is coming waits in the composer and leaves that answer whole', async (t) => {
  const bubbles = (page) => page.evaluate(() => [...document.querySelectorAll('#flow .tolva-msg')]
    .map((el) => (el.classList.contains('me') ? 'me: ' : 'bot: ') + el.textContent));
  await t.test('an answer of this window', async () => {
    const { page, context } = await open();
    await send(page, 'Первый вопрос');
    await emit(page, [{ t: 'delta', text: 'Начало ответа, ' }]);
    await send(page, 'Второй вопрос');
    assert.equal(await statusText(page), 'Ника · ходит ещё прошлый вопрос — дождитесь ответа');
    assert.equal(await page.inputValue('#composer'), 'Второй вопрос');
    await emit(page, [{ t: 'delta', text: 'конец ответа.' }, { t: 'done' }]);
    assert.deepEqual(await bubbles(page), ['me: Первый вопрос', 'bot: Начало ответа, конец ответа.']);
    assert.deepEqual((await calls(page, 'tolva_say')).map((a) => a.text), ['Первый вопрос']);
    // A local command still works meanwhile, and once the answer is over the question goes out.
    await send(page, 'Второй вопрос');
    assert.deepEqual((await calls(page, 'tolva_say')).map((a) => a.text), ['Первый вопрос', 'Второй вопрос']);
    await context.close();
  });
  // Dictation ends while the answer still streams and a draft of the user waits in the composer:
  // the dictated words go below the draft rather than nowhere.
  await t.test('a dictated question beside a draft', async () => {
    const { page, context } = await open({ tolva_mic_start: null, tolva_mic_stop: 'Второй вопрос' });
    await send(page, 'Первый вопрос');
    await emit(page, [{ t: 'delta', text: 'Начало ответа, ' }]);
    await page.fill('#composer', 'черновик');
    await page.click('#btnMic');
    await page.waitForFunction(() => document.getElementById('btnMic').getAttribute('aria-pressed') === 'true');
    await page.click('#btnMic');
    await page.waitForFunction(() => document.getElementById('statusText').textContent.includes('прошлый вопрос'));
    assert.equal(await page.inputValue('#composer'), 'черновик\nВторой вопрос');
    assert.deepEqual((await calls(page, 'tolva_say')).map((a) => a.text), ['Первый вопрос']);
    await context.close();
  });
  await t.test('a turn of another channel refused by the program', async () => {
    const { page, context } = await open({ tolva_say: { __error: 'ходит ещё прошлый вопрос — дождитесь ответа' } });
    await send(page, 'Вопрос');
    await page.waitForFunction(() => document.getElementById('statusText').textContent.includes('прошлый вопрос'));
    assert.equal(await statusText(page), 'Ника · ходит ещё прошлый вопрос — дождитесь ответа');
    await context.close();
  });
});

test('a topic change or a local command while an answer is coming leaves that answer whole', async (t) => {
  const bubbles = (page) => page.evaluate(() => [...document.querySelectorAll('#flow .tolva-msg')]
    .map((el) => (el.classList.contains('me') ? 'me: ' : 'bot: ') + el.textContent));
  const refused = 'дождитесь завершения текущего ответа перед сменой темы';
  // Each act comes in the same task as the second delta, before a frame could paint it.
  const cases = [
    { name: 'a topic picked in the menu', storage: SILENT, act: () => window.__tolvaPage.topicsApi.switchTo(5), local: [] },
    { name: 'a new topic', storage: SILENT, act: () => window.__tolvaPage.topicsApi.create(null), local: [] },
    { name: 'a local command before the voice revealed the answer', storage: {},
      act: () => window.__tolvaPage.conversation.submitText('тишина'),
      local: ['me: тишина', 'bot: Режим тишины включён, Сэр. Отвечаю только на экране.'] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { page, context } = await open({ tolva_switch_topic: { __error: refused }, tolva_create_topic: { __error: refused } }, c.storage);
      await send(page, 'Вопрос');
      await emit(page, [{ t: 'delta', text: 'Начало ответа, ' }]);
      await page.evaluate((act) => {
        window.__stubBridge.emit({ t: 'delta', text: 'середина, ' });
        (0, eval)('(' + act + ')')();
      }, c.act.toString());
      await emit(page, [{ t: 'delta', text: 'конец ответа.' }, { t: 'done' }]);
      const shown = await bubbles(page);
      assert.deepEqual(shown.filter((b) => !c.local.includes(b)), ['me: Вопрос', 'bot: Начало ответа, середина, конец ответа.']);
      assert.deepEqual(shown.filter((b) => c.local.includes(b)), c.local);
      await context.close();
    });
  }
});

test('a topic change leaves the cards still waiting for an answer below the new history; answered ones go with the old messages', async (t) => {
  const changed = { topics: TOPICS.map((row) => ({ ...row, active: row.topic_no === 5 })), activeTopicNo: 5,
    history: [{ role: 'me', text: 'Что с налогами?' }, { role: 'sys', text: 'Декларация сдана.' }] };
  const cases = [
    { name: 'a topic picked', act: () => window.__tolvaPage.topicsApi.switchTo(5) },
    { name: 'a new topic', act: () => window.__tolvaPage.topicsApi.create(null) },
    { name: 'a topic closed', act: () => window.__tolvaPage.topicsApi.archive(5) },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { page, context } = await open({ tolva_switch_topic: changed, tolva_create_topic: changed, tolva_archive_topic: changed });
      await send(page, 'Подготовь письмо и правку');
      await emit(page, [{ t: 'delta', text: 'Готово.' }, { t: 'done' },
        { t: 'mail_draft', draft: { id: 'd-1', to: 'buh@example.ru', subject: 'Акт', body: 'Добрый день' } },
        { t: 'office_pending', action: { id: 'off-1', target_path: '/home/u/отчёт.docx', summary: 'Итого: 90 → 100' } },
        { t: 'mail_draft', draft: { id: 'd-2', to: 'old@example.ru', subject: 'Старое', body: '…' } }]);
      await page.click('#flow .tolva-ask[data-record="mail:d-2"] [data-answer="no"]');
      await page.waitForSelector('#flow .tolva-ask[data-record="mail:d-2"]:not([data-open])');
      await page.evaluate((act) => (0, eval)('(' + act + ')')(), c.act.toString());
      await page.waitForFunction(() => document.querySelector('#flow .tolva-msg')?.textContent === 'Что с налогами?');
      const flow = await page.evaluate(() => [...document.getElementById('flow').children].map((el) => (el.classList.contains('tolva-day') ? 'day'
        : el.classList.contains('tolva-ask') ? 'card ' + el.getAttribute('data-record') : (el.classList.contains('me') ? 'me: ' : 'bot: ') + el.textContent)));
      assert.deepEqual(flow, ['day', 'me: Что с налогами?', 'bot: Декларация сдана.', 'card mail:d-1', 'card file:off-1']);
      // The kept cards still answer.
      await page.click('#flow .tolva-ask[data-record="mail:d-1"] [data-answer="yes"]');
      assert.deepEqual(await calls(page, 'tolva_mail_send_draft'), [{ draftId: 'd-1' }]);
      await context.close();
    });
  }
});

test('with speech on the answer waits for the voice, then shows', async () => {
  const { page, context } = await open({}, {});
  await send(page, 'Привет');
  await emit(page, [{ t: 'delta', text: 'Здравствуйте' }]);
  assert.equal(await statusText(page), 'готовлю голос…');
  await page.waitForSelector('.tolva-msg.bot');
  await emit(page, [{ t: 'done' }]);
  assert.equal(await page.textContent('.tolva-msg.bot'), 'Здравствуйте');
  // A delta from a turn the page did not start drops the previous answer and starts anew.
  await emit(page, [{ t: 'delta', text: 'Сообщение из фона' }, { t: 'done' }]);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.tolva-msg.bot')].map((el) => el.textContent)),
    ['Здравствуйте', 'Сообщение из фона']);
  await context.close();
});

test('with speech on, the cards an answer raised before it showed come below that answer, as they come when it shows at once', async (t) => {
  const flowOrder = (page) => page.evaluate(() => [...document.getElementById('flow').children].map((el) => {
    if (el.matches('.tolva-ask')) return 'card ' + el.getAttribute('data-record');
    if (el.matches('.tolva-msg')) return (el.classList.contains('me') ? 'me: ' : 'bot: ') + el.textContent;
    return el.className;
  }));
  const cases = [
    { name: 'speech on: the answer waits for its voice', storage: {} },
    { name: 'speech off: the answer shows as it comes', storage: SILENT },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { page, context } = await open({}, c.storage);
      // A card still waiting from before the turn stays above it.
      await emit(page, [{ t: 'mail_draft', draft: { id: 'd-old', to: 'old@example.ru', subject: 'Старое', body: '' } }]);
      await send(page, 'Подготовь письмо бухгалтерии и правку акта');
      // A tool asks leave before the answer begins: its card stays above the answer, which comes after it.
      await emit(page, [
        { t: 'permission_request', id: 'p-1', tool: 'office_patch_docx', kind: 'edit', input: '{}' },
        { t: 'permission_result', id: 'p-1', allowed: true },
        { t: 'delta', text: 'Подготовила письмо и правку акта.' },
        { t: 'mail_draft', draft: { id: 'd-new', to: 'buh@example.ru', subject: 'Акт', body: 'Добрый день' } },
        { t: 'office_pending', action: { id: 'op-1', target_path: '/home/u/Документы/акт.docx', summary: 'правка' } },
        { t: 'done' },
      ]);
      await page.waitForSelector('.tolva-msg.bot');
      assert.deepEqual(await flowOrder(page), ['card mail:d-old', 'me: Подготовь письмо бухгалтерии и правку акта',
        'card perm:p-1', 'bot: Подготовила письмо и правку акта.', 'card mail:d-new', 'card file:op-1']);
      await context.close();
    });
  }
});

test('the persona button shows once there is a choice and never widens the bar', async (t) => {
  const personas = [{ id: 'a', name: 'Анастасия-Длинное-Имя' }, { id: 'b', name: 'Лев' }];
  const cases = [
    { width: 360, personas, shown: false }, { width: 481, personas, shown: true }, { width: 1040, personas, shown: true },
    { width: 1040, personas: personas.slice(0, 1), shown: false },
  ];
  for (const c of cases) {
    await t.test(`${c.width} px, ${c.personas.length} persona(s)`, async () => {
      const { page, context } = await site.open(site.origin + '/index.html?onb=0', {
        viewport: { width: c.width, height: 640 }, storage: SILENT,
        bridge: { tolva_init: { ...HELLO, personas: c.personas, personaId: 'a' } },
      });
      await page.waitForFunction(() => window.__stubBridge.callsOf('tolva_history').length === 1);
      const bar = await page.evaluate(() => {
        const el = document.getElementById('bar');
        return { overflow: el.scrollWidth > el.clientWidth, shown: getComputedStyle(document.getElementById('btnPersona')).display !== 'none' };
      });
      assert.deepEqual(bar, { overflow: false, shown: c.shown });
      await context.close();
    });
  }
});

test('a persona switch takes the old persona\'s waiting cards away, and their waiting line and state go with them', async () => {
  const { page, context } = await open({ tolva_switch_persona: { name: 'Лев', personaId: 'lev', mode: 'chat' },
    tolva_list_personas: HELLO.personas, tolva_list_topics: TOPICS });
  await emit(page, [{ t: 'mail_draft', draft: { id: 'd-1', to: 'buh@example.ru', subject: 'Акт', body: 'Добрый день' } },
    { t: 'office_pending', action: { id: 'off-1', target_path: '/home/u/отчёт.docx', summary: 'Итого: 90 → 100' } }]);
  assert.equal(await page.textContent('#nowText'), 'Жду вашего «да»');
  await page.evaluate(() => window.__tolvaPage.switchPersona('lev'));
  await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Лев · Лев загружена — готова');
  assert.equal(await page.locator('#flow .tolva-ask').count(), 0);
  assert.equal(await page.textContent('#nowText'), '');
  assert.equal(await page.evaluate(() => document.getElementById('core').classList.contains('tolva-now-idle')), true);
  // A card of the new persona waits on its own, and its answer brings the page back to ready.
  await emit(page, [{ t: 'mail_draft', draft: { id: 'd-7', to: 'lev@example.ru', subject: 'Счёт', body: '…' } }]);
  assert.equal(await statusText(page), 'Лев · ждёт вашего ответа');
  await page.click('#flow .tolva-ask[data-record="mail:d-7"] [data-answer="no"]');
  await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Лев · готова');
  assert.equal(await page.evaluate(() => document.getElementById('core').classList.contains('tolva-now-idle')), true);
  await context.close();
});

test('a reader scrolled up to earlier messages keeps the place while an answer streams; one at the end follows it', async () => {
  const history = [];
  for (let i = 1; i <= 40; i++) history.push({ role: 'me', text: 'вопрос ' + i }, { role: 'sys', text: 'ответ ' + i + '\n\nещё строка' });
  const { page, context } = await open({ tolva_history: history });
  await page.waitForFunction(() => document.querySelectorAll('#flow .tolva-msg').length === 80);
  const place = () => page.evaluate(() => {
    const flow = document.getElementById('flow');
    return { top: Math.round(flow.scrollTop), atEnd: flow.scrollHeight - flow.scrollTop - flow.clientHeight <= 2 };
  });
  const frames = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.equal((await place()).atEnd, true);
  await send(page, 'Расскажи подробно');
  await emit(page, [{ t: 'delta', text: 'Первая часть.\n\n' }]);
  await frames();
  assert.equal((await place()).atEnd, true, 'the answer is followed from the end');
  // The reader goes back to the start; the answer goes on, and so do other channels' messages.
  await page.evaluate(() => { document.getElementById('flow').scrollTop = 0; });
  for (let i = 0; i < 10; i++) {
    await emit(page, [{ t: 'delta', text: 'Строка ' + i + ' длинного ответа.\n\n' }]);
    await frames();
  }
  await emit(page, [{ t: 'telegram_turn', user: 'Что нового?', answer: 'Всё спокойно.' }]);
  assert.deepEqual(await place(), { top: 0, atEnd: false });
  // Back at the end, the rest of the answer is followed again; the user's own message always goes to the end.
  await page.evaluate(() => { const flow = document.getElementById('flow'); flow.scrollTop = flow.scrollHeight; });
  await emit(page, [{ t: 'delta', text: 'Последняя часть.\n\n' }, { t: 'done' }]);
  await frames();
  assert.equal((await place()).atEnd, true);
  await page.evaluate(() => { document.getElementById('flow').scrollTop = 0; });
  await send(page, 'Спасибо');
  assert.equal((await place()).atEnd, true);
  await context.close();
});

test('a persona switch the program refuses while an answer streams leaves the status of that answer, not «готова»', async () => {
  const { page, context } = await open({ tolva_switch_persona: { __error: 'дождитесь окончания ответа' }, tolva_list_personas: HELLO.personas });
  await send(page, 'Расскажи подробно');
  await emit(page, [{ t: 'delta', text: 'Первая часть. ' }]);
  await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Ника · отвечаю…');
  assert.equal(await page.evaluate(() => window.__tolvaPage.switchPersona('lev')), false);
  assert.equal(await bannerText(page), 'Не удалось переключить личность — осталась Ника');
  assert.equal(await statusText(page), 'Ника · отвечаю…');
  await emit(page, [{ t: 'delta', text: 'Вторая часть.' }, { t: 'done' }]);
  await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Ника · готова');
  assert.equal(await page.textContent('#flow .tolva-msg.bot'), 'Первая часть. Вторая часть.');
  await context.close();
});
