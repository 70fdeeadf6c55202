// The settings dialog's fixed lists and display rules: which tab shows a section, the engine,
// voice, recognition, mail-preset and bug-category lists, schedule presets and texts, chat-id
// lists, the mail and Telegram status lines, the local quota's labels and the policy it saves,
// and the server balance's pill. Pure: records in, texts and flags out.

import { quotaState, firstChars, eitherField } from './catalog.js';

export const TABS = Object.freeze([
  { id: 'general', label: 'Общие' },
  { id: 'voice', label: 'Голос' },
  { id: 'comms', label: 'Почта и Telegram' },
  { id: 'sub', label: 'Подписка' },
  { id: 'check', label: 'Проверка' },
]);

const SECTION_TABS = Object.freeze({
  quotaSettingsBox: 'sub', apiKeysBox: 'sub', sub: 'sub',
  mailSettingsBox: 'comms', telegramSettingsBox: 'comms', comms: 'comms',
  voice: 'voice',
  btnDoctor: 'check', docList: 'check', check: 'check',
});

// The tab that holds a section id; anything unknown is on "Общие".
export function sectionTab(id) {
  return Object.hasOwn(SECTION_TABS, id) ? SECTION_TABS[id] : 'general';
}

export const ENGINE_CARDS = Object.freeze([
  { id: 'kavra', name: 'Кавра.Radiz', sub: 'шлюз РФ · Qwen 4' },
  { id: 'yandex', name: 'Yandex Cloud', sub: 'AI Studio · РФ' },
  { id: 'dsh', name: 'DeepSeek', sub: 'HTTP /v1' },
  { id: 'claude', name: 'Claude Code', sub: 'stream-json' },
  { id: 'agy', name: 'Antigravity', sub: 'acp · agy' },
  { id: 'codex', name: 'Codex', sub: 'app-server' },
  { id: 'openai', name: 'OpenAI API', sub: 'HTTP /v1' },
  { id: 'memory', name: 'Только память', sub: 'офлайн · без облака' },
]);

export const VOICE_CARDS = Object.freeze([
  { id: 'marin', name: 'Марин', sub: 'OpenAI · Marin' },
  { id: 'cedar', name: 'Сидар', sub: 'OpenAI · Cedar' },
  { id: 'masha', name: 'Маша', sub: 'macOS · локальный' },
]);

export const STT_CARDS = Object.freeze([
  { id: 'local', name: 'Только локально (GigaAM)', sub: 'локальный сервис распознавания на 127.0.0.1:8093, в сеть ничего не уходит' },
  { id: 'openai', name: 'Облако (OpenAI)', sub: 'сервис OpenAI, нужен ключ' },
]);

export function sttNote(mode) {
  return mode === 'openai'
    ? { text: 'В режиме OpenAI запись голоса отправляется на серверы OpenAI.', tone: 'warn' }
    : { text: 'Локальный режим: запись голоса не покидает ваш компьютер.', tone: '' };
}

export const BUG_CATEGORIES = Object.freeze([
  { id: 'auth_or_key', label: 'Вход или ключ доступа' },
  { id: 'model_timeout', label: 'Таймаут или сбой модели' },
  { id: 'quota_mismatch', label: 'Несовпадение остатка / квоты' },
  { id: 'pc_ops_or_files', label: 'Файлы или операции на ПК' },
  { id: 'printer', label: 'Принтер или печать' },
  { id: 'ui_freeze', label: 'Зависание окна' },
  { id: 'other', label: 'Другое' },
]);

// Where a key or password is kept, as the keys status names the key store in use.
export function keyStorePlace(keys) {
  const label = keys && typeof keys.keyStoreLabel === 'string' ? keys.keyStoreLabel.trim() : '';
  return label ? 'сохраняется в хранилище ключей: ' + label : 'сохраняется строго в связке ключей ОС';
}

// Russian digit grouping: thousands apart by a no-break space, a decimal comma.
export function ruNumber(value) {
  const n = Number(value);
  if (!Number.isFinite(n)) return String(value ?? '');
  const [whole, fraction] = Math.abs(n).toString().split('.');
  const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, '\u00a0');
  return (n < 0 ? '−' : '') + grouped + (fraction ? ',' + fraction : '');
}

