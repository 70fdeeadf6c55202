// Approval cards against the stub bridge in Chromium: mail drafts (once per id, sent, edited,
// discarded, failures told), file operations (approved with and without a kept copy, the undo,
// refused), tool permissions (the countdown, cut-short input, results, the turn's end), the
// waiting state, the keyboard on the newest open card, the safety belt, and the pending
// Telegram sends of the Telegram box.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sharedBrowser } from '../harness.mjs';

const site = sharedBrowser({ webgl: false });
const HELLO = { name: 'Ника', ready: true, engine: 'kavra', model: 'qwen4-35b-a3b', personaId: 'nika', mode: 'act' };

async function open(answers = {}, hello = {}) {
  const opened = await site.open(site.origin + '/index.html?onb=0', { bridge: { tolva_init: { ...HELLO, ...hello }, ...answers }, storage: { 'ul.tts': '0' } });
  await opened.page.waitForFunction(() => window.__stubBridge.callsOf('tolva_history').length === 1);
  return opened;
}

const emit = (page, events) => page.evaluate((list) => { for (const ev of list) window.__stubBridge.emit(ev); }, events);
const calls = (page, cmd) => page.evaluate((c) => window.__stubBridge.callsOf(c).map((x) => x.args), cmd);
const statusText = (page) => page.textContent('#statusText');
const bannerText = (page) => page.evaluate(() => document.querySelector('#bannerSlot .grow')?.textContent ?? null);
const CARD = `(el) => ({
  open: el.getAttribute('data-open') === '1', state: el.getAttribute('data-state'),
  title: el.querySelector('.el-title').textContent, subtitle: el.querySelector('.head .el-caption:not(.tolva-ask-label)').textContent,
  label: el.querySelector('.tolva-ask-label').textContent,
  lines: [...el.querySelectorAll('.body .line')].map((l) => (l.classList.contains('warn') ? '!' : '') + l.textContent),
  buttons: [...el.querySelectorAll('button')].map((b) => b.textContent + (b.disabled ? ' (off)' : '')),
})`;
const cards = (page) => page.$$eval('#flow .tolva-ask', (els, fn) => els.map(eval(fn)), CARD);
// The Russian layout's letters as key presses (the test keyboard knows only the US layout).
const pressCyrillic = (page, key) => page.evaluate((k) => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true })), key);
const clock = (date) => new Intl.DateTimeFormat('ru-RU', { timeZone: 'Asia/Novosibirsk', hour: '2-digit', minute: '2-digit' }).format(date);
// A card stamped a moment ago may carry the minute before the one the check reads.
const assertStamped = (actual, make) => {
  const now = Date.now();
  const expected = [now, now - 60000].map((t) => make(clock(new Date(t))));
  assert.ok(expected.includes(actual), `${JSON.stringify(actual)} is none of ${JSON.stringify(expected)}`);
};

const DRAFT = { id: 'd-1', to: ['buh@example.ru', 'boss@example.ru'], cc: 'copy@example.ru', bcc: ['hidden@example.ru'],
  attachments: ['/home/u/akt.pdf'], subject: 'Акт <img src=x onerror="window.__pwned=1">', body: 'Добрый день!\nАкт во вложении.' };

