// Display rules of the settings dialog: the tab of a section, the local quota's pill, bar and
// labels and the policy it saves, schedule times and texts, chat-id lists and the adopt button,
// the mail and Telegram status lines, mail presets and the server balance's pill and detail.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  sectionTab, ruNumber, triggerText, parseDailyTime, ownScheduleJob, scheduleLine, backgroundRows, SCHEDULE_PRESETS,
  mailPresetFields, mailAccountToSave, mailDisplay, parseChatIds, adoptableChatId, withChatId, telegramDisplay,
  telegramConfigToSave, keyStorePlace, quotaDisplay, quotaPolicyToSave, serverQuotaPill, serverQuotaDetail, digestLine, sendOutcome,
  runNowOutcome, MAIL_DEFAULT_LINE,
} from '../../../shell/ui/src/settings_rules.js';

test('a section opens the tab that holds it', () => {
  const cases = [['quotaSettingsBox', 'sub'], ['apiKeysBox', 'sub'], ['sub', 'sub'], ['mailSettingsBox', 'comms'],
    ['telegramSettingsBox', 'comms'], ['comms', 'comms'], ['voice', 'voice'], ['btnDoctor', 'check'], ['docList', 'check'],
    ['check', 'check'], ['autonomySettingsBox', 'general'], ['companionRunsBox', 'general'], ['toString', 'general'], ['', 'general']];
  for (const [id, tab] of cases) assert.equal(sectionTab(id), tab, id);
});

test('the local quota: 99.6 % shows 100 % and stops; the pills, bars and lines of each state', () => {
  const stopped = quotaDisplay({ maxPct: 99.6, weekPct: 120 });
  assert.equal(stopped.pct, 100);
  assert.equal(stopped.stopped, true);
  assert.deepEqual(stopped.bar, { fill: 100, tone: 'bad', title: 'Квота месяца исчерпана · Только память', text: 'квота 100 %' });
  assert.deepEqual(stopped.settingsPill, { text: '100 % · Только память', tone: 'bad' });
  assert.deepEqual(stopped.week, { fill: 100, tone: 'bad' });

  // The hard stop off at 100 %: the bar still looks bad, the settings read "норма" unless cooling.
  const unstopped = quotaDisplay({ maxPct: 100, policy: { hard_stop_at_100: false } });
  assert.equal(unstopped.stopped, false);
  assert.equal(unstopped.bar.tone, 'bad');
  assert.equal(unstopped.bar.title, 'Квота месяца · 100 %');
  assert.deepEqual(unstopped.settingsPill, { text: 'норма · ~100 %', tone: 'ok' });
  assert.equal(unstopped.inputs.hardStop, false);
  assert.deepEqual(quotaDisplay({ maxPct: 100, cooldownActive: true, policy: { hardStopAt100: false } }).settingsPill,
    { text: 'охлаждение · 100 %', tone: 'amber' });

  const cooling = quotaDisplay({ maxPct: 86.2, weekPct: 40, policy: { weeklyTokenLimit: 2000000, dailyTokenLimit: 500000,
    backgroundDailyTokenLimit: 133333, cooldownThresholdPct: 85 }, weekTokens: 812345, dayTokens: 1200, backgroundDayTokens: 0, weekCostUsd: 1.5 });
  assert.equal(cooling.warning, true);
  assert.deepEqual([cooling.bar.tone, cooling.week.tone], ['warn', 'warn']);
  assert.deepEqual(cooling.settingsPill, { text: 'охлаждение · 86 %', tone: 'amber' });
  assert.equal(cooling.weekLine, '812\u00a0345 / 2\u00a0000\u00a0000 ток. · ~$1.50');
  assert.equal(cooling.dayLine, 'За день: 1\u00a0200 / 500\u00a0000 ток.');
  assert.equal(cooling.backgroundLine, 'Фон 24/7: 0 / 133\u00a0333 ток.');
  assert.deepEqual(cooling.inputs, { threshold: 85, weekly: 2000000, hardStop: true });

  const calm = quotaDisplay({ maxPct: 12.4 });
  assert.deepEqual([calm.bar.tone, calm.week.tone, calm.settingsPill.text], ['', '', 'норма · ~12 %']);
  assert.deepEqual(quotaDisplay(null).inputs, { threshold: 80, weekly: 1500000, hardStop: true });
});