const pad2 = (n) => String(n).padStart(2, '0');

// Schedules.
export function triggerText(trigger) {
  const t = trigger && typeof trigger === 'object' ? trigger : {};
  if (t.type === 'daily_at') return 'Ежедневно в ' + pad2(Number(t.hour) || 0) + ':' + pad2(Number(t.minute) || 0);
  if (t.type === 'interval_minutes') return 'Каждые ' + (Number(t.minutes) || 60) + ' мин';
  return 'Разово';
}

// "ЧЧ:ММ" as the page reads it: split at ":", a part that is no number becomes 9 (hour) or 0.
export function parseDailyTime(text) {
  const [hour, minute] = String(text ?? '').split(':');
  const read = (part, fallback) => (/^\s*\d+\s*$/.test(part ?? '') ? Number(part) : fallback);
  return { hour: read(hour, 9), minute: read(minute, 0) };
}

// The line under a schedule's title, and its paused reason (shown in the bad colour); each field
// under either name form (the program writes the stored names).
export function scheduleLine(job) {
  let line = triggerText(job.trigger);
  if (eitherField(job, 'deliverTelegram', 'deliver_telegram')) line += ' · Telegram';
  const last = eitherField(job, 'lastStatus', 'last_status');
  if (last) line += ' · итог: ' + last;
  const paused = eitherField(job, 'pausedReason', 'paused_reason');
  return { line, paused: paused ? ' · ' + paused : '' };
}

// The notice after "Сейчас": the command succeeds whenever the pass ran, also when the forced run
// failed or the quota skipped it, so its outcome is read from the newest forced run of the job in
// the answer's status (runs come newest first).
export function runNowOutcome(answer, jobId) {
  const runs = Array.isArray(answer?.status?.recentRuns) ? answer.status.recentRuns : [];
  const forced = 'manual:' + jobId + ':';
  const last = runs.find((r) => r && r.jobId === jobId && typeof r.slotKey === 'string' && r.slotKey.startsWith(forced));
  if (last && (last.status === 'error' || last.status === 'skipped_quota')) {
    return { ok: false, text: 'Ошибка запуска: ' + (last.summary || last.status) };
  }
  return { ok: true, text: 'Фоновая задача выполнена ✓' };
}

function presetJob(id, title, hour, includeMail) {
  return {
    id, title, enabled: true,
    trigger: { type: 'daily_at', hour, minute: 0 },
    kind: { type: 'morning_digest', folderPath: null, includeMail },
    deliverTelegram: true,
    maxRunsPerDay: 4,
  };
}

export const SCHEDULE_PRESETS = Object.freeze([
  { label: '+ Утренняя сводка 09:00', job: presetJob('morning-digest', 'Утренняя сводка почты и Загрузок', 9, true) },
  { label: '+ Проверка Загрузок 18:00', job: presetJob('downloads-evening', 'Вечерняя проверка папки Загрузки', 18, false) },
]);

// The user's own daily schedule; null with the message when title or instruction is missing.
export function ownScheduleJob({ title, time, prompt, telegram }) {
  const name = String(title ?? '').trim();
  const text = String(prompt ?? '').trim();
  if (!name || !text) return { error: 'Укажите название и текст поручения для расписания.' };
  const { hour, minute } = parseDailyTime(time);
  return {
    job: {
      id: '', title: name, enabled: true,
      trigger: { type: 'daily_at', hour, minute },
      kind: { type: 'prompt', prompt: text },
      deliverTelegram: Boolean(telegram),
      maxRunsPerDay: 6,
    },
  };
}

// The "В фоне" rows of the actions panel from the autonomy status.
export function backgroundRows(status) {
  const schedules = Array.isArray(status?.schedules) ? status.schedules.filter((s) => s && s.enabled) : [];
  const runs = Array.isArray(status?.companionRuns) ? status.companionRuns.slice(0, 2) : [];
  const rows = [
    ...schedules.map((s) => ({ icon: 'clock', title: s.title || '', meta: triggerText(s.trigger) })),
    ...runs.map((r) => ({ icon: 'done', title: r.taskText || 'Фоновое поручение', meta: r.status || 'готово' })),
  ];
  const count = schedules.length || Number(status?.activeCount) || 0;
  return { rows, count };
}