test('a mail draft becomes one card; yes sends it, and the waiting state follows the open cards', async () => {
  const { page, context } = await open({}, { pendingDrafts: [DRAFT] });
  await emit(page, [{ t: 'mail_draft', draft: DRAFT }, { t: 'mail_draft' }]);
  const [card] = await cards(page);
  assert.equal((await cards(page)).length, 1);
  assert.deepEqual(card, {
    open: true, state: null, title: 'Отправить письмо buh@example.ru, boss@example.ru?', label: '',
    subtitle: 'черновик d-1 · копия: copy@example.ru · скрытая копия: hidden@example.ru · вложений: 1',
    lines: ['Кому: buh@example.ru, boss@example.ru', 'Копия (CC): copy@example.ru', '!Скрытая копия (BCC): hidden@example.ru',
      'Вложения: /home/u/akt.pdf', 'Тема: Акт <img src=x onerror="window.__pwned=1">'],
    buttons: ['Да, отправить', 'Править', 'Нет'],
  });
  assert.equal(await page.evaluate(() => document.querySelectorAll('#flow img').length + (window.__pwned ? 1 : 0)), 0);
  assert.equal(await page.textContent('#flow .tolva-ask .text'), 'Добрый день!\nАкт во вложении.');
  assert.equal(await statusText(page), 'Ника · ждёт вашего ответа');
  assert.equal(await page.textContent('#nowText'), 'Жду вашего «да»');
  // Y while typing in the composer is a letter, not an answer.
  await page.focus('#composer');
  await page.keyboard.press('y');
  assert.equal(await page.inputValue('#composer'), 'y');
  assert.deepEqual(await calls(page, 'tolva_mail_send_draft'), []);
  // «Править» asks in the composer and keeps the card open.
  await page.click('#flow .tolva-ask .actions button:nth-of-type(2)');
  assert.equal(await page.inputValue('#composer'), 'Поправь письмо для buh@example.ru, boss@example.ru: ');
  assert.equal((await cards(page))[0].open, true);
  await page.evaluate(() => document.activeElement.blur());
  await pressCyrillic(page, 'н');
  await page.waitForFunction(() => document.querySelector('#flow .tolva-ask').getAttribute('data-state') === 'done');
  assert.deepEqual(await calls(page, 'tolva_mail_send_draft'), [{ draftId: 'd-1' }]);
  const sent = (await cards(page))[0];
  assert.equal(sent.title, 'Письмо buh@example.ru, boss@example.ru отправлено');
  assertStamped(sent.subtitle, (t) => 'по Вашему подтверждению · ' + t);
  assert.deepEqual(sent.buttons, []);
  assert.equal(await page.textContent('#workList .tolva-step:last-child .label'), 'Письмо отправлено (buh@example.ru, boss@example.ru)');
  assert.equal(await statusText(page), 'Ника · готова');
  assert.equal(await page.evaluate(() => document.getElementById('core').classList.contains('tolva-now-idle')), true);
  await context.close();
});

test('a mail card that fails to send or discard opens again with the error told; no refuses it', async () => {
  const { page, context } = await open({ tolva_mail_send_draft: { __error: 'SMTP 535' }, tolva_mail_discard_draft: { __error: 'занят' } });
  await emit(page, [{ t: 'mail_draft', draft: { id: 'd-2', to: 'a@b.ru', subject: 'Тема', body: '' } }]);
  await page.click('#flow .tolva-ask [data-answer="yes"]');
  await page.waitForFunction(() => document.querySelector('#flow .tolva-ask .head .el-caption').textContent === 'ошибка отправки');
  assert.equal(await bannerText(page), 'Ошибка отправки: SMTP 535');
  assert.deepEqual((await cards(page))[0].buttons, ['Да, отправить', 'Править', 'Нет']);
  assert.deepEqual((await cards(page))[0].lines, ['Кому: a@b.ru', 'Вложения: нет', 'Тема: Тема']);
  await page.keyboard.press('n');
  await page.waitForFunction(() => document.querySelector('#flow .tolva-ask .head .el-caption').textContent === 'черновик d-2');
  assert.equal(await bannerText(page), 'Не удалось отменить черновик: занят');
  await page.evaluate(() => window.__stubBridge.answer('tolva_mail_discard_draft', null));
  await pressCyrillic(page, 'т');
  await page.waitForFunction(() => document.querySelector('#flow .tolva-ask').getAttribute('data-state') === 'refused');
  const refused = (await cards(page))[0];
  assert.deepEqual([refused.title, refused.subtitle], ['Черновик отменён', 'письмо не отправлялось']);
  await context.close();
});

test('a mail card refused after its letter went out on a "да" in Telegram says it was sent, not that it was not', async () => {
  // The discarded draft as the program answers it: the send that happened meanwhile left sent_at.
  const sentAt = '2027-01-01T03:04:00+00:00';
  const { page, context } = await open({ tolva_mail_discard_draft: { id: 'd-3', to: 'a@b.ru', cc: '', bcc: '', subject: 'Тема', body: '',
    attachments: [], in_reply_to: null, status: 'discarded', created_at: '2027-01-01T03:00:00+00:00', sent_at: sentAt } });
  await emit(page, [{ t: 'mail_draft', draft: { id: 'd-3', to: 'a@b.ru', subject: 'Тема', body: '' } }]);
  await page.click('#flow .tolva-ask [data-answer="no"]');
  await page.waitForFunction(() => document.querySelector('#flow .tolva-ask').getAttribute('data-state') !== null);
  const card = (await cards(page))[0];
  assert.deepEqual([card.state, card.title, card.subtitle, card.open], ['done', 'Письмо a@b.ru отправлено',
    'по Вашему подтверждению · ' + clock(new Date(sentAt)), false]);
  assert.equal(await statusText(page), 'Ника · готова');
  await context.close();
});