test('the saved policy: the daily and background limits follow the weekly one, with floors', () => {
  assert.deepEqual(quotaPolicyToSave({ weekly: '10000', threshold: '90', hardStop: false }), {
    weeklyTokenLimit: 10000, dailyTokenLimit: 5000, backgroundDailyTokenLimit: 1000, cooldownThresholdPct: 90,
    hardStopAt100: false, economyModelSpec: '' });
  const defaults = quotaPolicyToSave({ weekly: '', threshold: ' ', hardStop: true });
  assert.deepEqual([defaults.weeklyTokenLimit, defaults.dailyTokenLimit, defaults.backgroundDailyTokenLimit, defaults.cooldownThresholdPct],
    [1500000, 375000, 100000, 80]);
});

test('schedules: times read at ":", trigger texts, the row line and the presets', () => {
  assert.deepEqual(parseDailyTime('7:5'), { hour: 7, minute: 5 });
  assert.deepEqual(parseDailyTime('поздно'), { hour: 9, minute: 0 });
  assert.deepEqual(parseDailyTime('21:xx'), { hour: 21, minute: 0 });
  assert.deepEqual(parseDailyTime('25:99'), { hour: 25, minute: 99 }, 'the page does not range-check');
  const made = ownScheduleJob({ title: ' Бриф ', time: '7:5', prompt: 'Сводка дня', telegram: false });
  assert.deepEqual(made.job, { id: '', title: 'Бриф', enabled: true, trigger: { type: 'daily_at', hour: 7, minute: 5 },
    kind: { type: 'prompt', prompt: 'Сводка дня' }, deliverTelegram: false, maxRunsPerDay: 6 });
  assert.equal(triggerText(made.job.trigger), 'Ежедневно в 07:05');
  assert.equal(ownScheduleJob({ title: 'x', prompt: ' ' }).error, 'Укажите название и текст поручения для расписания.');
  const triggers = [[{ type: 'interval_minutes', minutes: 15 }, 'Каждые 15 мин'], [{ type: 'interval_minutes' }, 'Каждые 60 мин'],
    [{ type: 'once' }, 'Разово'], [null, 'Разово']];
  for (const [trigger, text] of triggers) assert.equal(triggerText(trigger), text);
  assert.deepEqual(scheduleLine({ trigger: { type: 'daily_at', hour: 18, minute: 0 }, deliverTelegram: true, lastStatus: 'ok', pausedReason: 'квота' }),
    { line: 'Ежедневно в 18:00 · Telegram · итог: ok', paused: ' · квота' });
  assert.deepEqual(scheduleLine({ trigger: { type: 'daily_at', hour: 7, minute: 5 }, deliver_telegram: true, last_status: 'error', paused_reason: null }),
    { line: 'Ежедневно в 07:05 · Telegram · итог: error', paused: '' }, 'the stored names');
  const downloads = SCHEDULE_PRESETS[1].job;
  assert.deepEqual([downloads.id, downloads.kind.includeMail, downloads.maxRunsPerDay, downloads.trigger.hour], ['downloads-evening', false, 4, 18]);
  assert.equal(SCHEDULE_PRESETS[0].job.kind.includeMail, true);
  const bg = backgroundRows({ activeCount: 3, schedules: [{ title: 'A', enabled: true, trigger: { type: 'daily_at', hour: 9, minute: 0 } },
    { title: 'B', enabled: false }], companionRuns: [{ taskText: 't1', status: 'ok' }, {}, { taskText: 't3' }] });
  assert.deepEqual(bg, { count: 1, rows: [{ icon: 'clock', title: 'A', meta: 'Ежедневно в 09:00' },
    { icon: 'done', title: 't1', meta: 'ok' }, { icon: 'done', title: 'Фоновое поручение', meta: 'готово' }] });
  assert.equal(backgroundRows({ activeCount: 2 }).count, 2);
});

test('run now: the notice tells the outcome of the forced run, a failed or skipped one as an error', () => {
  const run = (slotKey, status, summary, jobId = 'job-a') => ({ id: 1, jobId, slotKey, status, summary });
  const answer = (...recentRuns) => ({ executed: recentRuns.length ? 1 : 0, status: { recentRuns } });
  const done = { ok: true, text: 'Фоновая задача выполнена ✓' };
  const cases = [
    ['ran well', answer(run('manual:job-a:1798816451024', 'ok', 'Сводка готова')), done],
    ['failed', answer(run('manual:job-a:1798816451024', 'error', 'модель недоступна')),
      { ok: false, text: 'Ошибка запуска: модель недоступна' }],
    ['skipped for quota', answer(run('manual:job-a:1798816451024', 'skipped_quota', 'фоновый дневной или общий лимит исчерпан (100000/100000 ток.)')),
      { ok: false, text: 'Ошибка запуска: фоновый дневной или общий лимит исчерпан (100000/100000 ток.)' }],
    ['failed without a text', answer(run('manual:job-a:1', 'error', '')), { ok: false, text: 'Ошибка запуска: error' }],
    // Only the newest forced run of this job counts: not a due run of the same pass, not another
    // job's, not an older forced run.
    ['the newest forced run of the job', answer(run('daily:job-a:2027-01-01', 'error', 'x'), run('manual:job-b:5', 'error', 'y', 'job-b'),
      run('manual:job-a:4', 'ok', 'z'), run('manual:job-a:3', 'error', 'w')), done],
    ['an id that is a prefix of another', answer(run('manual:job-ab:4', 'error', 'y', 'job-ab')), done],
    ['no status', { executed: 0, status: null }, done],
  ];
  for (const [name, given, expected] of cases) assert.deepEqual(runNowOutcome(given, 'job-a'), expected, name);
});