export const COMPANIONS = Object.freeze([
  { id: 'analyst', label: 'Аналитик документов (analyst)' },
  { id: 'secretary', label: 'Личный секретарь (secretary)' },
  { id: 'backoffice', label: 'Бэк-офис (backoffice)' },
]);

export function companionRunLines(run) {
  return {
    head: (run.companionId || '') + ' · ' + (run.taskText || ''),
    body: (run.status || '') + ' · ' + (Number(run.tokensUsed) || 0) + ' ток. · ' + firstChars(run.reportText, 140),
  };
}

// Mail.
export const MAIL_PRESETS = Object.freeze([
  { id: 'yandex', label: 'Яндекс', imapHost: 'imap.yandex.ru', smtpHost: 'smtp.yandex.ru' },
  { id: 'mailru', label: 'Mail.ru', imapHost: 'imap.mail.ru', smtpHost: 'smtp.mail.ru' },
  { id: 'gmail', label: 'Gmail', imapHost: 'imap.gmail.com', smtpHost: 'smtp.gmail.com' },
  // The program speaks implicit TLS only, so iCloud's SMTP goes to 465 as well.
  { id: 'icloud', label: 'iCloud', imapHost: 'imap.mail.me.com', smtpHost: 'smtp.mail.me.com' },
  { id: 'custom', label: 'Свой сервер' },
]);

// The form's fields a preset fills: the ports always, the hosts unless it is "Свой сервер".
export function mailPresetFields(id) {
  const preset = MAIL_PRESETS.find((p) => p.id === id);
  if (!preset) return null;
  const fields = { imapPort: '993', smtpPort: '465' };
  if (preset.imapHost) Object.assign(fields, { imapHost: preset.imapHost, smtpHost: preset.smtpHost });
  return fields;
}

// The account to save from the form's fields; the message when a required one is empty.
export function mailAccountToSave(form) {
  const text = (v) => String(v ?? '').trim();
  const email = text(form.email);
  const imapHost = text(form.imapHost);
  const smtpHost = text(form.smtpHost);
  if (!email || !imapHost || !smtpHost) return { error: 'Заполните email, IMAP и SMTP серверы.' };
  const port = (v, fallback) => (text(v) === '' ? fallback : Number(text(v)));
  return {
    cfg: {
      email, displayName: text(form.displayName), imapHost, imapPort: port(form.imapPort, 993),
      smtpHost, smtpPort: port(form.smtpPort, 465), tls: true,
    },
    password: String(form.password ?? '') === '' ? null : String(form.password),
  };
}

export const MAIL_DEFAULT_LINE = 'Без вашего «Да» ни одно письмо не отправляется.';

// The account status as the form shows it. The program counts an account as configured only
// once its password is stored, so a saved account without one is known by its address; a status
// without an address (a persona that has no account) shows the empty form (`blank`), never the
// fields or the line of the persona shown before.
export function mailDisplay(account) {
  const a = account && typeof account === 'object' ? account : {};
  const placeholder = a.has_password
    ? 'Пароль сохранён в связке ключей (оставьте пустым, чтобы не менять)'
    : 'Введите пароль приложения';
  const saved = a.configured === true || (typeof a.email === 'string' && a.email.trim() !== '');
  if (a.configured && a.has_password) {
    return {
      pill: { text: 'подключена ✓', tone: 'ok' }, placeholder,
      line: 'Готово: ' + (a.email || '') + ' · черновиков на «Да»: ' + (Number(a.pending_drafts) || 0),
      onboarding: { button: 'Настроена ✓', text: 'Подключён ящик ' + (a.email || '') + '. Письма отправляются только по кнопке «Да».' },
    };
  }
  if (saved) {
    return { pill: { text: 'нужен пароль', tone: 'bad' }, placeholder, line: 'Почта указана, но пароль приложения ещё не сохранён.', onboarding: null };
  }
  return { pill: { text: 'не настроена', tone: '' }, placeholder, line: MAIL_DEFAULT_LINE, onboarding: null, blank: true };
}