const ACTION = { id: 'off-1-1', kind: 'patch_docx', status: 'pending_approval', target_path: '/home/u/Документы/отчёт.docx',
  summary: 'Правка отчёта\n+новый абзац\n-старый абзац', overwrites_existing: true,
  payload: { edits: [{ paragraph_index: 2, replace: 'Итого <b>100</b>' }] } };

test('a file card approved with a kept copy offers the undo; one without a copy does not; no refuses', async (t) => {
  await t.test('approved with a backup, then undone', async () => {
    const { page, context } = await open({
      tolva_office_resolve_pending: { ...ACTION, status: 'executed', result_summary: 'правок: 1', backup_path: '/home/u/.tolva-backups/отчёт.docx' },
      tolva_office_restore_backup: { ok: true },
    });
    await page.evaluate(() => { window.__tolvaPage.hooks.openDocument = (p) => { window.__opened = p; }; });
    await emit(page, [{ t: 'office_pending', action: ACTION }, { t: 'office_pending', action: ACTION }]);
    const [card] = await cards(page);
    assert.equal((await cards(page)).length, 1);
    assert.deepEqual(card, {
      open: true, state: null, title: 'Подтвердить операцию с файлами?', label: 'off-1-1',
      subtitle: 'перед правкой сохраню копию для отката · /home/u/Документы/отчёт.docx', lines: ['¶2 → Итого <b>100</b>'],
      buttons: ['Да, выполнить', 'Нет', 'Открыть файл'],
    });
    assert.equal(await page.textContent('#flow .tolva-ask .tolva-code-head'), '/home/u/Документы/отчёт.docx+1−1');
    await page.click('#flow .tolva-ask button:text("Открыть файл")');
    assert.equal(await page.evaluate(() => window.__opened), '/home/u/Документы/отчёт.docx');
    await page.keyboard.press('y');
    await page.waitForSelector('#flow .tolva-ask [data-undo]');
    assert.deepEqual(await calls(page, 'tolva_office_resolve_pending'), [{ actionId: 'off-1-1', approve: true }]);
    const done = (await cards(page))[0];
    assert.equal(done.title, '«отчёт.docx» выполнен');
    assertStamped(done.subtitle, (t) => 'правок: 1 · ' + t + ' · копия до правки сохранена');
    assert.equal(await page.$('#flow .tolva-ask .tolva-code'), null);
    assert.equal(await page.textContent('#workList .tolva-step:last-child .label'), 'Операция с файлами выполнена: /home/u/Документы/отчёт.docx');
    await page.click('#flow .tolva-ask [data-undo]');
    await page.waitForFunction(() => !document.querySelector('#flow .tolva-ask [data-undo]'));
    assert.deepEqual(await calls(page, 'tolva_office_restore_backup'), [{ path: '/home/u/Документы/отчёт.docx', backupPath: '/home/u/.tolva-backups/отчёт.docx' }]);
    assertStamped((await cards(page))[0].subtitle, (t) => 'откатили изменение · ' + t);
    assert.equal(await bannerText(page), 'Изменение файла откачено ✓');
    assert.deepEqual(await page.$eval('#workList .tolva-step:last-child', (el) => [el.querySelector('.icon').textContent, el.querySelector('.label').textContent]),
      ['↶', 'Откат файла /home/u/Документы/отчёт.docx']);
    await context.close();
  });
  await t.test('approved without a backup', async () => {
    const moves = { ...ACTION, id: 'off-2', kind: 'organize_folder', overwrites_existing: false, target_path: '/home/u/Загрузки', summary: 'Разложить',
      payload: { moves: null, planned_moves: [{ from: '/home/u/Загрузки/a.pdf', to: '/home/u/Загрузки/PDF/a.pdf' }] } };
    const { page, context } = await open({ tolva_office_resolve_pending: { ...moves, status: 'executed', result_summary: null, backup_path: null } });
    await emit(page, [{ t: 'office_pending', action: moves }]);
    const [card] = await cards(page);
    assert.equal(card.subtitle, 'создание или перенос файла · /home/u/Загрузки');
    assert.deepEqual(card.lines, ['/home/u/Загрузки/a.pdf → /home/u/Загрузки/PDF/a.pdf']);
    await page.click('#flow .tolva-ask [data-answer="yes"]');
    await page.waitForFunction(() => document.querySelector('#flow .tolva-ask').getAttribute('data-state') === 'done');
    assertStamped((await cards(page))[0].subtitle, (t) => t);
    assert.equal(await page.$('#flow .tolva-ask [data-undo]'), null);
    await context.close();
  });
  await t.test('refused, after a failure to refuse', async () => {
    const { page, context } = await open({ tolva_office_resolve_pending: { __error: 'нет такого действия' } });
    await emit(page, [{ t: 'office_pending', action: { id: 'off-3', summary: 'x' } }]);
    assert.deepEqual((await cards(page))[0].buttons, ['Да, выполнить', 'Нет']);
    await page.keyboard.press('n');
    await page.waitForFunction(() => document.querySelector('#banner, #bannerSlot .grow')?.textContent === 'Ошибка отмены: нет такого действия');
    assert.equal((await cards(page))[0].label, 'off-3');
    await page.evaluate(() => window.__stubBridge.answer('tolva_office_resolve_pending', { id: 'off-3', status: 'rejected' }));
    await page.keyboard.press('n');
    await page.waitForFunction(() => document.querySelector('#flow .tolva-ask').getAttribute('data-state') === 'refused');
    const refused = (await cards(page))[0];
    assert.deepEqual([refused.title, refused.subtitle, refused.label], ['Операция отклонена', 'файлы не изменены', 'отклонено']);
    await context.close();
  });
});