test('chat ids: split at blanks, commas and semicolons, non-zero integers only; the adopt button', () => {
  assert.deepEqual(parseChatIds(' 123, 456;789\t-100200  0 abc 12.5 007'), [123, 456, 789, -100200, 7]);
  assert.equal(adoptableChatId({ lastSeenUnauthorizedChatId: 555, allowedChatIds: [555] }), null, 'already allowed');
  assert.equal(adoptableChatId({ lastSeenUnauthorizedChatId: 555, allowedChatIds: [1] }, '555'), null, 'already typed');
  assert.equal(adoptableChatId({ lastSeenUnauthorizedChatId: 555, allowedChatIds: [1] }), 555);
  assert.equal(adoptableChatId({ lastSeenUnauthorizedChatId: null }), null);
  assert.equal(withChatId('1; 2', 3), '1, 2, 3');
  assert.equal(withChatId('1, 3', 3), '1, 3');
});

test('the Telegram status and the settings it saves', () => {
  const live = telegramDisplay({ enabled: true, tokenConfigured: true, allowedChatIds: [1, 2], botUsername: 'vela_bot', processedCount: 4, rejectedCount: 1 });
  assert.deepEqual([live.pill, live.line, live.chats], [{ text: '@vela_bot ✓', tone: 'ok' }, 'Обработано: 4 · отклонено чужих: 1', '1, 2']);
  assert.equal(live.placeholder, 'Токен сохранён в keystore (оставьте пустым, чтобы не менять)');
  assert.deepEqual(telegramDisplay({ enabled: true, tokenConfigured: true, allowedChatIds: [1] }).pill, { text: 'на связи ✓', tone: 'ok' });
  assert.deepEqual(telegramDisplay({ enabled: true, tokenConfigured: false, allowedChatIds: [1] }).pill, { text: 'нужен chat_id/токен', tone: 'bad' });
  const off = telegramDisplay({ enabled: false, lastError: 'нет сети' });
  assert.deepEqual([off.pill.text, off.line], ['выключена', 'Ошибка Telegram: нет сети']);
  assert.equal(telegramDisplay({}).line, 'Файлы и письма отправляются только после вашего «Да».');
  assert.deepEqual(telegramConfigToSave({ enabled: false, chats: '5, x', token: ' ' }),
    { cfg: { enabled: false, allowedChatIds: [5], allowedUserIds: [], apiBase: '' }, botToken: null, validate: false });
  assert.equal(telegramConfigToSave({ enabled: false, chats: '', token: '1:A' }).validate, true);
  assert.equal(telegramConfigToSave({ enabled: true, chats: '', token: '' }).validate, true);
});