// Telegram.
export const TELEGRAM_DEFAULT_LINE = 'Файлы и письма отправляются только после вашего «Да».';

// The chat list as typed: split at white space, commas and semicolons; non-zero integers only.
export function parseChatIds(text) {
  const out = [];
  for (const part of String(text ?? '').split(/[\s,;]+/)) {
    if (!/^-?\d+$/.test(part)) continue;
    const id = Number(part);
    if (id !== 0 && Number.isSafeInteger(id)) out.push(id);
  }
  return out;
}

// The chat id the adopt button offers: the last refused chat, unless it is already allowed.
export function adoptableChatId(status, typed = '') {
  const id = Number(status?.lastSeenUnauthorizedChatId);
  if (!Number.isSafeInteger(id) || id === 0) return null;
  const allowed = Array.isArray(status?.allowedChatIds) ? status.allowedChatIds.map(Number) : [];
  if (allowed.includes(id) || parseChatIds(typed).includes(id)) return null;
  return id;
}

export function withChatId(text, id) {
  const ids = parseChatIds(text);
  if (!ids.includes(Number(id))) ids.push(Number(id));
  return ids.join(', ');
}

export function telegramDisplay(status) {
  const s = status && typeof status === 'object' ? status : {};
  const allowed = Array.isArray(s.allowedChatIds) ? s.allowedChatIds : [];
  let pill;
  if (s.enabled && s.tokenConfigured && allowed.length > 0) {
    pill = { text: s.botUsername ? '@' + s.botUsername + ' ✓' : 'на связи ✓', tone: 'ok' };
  } else if (s.enabled) {
    pill = { text: 'нужен chat_id/токен', tone: 'bad' };
  } else {
    pill = { text: 'выключена', tone: '' };
  }
  let line = TELEGRAM_DEFAULT_LINE;
  if (s.lastError) line = 'Ошибка Telegram: ' + s.lastError;
  else if (s.enabled) line = 'Обработано: ' + (Number(s.processedCount) || 0) + ' · отклонено чужих: ' + (Number(s.rejectedCount) || 0);
  return {
    enabled: Boolean(s.enabled),
    chats: allowed.join(', '),
    placeholder: s.tokenConfigured
      ? 'Токен сохранён в keystore (оставьте пустым, чтобы не менять)'
      : '123456789:AAE… — токен от @BotFather',
    pill, line,
  };
}

export function telegramConfigToSave({ enabled, chats, token }) {
  const botToken = String(token ?? '').trim();
  return {
    cfg: { enabled: Boolean(enabled), allowedChatIds: parseChatIds(chats), allowedUserIds: [], apiBase: '' },
    botToken: botToken === '' ? null : botToken,
    validate: botToken !== '' || Boolean(enabled),
  };
}