test('a file card tells each Word edit as approval carries it out: appended, by index, found and replaced', async () => {
  const { page, context } = await open();
  // Approval takes the first rule that fits: append, then the paragraph index, then find.
  const edits = [
    { append: true, paragraph_index: 3, replace: 'Новый абзац' },
    { paragraph_index: 1, find: 'не ищется', replace: 'Абзац целиком' },
    { find: '1 000 ₽', replace: '9 000 ₽' },
    { paragraph_index: 0, append: false, replace: 'Первый' },
  ];
  await emit(page, [{ t: 'office_pending', action: { ...ACTION, id: 'off-9', payload: { edits } } }]);
  assert.deepEqual((await cards(page))[0].lines,
    ['+¶ Новый абзац', '¶1 → Абзац целиком', '«1 000 ₽» → 9 000 ₽', '¶0 → Первый']);
  await context.close();
});

test('cards show the direction controls of their texts, so a reversed address, path or command cannot pose as another', async () => {
  const { page, context } = await open();
  const RLO = '\u202E';
  await emit(page, [
    { t: 'mail_draft', draft: { id: 'd-rlo', to: 'boss@' + RLO + 'ur.tsil-kcab', subject: 'Счёт\u2067', body: 'Оплатите ' + RLO + '000 1 ₽' } },
    { t: 'office_pending', action: { id: 'off-rlo', target_path: '/home/u/счёт_' + RLO + 'xcod.sh', overwrites_existing: true, summary: 'записать ' + RLO + 'xcod.sh' } },
    { t: 'permission_request', id: 'p-rlo', tool: 'shell\u200F', kind: 'execute', input: 'echo ' + RLO + 'fr- mr' },
  ]);
  const texts = await page.$$eval('#flow .tolva-ask', (els) => els.map((el) => el.textContent));
  assert.equal(texts.length, 3);
  for (const text of texts) assert.doesNotMatch(text, /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/);
  const [mail, file, permission] = await cards(page);
  assert.equal(mail.title, 'Отправить письмо boss@[U+202E]ur.tsil-kcab?');
  assert.deepEqual(mail.lines, ['Кому: boss@[U+202E]ur.tsil-kcab', 'Вложения: нет', 'Тема: Счёт[U+2067]']);
  assert.equal(await page.textContent('#flow .tolva-ask[data-kind="mail"] .text'), 'Оплатите [U+202E]000 1 ₽');
  assert.equal(file.subtitle, 'перед правкой сохраню копию для отката · /home/u/счёт_[U+202E]xcod.sh');
  assert.equal(await page.textContent('#flow .tolva-ask[data-kind="file"] pre'), 'записать [U+202E]xcod.sh');
  assert.equal(permission.title, 'shell[U+200F]');
  assert.equal(await page.textContent('#flow .tolva-ask[data-kind="permission"] pre'), 'echo [U+202E]fr- mr');
  await context.close();
});