test('mail: presets fill ports and hosts, the account to save, the status lines', () => {
  assert.deepEqual(mailPresetFields('icloud'), { imapPort: '993', smtpPort: '465', imapHost: 'imap.mail.me.com', smtpHost: 'smtp.mail.me.com' });
  assert.deepEqual(mailPresetFields('custom'), { imapPort: '993', smtpPort: '465' }, 'its own server keeps the hosts');
  assert.equal(mailAccountToSave({ email: 'a@b', imapHost: '', smtpHost: 's' }).error, 'Заполните email, IMAP и SMTP серверы.');
  assert.deepEqual(mailAccountToSave({ email: ' a@b ', displayName: 'Вела', imapHost: 'i', imapPort: '', smtpHost: 's', smtpPort: '2465', password: '' }),
    { cfg: { email: 'a@b', displayName: 'Вела', imapHost: 'i', imapPort: 993, smtpHost: 's', smtpPort: 2465, tls: true }, password: null });
  const ready = mailDisplay({ configured: true, has_password: true, email: 'a@b', pending_drafts: 2 });
  assert.deepEqual([ready.pill, ready.line], [{ text: 'подключена ✓', tone: 'ok' }, 'Готово: a@b · черновиков на «Да»: 2']);
  assert.deepEqual(ready.onboarding, { button: 'Настроена ✓', text: 'Подключён ящик a@b. Письма отправляются только по кнопке «Да».' });
  const noPassword = mailDisplay({ configured: true, has_password: false });
  assert.deepEqual([noPassword.pill.tone, noPassword.line, noPassword.placeholder],
    ['bad', 'Почта указана, но пароль приложения ещё не сохранён.', 'Введите пароль приложения']);
  assert.deepEqual(mailDisplay({}).pill, { text: 'не настроена', tone: '' });
  // The program counts an account as configured only with its password: a saved account without
  // one is told by its address, and a status without an account shows the empty form and the
  // default line, never what was shown before.
  const savedWithoutPassword = mailDisplay({ configured: false, has_password: false, email: 'a@b', imap_host: 'i' });
  assert.deepEqual([savedWithoutPassword.pill, savedWithoutPassword.line, Boolean(savedWithoutPassword.blank)],
    [{ text: 'нужен пароль', tone: 'bad' }, 'Почта указана, но пароль приложения ещё не сохранён.', false]);
  for (const none of [{}, { configured: false, has_password: false, email: null }, { configured: false, has_password: true, email: '' }]) {
    const shown = mailDisplay(none);
    assert.deepEqual([shown.pill.text, shown.line, shown.blank, shown.onboarding], ['не настроена', MAIL_DEFAULT_LINE, true, null], JSON.stringify(none));
  }
});

test('the server balance: a pill per state, never the ok colour but for "ok"', () => {
  const cases = [
    [{ state: 'ok' }, 'активен', 'ok'], [{ state: 'no_key' }, 'нет ключа', 'warn'], [{ state: 'unauthorized' }, 'ключ отклонён (401)', 'bad'],
    [{ state: 'quota_exhausted', quota: { plan_id: 'pro' }, budget_rub: 1500 }, 'лимит 1\u00a0500 ₽ (402)', 'bad'],
    [{ state: 'quota_exhausted', quota: null, budget_rub: null }, 'лимит исчерпан (402)', 'bad'],
    [{ state: 'subscription_expired' }, 'срок истёк (403)', 'bad'], [{ state: 'forbidden' }, 'нет доступа (403)', 'bad'],
    [{ state: 'rate_limited' }, 'лимит запросов (429)', 'warn'], [{ state: 'accounting_unavailable' }, 'учёт недоступен (503)', 'warn'],
    [{ state: 'offline', stale: true }, 'офлайн · кэш', 'warn'], [{ state: 'offline', stale: false }, 'офлайн', 'warn'],
    [{ state: 'server_error' }, 'server_error', 'bad'], [{ state: 'invalid_response' }, 'invalid_response', 'bad'], [{ state: '' }, 'ошибка', 'bad'],
  ];
  for (const [result, text, tone] of cases) assert.deepEqual(serverQuotaPill(result), { text, tone }, JSON.stringify(result));
  assert.equal(serverQuotaDetail({ message: 'Нет связи', stale: true, quota: { plan_id: 'pro', current_period_end: '2027-01-31T00:00:00Z' } }),
    'Нет связи · тариф: pro · до 2027-01-31 (последние сохранённые данные)');
  assert.equal(serverQuotaDetail({}), 'Статус получен');
});

test('where keys are kept: the key store in use, or the keychain when the status names none', () => {
  assert.equal(keyStorePlace({ keyStoreLabel: 'Secret Service (libsecret)' }), 'сохраняется в хранилище ключей: Secret Service (libsecret)');
  assert.equal(keyStorePlace({ keyStoreLabel: '  ' }), 'сохраняется строго в связке ключей ОС');
  assert.equal(keyStorePlace(null), 'сохраняется строго в связке ключей ОС');
});

test('the bug report: digest line and the outcome of a send', () => {
  assert.equal(digestLine({ payload_sha256: 'c933dd8297baac8c3a9022bf743a5803', consent_version: 'v2026-12-22-pilot' }),
    'SHA-256: c933dd8297baac8c… · согласие v2026-12-22-pilot');
  assert.deepEqual(sendOutcome({ ok: true, message: 'Структурированный отчёт доставлен', report_id: 'r-1' }),
    { ok: true, text: 'Структурированный отчёт доставлен (ID: r-1)' });
  assert.deepEqual(sendOutcome({ ok: false, message: '' }), { ok: false, text: 'Отчёт не отправлен' });
  assert.equal(ruNumber(-1234567.5), '−1\u00a0234\u00a0567,5');
});