// The local quota.
export function quotaDisplay(snapshot) {
  const s = snapshot && typeof snapshot === 'object' ? snapshot : {};
  const { pct, stopped, cooling } = quotaState(s);
  const policy = s.policy;
  const weekly = Number(eitherField(policy, 'weeklyTokenLimit', 'weekly_token_limit')) || 1500000;
  const daily = Number(eitherField(policy, 'dailyTokenLimit', 'daily_token_limit')) || 0;
  const background = Number(eitherField(policy, 'backgroundDailyTokenLimit', 'background_daily_token_limit')) || 0;
  const threshold = Number(eitherField(policy, 'cooldownThresholdPct', 'cooldown_threshold_pct')) || 80;
  const weekPct = Math.min(100, Math.max(0, Number(s.weekPct) || 0));
  let settingsPill;
  if (stopped) settingsPill = { text: '100 % · Только память', tone: 'bad' };
  else if (cooling) settingsPill = { text: 'охлаждение · ' + pct + ' %', tone: 'amber' };
  else settingsPill = { text: 'норма · ~' + pct + ' %', tone: 'ok' };
  let barTone = '';
  if (stopped || pct >= 100) barTone = 'bad';
  else if (cooling || pct >= 80) barTone = 'warn';
  return {
    pct, stopped, warning: cooling,
    bar: {
      fill: Math.min(100, pct), tone: barTone,
      title: stopped ? 'Квота месяца исчерпана · Только память' : 'Квота месяца · ' + pct + ' %',
      text: 'квота ' + pct + ' %',
    },
    week: { fill: weekPct, tone: stopped ? 'bad' : cooling ? 'warn' : '' },
    settingsPill,
    weekLine: ruNumber(Number(s.weekTokens) || 0) + ' / ' + ruNumber(weekly) + ' ток. · ~$' + (Number(s.weekCostUsd) || 0).toFixed(2),
    dayLine: 'За день: ' + ruNumber(Number(s.dayTokens) || 0) + ' / ' + ruNumber(daily) + ' ток.',
    backgroundLine: 'Фон 24/7: ' + ruNumber(Number(s.backgroundDayTokens) || 0) + ' / ' + ruNumber(background) + ' ток.',
    inputs: { threshold, weekly, hardStop: eitherField(policy, 'hardStopAt100', 'hard_stop_at_100') !== false },
  };
}

export function quotaPolicyToSave({ weekly, threshold, hardStop }) {
  const w = String(weekly ?? '').trim() === '' ? 1500000 : Number(weekly);
  const t = String(threshold ?? '').trim() === '' ? 80 : Number(threshold);
  return {
    weeklyTokenLimit: w,
    dailyTokenLimit: Math.max(5000, Math.round(w / 4)),
    backgroundDailyTokenLimit: Math.max(1000, Math.round(w / 15)),
    cooldownThresholdPct: t,
    hardStopAt100: Boolean(hardStop),
    economyModelSpec: '',
  };
}

// The server balance.
const SERVER_PILLS = Object.freeze({
  ok: ['активен', 'ok'],
  no_key: ['нет ключа', 'warn'],
  unauthorized: ['ключ отклонён (401)', 'bad'],
  subscription_expired: ['срок истёк (403)', 'bad'],
  forbidden: ['нет доступа (403)', 'bad'],
  rate_limited: ['лимит запросов (429)', 'warn'],
  accounting_unavailable: ['учёт недоступен (503)', 'warn'],
});

export function serverQuotaPill(result) {
  const r = result && typeof result === 'object' ? result : {};
  const state = typeof r.state === 'string' ? r.state : '';
  if (Object.hasOwn(SERVER_PILLS, state)) return { text: SERVER_PILLS[state][0], tone: SERVER_PILLS[state][1] };
  if (state === 'quota_exhausted') {
    const budget = r.quota ? r.budget_rub : null;
    return { text: budget !== null && budget !== undefined ? 'лимит ' + ruNumber(budget) + ' ₽ (402)' : 'лимит исчерпан (402)', tone: 'bad' };
  }
  if (state === 'offline') return { text: r.stale ? 'офлайн · кэш' : 'офлайн', tone: 'warn' };
  return { text: state || 'ошибка', tone: 'bad' };
}

export function serverQuotaDetail(result) {
  const r = result && typeof result === 'object' ? result : {};
  let line = r.message || 'Статус получен';
  if (r.quota && typeof r.quota === 'object') {
    line += ' · тариф: ' + (r.quota.plan_id ?? '') + ' · до ' + String(r.quota.current_period_end ?? '').slice(0, 10);
    if (r.stale) line += ' (последние сохранённые данные)';
  }
  return line;
}

// The bug report's digest line.
export function digestLine(preview) {
  return 'SHA-256: ' + String(preview.payload_sha256 || '').slice(0, 16) + '… · согласие ' + (preview.consent_version || '');
}

export function sendOutcome(result) {
  if (result && result.ok) return { ok: true, text: (result.message || '') + (result.report_id ? ' (ID: ' + result.report_id + ')' : '') };
  return { ok: false, text: (result && result.message) || 'Отчёт не отправлен' };
}