test('a card under an open dialog is not answered from the keyboard', async () => {
  const preview = { path: ACTION.target_path, format: 'docx', editable: true, docx_blocks: [{ kind: 'paragraph', index: 0, text: 'Итого' }] };
  const { page, context } = await open({ tolva_office_preview_document: preview,
    tolva_office_resolve_pending: { ...ACTION, status: 'executed', result_summary: null, backup_path: null } });
  await emit(page, [{ t: 'office_pending', action: ACTION }]);
  // "Открыть файл" shows the document over the card; keys typed there, outside a field, are not a decision.
  await page.click('#flow .tolva-ask button:text("Открыть файл")');
  await page.waitForFunction(() => document.getElementById('docStatus').textContent === 'Открыт DOCX · можно править');
  await page.click('#btnDocOpen');
  await page.keyboard.press('y');
  await pressCyrillic(page, 'н');
  await page.keyboard.press('n');
  await pressCyrillic(page, 'т');
  assert.deepEqual(await calls(page, 'tolva_office_resolve_pending'), []);
  assert.equal((await cards(page))[0].open, true);
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#dlgDocs'), true);
  await page.keyboard.press('y');
  await page.waitForFunction(() => document.querySelector('#flow .tolva-ask').getAttribute('data-state') === 'done');
  assert.deepEqual(await calls(page, 'tolva_office_resolve_pending'), [{ actionId: ACTION.id, approve: true }]);
  await context.close();
});

const REQUEST = { t: 'permission_request', id: 'p-1', tool: 'mail_send', kind: 'edit', call_id: 'call_0123456789abcdefXYZ', server: 'tolva-office',
  title: 'Отправка письма', input: '{"to":["a@b.ru"],"bcc":"spy@x.ru","attachments":[]}', input_truncated: false, input_bytes: 52,
  input_missing: false, timeout_ms: 30000 };

test('a permission card counts down, answers once through the program and settles on its result', async () => {
  const { page, context } = await open();
  await emit(page, [REQUEST]);
  const [card] = await cards(page);
  assert.deepEqual(card, {
    open: true, state: null, title: 'mail_send (tolva-office) — Отправка письма', label: '30 с', subtitle: 'edit · #call_0123456789a',
    lines: ['Кому: a@b.ru', '!Скрытая копия (BCC): spy@x.ru', 'Вложения: нет'], buttons: ['Да, разрешить один раз', 'Отклонить'],
  });
  assert.equal(await page.textContent('#flow .tolva-ask-badge'), 'Внешняя отправка');
  assert.deepEqual(await page.evaluate(() => ({ ...window.__tolvaPage.belt })), { color: 'yellow', reason: 'mail_send' });
  await page.waitForFunction(() => document.querySelector('#flow .tolva-ask-label').textContent === '29 с');
  await page.keyboard.press('y');
  assert.deepEqual(await calls(page, 'tolva_permission_reply'), [{ id: 'p-1', allow: true }]);
  assert.deepEqual((await cards(page))[0].buttons, ['Да, разрешить один раз (off)', 'Отклонить (off)']);
  // A result for another id changes nothing.
  await emit(page, [{ t: 'permission_result', id: 'p-9', allowed: true }]);
  assert.equal((await cards(page))[0].open, true);
  await emit(page, [{ t: 'permission_result', id: 'p-1', allowed: true, reason: 'allowed' }]);
  const done = (await cards(page))[0];
  assert.deepEqual([done.state, done.title, done.subtitle, done.label], ['done', 'Выполнено: mail_send', 'Решение передано (разрешить один раз)', '']);
  assert.equal((await page.evaluate(() => window.__tolvaPage.belt.color)), 'green');
  assert.equal(await statusText(page), 'Ника · готова');
  await context.close();
});

test('a permission card shows the input summary after the cut-short warning and before the missing-arguments line', async () => {
  const { page, context } = await open();
  await emit(page, [
    { ...REQUEST, id: 'p-5', input: '{"to":"a@b.ru","bcc":"x@y.ru"}', input_truncated: true, input_bytes: 90000 },
    { ...REQUEST, id: 'p-6', input: '{"to":"a@b.ru"}', input_missing: true, kind: 'execute' },
  ]);
  assert.deepEqual((await cards(page)).map((c) => c.lines), [
    ['!ввод обрезан (всего 90000 байт) — разрешение отключено', 'Кому: a@b.ru', '!Скрытая копия (BCC): x@y.ru'],
    ['Кому: a@b.ru', '!аргументы не переданы (непроверяемо)'],
  ]);
  await context.close();
});

test('permission cards: 400 ms counts from 1 s, cut-short input only refuses, the belt waits for the other cards', async () => {
  const { page, context } = await open({ tolva_permission_reply: { __error: 'запрос разрешения не найден или истёк' } });
  await emit(page, [
    { t: 'mail_draft', draft: { id: 'd-9', to: 'a@b.ru', subject: 's', body: 'b' } },
    { ...REQUEST, id: 'p-2', tool: 'office_patch', server: null, title: 'office_patch', kind: 'execute', call_id: '', input: '{"path":"/x"}',
      input_truncated: true, input_bytes: 70000, timeout_ms: 400 },
  ]);
  const perm = (await cards(page))[1];
  assert.deepEqual([perm.title, perm.subtitle, perm.label], ['office_patch', 'execute', '1 с']);
  assert.deepEqual(perm.lines, ['!ввод обрезан (всего 70000 байт) — разрешение отключено']);
  assert.deepEqual(perm.buttons, ['Да, разрешить один раз (off)', 'Отклонить']);
  assert.equal(await page.textContent('#flow .tolva-ask[data-kind="permission"] .tolva-ask-badge'), 'Манифест отката');
  // The disabled yes does nothing from the keyboard either.
  await page.keyboard.press('y');
  assert.deepEqual(await calls(page, 'tolva_permission_reply'), []);
  await page.waitForFunction(() => document.querySelector('.tolva-ask[data-kind="permission"] .tolva-ask-label').textContent === 'ожидание итога…');
  assert.deepEqual((await cards(page))[1].buttons, ['Да, разрешить один раз (off)', 'Отклонить (off)']);
  await emit(page, [{ t: 'permission_result', id: 'p-2', allowed: false, reason: 'timeout' }]);
  assert.deepEqual((await cards(page))[1].subtitle, 'Отклонено по таймауту');
  // The mail card is still open: the belt stays yellow, the page still waits.
  assert.equal(await page.evaluate(() => window.__tolvaPage.belt.color), 'yellow');
  assert.equal(await statusText(page), 'Ника · ждёт вашего ответа');

  // A reply that fails settles the card as expired; the end of a turn settles what is open.
  await emit(page, [{ ...REQUEST, id: 'p-3', input: '', input_missing: true, kind: 'execute' }, { ...REQUEST, id: 'p-4', input: '', input_missing: true }]);
  const lines = (await cards(page)).slice(2).map((c) => [c.lines, c.buttons[0]]);
  assert.deepEqual(lines, [[['!аргументы не переданы (непроверяемо)'], 'Да, разрешить один раз (off)'], [['!аргументы не переданы'], 'Да, разрешить один раз']]);
  await page.click('.tolva-ask[data-record="perm:p-4"] [data-answer="no"]');
  await page.waitForFunction(() => document.querySelector('.tolva-ask[data-record="perm:p-4"]').getAttribute('data-state') === 'refused');
  assert.equal((await cards(page))[3].subtitle, 'Запрос истёк');
  await emit(page, [{ t: 'delta', text: 'ok' }, { t: 'done' }]);
  assert.deepEqual((await cards(page)).map((c) => c.state), [null, 'refused', 'refused', 'refused']);
  assert.equal((await cards(page))[2].subtitle, 'Ход завершён');
  // The turn's end keeps the page waiting for the mail card.
  assert.equal(await statusText(page), 'Ника · ждёт вашего ответа');
  assert.equal(await page.textContent('#nowText'), 'Жду вашего «да»');
  await context.close();
});

test('pending Telegram sends are answered from their own cards, outside the flow', async () => {
  const { page, context } = await open({ tolva_telegram_resolve_pending: { status: { enabled: true, pendingActions: [] }, message: 'Отправлено в Telegram' } });
  await page.evaluate(() => {
    const box = document.createElement('div');
    box.id = 'tgBox';
    document.body.appendChild(box);
    window.__tgStatus = [];
    window.__tolvaPage.telegramPending(box, [{ id: 'tg-7', summary: 'файл отчёт.pdf → чат 42' }],
      { onStatus: (s) => window.__tgStatus.push(s), onStatusText: (t) => window.__tgStatus.push(t) });
  });
  assert.deepEqual(await page.$$eval('#tgBox .tolva-ask', (els) => els.map((el) => [el.querySelector('.el-title').textContent,
    el.querySelector('.head .el-caption').textContent, [...el.querySelectorAll('button')].map((b) => b.textContent)])),
  [['Подтвердить отправку в Telegram?', 'tg-7 · файл отчёт.pdf → чат 42', ['Да, отправить', 'Нет']]]);
  assert.equal(await statusText(page), 'Ника · готова');
  await page.keyboard.press('y');
  assert.deepEqual(await calls(page, 'tolva_telegram_resolve_pending'), []);
  await page.click('#tgBox button:text("Да, отправить")');
  await page.waitForFunction(() => window.__tgStatus.length === 2);
  assert.deepEqual(await calls(page, 'tolva_telegram_resolve_pending'), [{ actionId: 'tg-7', approve: true }]);
  assert.deepEqual(await page.evaluate(() => window.__tgStatus), [{ enabled: true, pendingActions: [] }, 'Отправлено в Telegram']);
  assert.equal(await bannerText(page), 'Отправлено в Telegram');
  await context.close();
});

test('a pending Telegram send being answered stays busy when a status lists it again meanwhile, and is free again after a failure', async () => {
  const { page, context } = await open({ tolva_telegram_resolve_pending: { __pending: true } });
  const status = { enabled: true, tokenConfigured: true, allowedChatIds: [42], pendingActions: [{ id: 'tg-9', summary: 'файл акт.pdf → чат 42' }] };
  const buttons = () => page.$$eval('#tgPending .tolva-ask button', (els) => els.map((b) => b.textContent + (b.disabled ? ' (off)' : '')));
  await emit(page, [{ t: 'telegram_status', status }]);
  assert.deepEqual(await buttons(), ['Да, отправить', 'Нет']);
  await page.evaluate(() => document.querySelector('#tgPending button').click());
  // The bridge's status after a batch of messages, while the answer is still on its way.
  await emit(page, [{ t: 'telegram_status', status }]);
  assert.deepEqual(await buttons(), ['Да, отправить (off)', 'Нет (off)']);
  await page.evaluate(() => document.querySelector('#tgPending button').click());
  assert.deepEqual(await calls(page, 'tolva_telegram_resolve_pending'), [{ actionId: 'tg-9', approve: true }]);
  await page.evaluate(() => window.__stubBridge.pending.shift().reject(new Error('сеть Telegram недоступна')));
  await page.waitForFunction(() => document.getElementById('tgStatus').textContent === 'Ошибка: сеть Telegram недоступна');
  assert.deepEqual(await buttons(), ['Да, отправить', 'Нет']);
  await context.close();
});

test('a card answered while the voice of the answer is still coming leaves no waiting line behind', async () => {
  const { page, context } = await site.open(site.origin + '/index.html?onb=0', {
    bridge: { tolva_init: HELLO, tolva_tts: { __pending: true } }, storage: { 'ul.tts': '1', 'ul.brief': '0' } });
  await page.waitForFunction(() => window.__stubBridge.callsOf('tolva_history').length === 1);
  await page.fill('#composer', 'Подготовь письмо');
  await page.press('#composer', 'Enter');
  await emit(page, [{ t: 'delta', text: 'Подготовила письмо бухгалтерии, проверьте его.' },
    { t: 'mail_draft', draft: { id: 'd-voice', to: 'buh@example.ru', subject: 'Акт', body: 'Добрый день' } }, { t: 'done' }]);
  assert.equal(await page.textContent('#nowText'), 'Жду вашего «да»');
  await page.click('.tolva-ask [data-answer="no"]');
  await page.waitForSelector('.tolva-ask[data-state="refused"]');
  // The voice is still being prepared: it is what the page does now, not waiting for a yes.
  const facts = () => page.evaluate(() => ({
    now: document.getElementById('core').classList.contains('tolva-now-idle') ? null : document.getElementById('nowText').textContent,
    status: document.getElementById('statusText').textContent,
  }));
  assert.deepEqual(await facts(), { now: null, status: 'готовлю голос…' });
  await page.evaluate(() => { for (const p of window.__stubBridge.pending.splice(0)) p.reject(new Error('нет голоса')); });
  await page.waitForFunction(() => document.getElementById('statusText').textContent === 'Ника · готова');
  assert.deepEqual(await facts(), { now: null, status: 'Ника · готова' });
  await context.close();
});
