// The settings dialog with its five tabs, the options and quota popups, and the displays that
// the session's records feed through page.hooks (keys, mail, telegram, quota, autonomy) and the
// doctor (runDoctor). Every control calls its command through the bridge; outside texts go in
// through textContent only.

import { builder, paintPill, markChoice } from './dom.js';
import { menuHead, menuItem } from './popups.js';
import { KEYS } from './prefs.js';
import { escapeHtml } from './format_md.js';
import { percent } from './scale.js';
import {
  TABS, sectionTab, ENGINE_CARDS, VOICE_CARDS, STT_CARDS, sttNote, BUG_CATEGORIES, SCHEDULE_PRESETS, ownScheduleJob,
  scheduleLine, backgroundRows, COMPANIONS, companionRunLines, MAIL_PRESETS, mailPresetFields, mailAccountToSave,
  MAIL_DEFAULT_LINE, mailDisplay, adoptableChatId, withChatId, telegramDisplay, telegramConfigToSave, TELEGRAM_DEFAULT_LINE,
  quotaDisplay, quotaPolicyToSave, serverQuotaPill, serverQuotaDetail, digestLine, sendOutcome,
} from './settings_rules.js';

const ACCOUNT_PAGE = 'https://kavra-radiz.ru/account';
const DEFAULT_KEY_LINE = 'Один ключ открывает модели РФ (Qwen 4, DeepSeek v4.1 Flash) в рамках подписки. Ключ шифруется в связке; в чат и логи не попадает.';
const DEFAULT_BUG_LINE = 'Промпты, ответы, файлы и пути не отправляются.';
const CONSENT_TEXT = 'Я просмотрел(а) JSON выше и согласен(на) отправить именно эти структурированные коды (без переписки и путей).';

export function createSettings(page) {
  const { doc, bridge, store, dialogs, popups } = page;
  const h = builder(doc);
  const $ = (id) => doc.getElementById(id);
  const body = $('settingsBody');
  const call = (cmd, args = {}) => bridge.invoke(cmd, args);
  const ok = (text) => page.work.add({ cls: 'ok', labelHtml: escapeHtml(text) });
  const state = { keys: null, quota: null, preview: null, telegram: null };

  // Small building blocks.
  const section = (title, id, ...content) => h('section', { cls: 'kas-box', id }, h('h4', { cls: 'kas-box-title', text: title }), ...content);
  const row = (label, ...content) => h('div', { cls: 'kas-row' }, h('span', { cls: 'grow', text: label }), ...content);
  const seg = (attr, choices, onPick) => {
    const el = h('div', { cls: 'el-seg', role: 'group' });
    for (const [value, label] of choices) el.append(h('button', { type: 'button', [attr]: value, text: label, on: { click: () => onPick(value) } }));
    return el;
  };
  const field = (label, input) => h('label', { cls: 'kas-field' }, h('span', { cls: 'el-caption', text: label }), input);
  const input = (props) => h('input', { cls: 'el-field', ...props });
  const btn = (text, onClick, props = {}) => h('button', { type: 'button', cls: 'el-btn', text, on: { click: onClick }, ...props });
  const card = (attr, id, name, sub, onPick) => h('button', { type: 'button', cls: 'kas-card', [attr]: id, on: { click: () => onPick(id) } },
    h('span', { cls: 'el-strong', text: name }), h('span', { cls: 'el-caption', text: sub }));

  // Tabs.
  const tabs = h('nav', { cls: 'el-tabs kas-tabs', role: 'tablist' });
  const panels = {};
  for (const tab of TABS) {
    tabs.append(h('button', { type: 'button', role: 'tab', 'data-tab': tab.id, text: tab.label, on: { click: () => showTab(tab.id) } }));
    panels[tab.id] = h('div', { cls: 'kas-tab', 'data-tab-panel': tab.id, hidden: true });
  }
  body.textContent = '';
  body.append(tabs, ...Object.values(panels));

  function showTab(id) {
    for (const b of tabs.querySelectorAll('[data-tab]')) b.setAttribute('aria-selected', String(b.getAttribute('data-tab') === id));
    for (const [name, panel] of Object.entries(panels)) panel.hidden = name !== id;
  }

  function showSection(id) {
    showTab(sectionTab(id || 'general'));
    const target = id ? $(id) : null;
    if (target && target.scrollIntoView) {
      target.scrollIntoView({ block: 'start' });
      page.win.setTimeout(() => target.scrollIntoView({ block: 'start' }), 30);
    }
  }

  function openSettingsSection(id) {
    if (!dialogs.isOpen('settings')) dialogs.open('settings', id);
    showSection(id);
  }
  page.openSettingsSection = openSettingsSection;

  // ── Общие ──
  const profile = seg('data-profile', [['manager', 'Управляющий'], ['backoffice', 'Бэкофис']], (value) => {
    store.set(KEYS.profile, value);
    markChoice(profile, 'data-profile', value);
  });
  markChoice(profile, 'data-profile', store.get(KEYS.profile) === 'backoffice' ? 'backoffice' : 'manager');
  const scaleFigure = { ui: h('span', { cls: 'el-caption' }), fs: h('span', { cls: 'el-caption' }) };
  const stepper = (knob) => h('div', { cls: 'kas-stepper' },
    btn('−', () => { page.view.changeScale(knob, 'down'); paintScales(); }, { 'data-step': knob + '-down' }),
    scaleFigure[knob],
    btn('+', () => { page.view.changeScale(knob, 'up'); paintScales(); }, { 'data-step': knob + '-up' }));
  // What the view shows now: scales in percent, context place, panel side and whether it shows.
  function viewFacts() {
    const s = page.view.state;
    return {
      ui: percent(s.ui), fs: percent(s.fs), ctxPlace: s.ctxPlace, corePos: s.panel.side,
      theme: store.get(KEYS.theme) || doc.documentElement.getAttribute('data-theme'),
      panelOn: s.sessionPanel === null ? !s.panel.off : s.sessionPanel,
    };
  }
  function paintScales() {
    const v = viewFacts();
    scaleFigure.ui.textContent = v.ui + ' %';
    scaleFigure.fs.textContent = v.fs + ' %';
  }
  const ctxSeg = seg('data-ctx', [['input', 'над вводом'], ['bottom', 'внизу']], (v) => { page.view.setCtxPlace(v, true); paintView(); });
  const sideSeg = seg('data-side', [['right', 'справа'], ['left', 'слева']], (v) => { page.view.setCorePos(v, true); paintView(); });
  const side2Seg = seg('data-side', [['right', 'справа'], ['left', 'слева']], (v) => { page.view.setCorePos(v, true); paintView(); });
  const themeSeg = seg('data-theme-choice', [['dark', 'Тёмная'], ['light', 'Светлая'], ['auto', 'Авто']], (v) => { page.view.setTheme(v); paintView(); });
  const panelSeg = seg('data-panel', [['on', 'вкл'], ['off', 'выкл']], (v) => { page.view.setSessionPanel(v === 'on'); paintView(); });
  const layoutCards = h('div', { cls: 'kas-cards' },
    card('data-layout', 'talk', 'Только разговор', 'панель скрыта', () => { page.view.setSessionPanel(false); paintView(); }),
    card('data-layout', 'panel', 'Разговор + панель', 'ход работы рядом', () => { page.view.setSessionPanel(true); paintView(); }));
  function paintView() {
    const v = viewFacts();
    markChoice(ctxSeg, 'data-ctx', v.ctxPlace);
    markChoice(sideSeg, 'data-side', v.corePos);
    markChoice(side2Seg, 'data-side', v.corePos);
    markChoice(themeSeg, 'data-theme-choice', v.theme);
    markChoice(panelSeg, 'data-panel', v.panelOn ? 'on' : 'off');
    markChoice(layoutCards, 'data-layout', v.panelOn ? 'panel' : 'talk');
    paintScales();
  }
  const engineCards = h('div', { cls: 'kas-cards' });
  for (const e of ENGINE_CARDS) {
    engineCards.append(card('data-engine', e.id, e.name, e.sub, (id) => page.setEngine(id)));
  }
  const belt = h('span', { cls: 'el-pill ok', id: 'beltPill', text: 'Зелёный' });
  panels.general.append(
    section('Vire и профиль', 'general',
      row('Профиль работы', btn('Сменить zizo', () => { dialogs.close('settings'); popups.toggle('persona', $('btnPersona')); }), profile)),
    section('Пояс безопасности и сеть', null, row('Пояс безопасности', belt), row('Сеть', h('span', { cls: 'el-pill', text: 'KavraFlow · Сеть' }))),
    section('Вид', null,
      row('Масштаб интерфейса', stepper('ui')), row('Размер текста', stepper('fs')),
      row('Контекст разговора', ctxSeg), row('Панель действий', sideSeg), row('Тема оформления', themeSeg)),
    section('Панель действий и экран', null, layoutCards, row('Панель действий', panelSeg), row('Сторона панели', side2Seg)),
    section('Двигатель модели (РФ и локальные)', 'engineCards', engineCards),
  );

  // Autonomy.
  const activePill = h('span', { cls: 'el-pill' });
  const keepAlive = h('input', { type: 'checkbox', id: 'keepAliveOnClose', on: { change: () => {
    call('tolva_autonomy_save_config', { keepAliveOnClose: keepAlive.checked }).then(applyAutonomy, (e) => page.notice('Ошибка 24/7: ' + e.message));
  } } });
  const scheduleList = h('div', { cls: 'kas-list', id: 'scheduleList' });
  const own = {
    title: input({ placeholder: 'Вечерний бриф', id: 'ownScheduleTitle' }),
    time: input({ value: '09:00', id: 'ownScheduleTime' }),
    prompt: h('textarea', { cls: 'el-field', rows: 2, id: 'ownSchedulePrompt' }),
    telegram: h('input', { type: 'checkbox', checked: true, id: 'ownScheduleTelegram' }),
  };
  const presets = SCHEDULE_PRESETS.map((p) => btn(p.label, () => {
    call('tolva_schedule_upsert', { job: p.job })
      .then((status) => { applyAutonomy(status); page.notice('Расписание «' + p.job.title + '» включено ✓'); },
        (e) => page.notice('Ошибка расписания: ' + e.message));
  }, { 'data-preset': p.job.id }));
  const addOwn = btn('Добавить расписание', () => {
    const made = ownScheduleJob({ title: own.title.value, time: own.time.value, prompt: own.prompt.value, telegram: own.telegram.checked });
    if (made.error) return page.notice(made.error);
    call('tolva_schedule_upsert', { job: made.job }).then((status) => {
      applyAutonomy(status);
      own.title.value = '';
      own.prompt.value = '';
      page.notice('Добавлено расписание «' + made.job.title + '»');
    }, (e) => page.notice('Ошибка: ' + e.message));
  }, { id: 'btnAddSchedule' });
  panels.general.append(section('Автономная работа 24/7 и расписания', 'autonomySettingsBox',
    h('div', { cls: 'kas-row' }, activePill),
    h('label', { cls: 'kas-check' }, keepAlive,
      ' При закрытии окна уходить в трей и работать 24/7 (пока запущен процесс, без автозапуска ОС; 0 % GPU)'),
    h('div', { cls: 'el-caption', text: 'Граница режима: 24/7 работает, пока запущен процесс приложения (через системный трей / Dock); автозапуск при старте ОС не включается.' }),
    h('div', { cls: 'kas-actions' }, ...presets),
    field('Название задачи', own.title), field('Время (ЧЧ:ММ ежедневно)', own.time), field('Поручение помощнице', own.prompt),
    h('label', { cls: 'kas-check' }, own.telegram, ' Доставлять отчёт в Telegram'),
    h('div', { cls: 'kas-actions' }, addOwn),
    scheduleList));

  // Background errands.
  const companion = h('select', { cls: 'el-field', id: 'companionChoice' }, ...COMPANIONS.map((c) => h('option', { value: c.id, text: c.label })));
  const errand = input({ placeholder: 'Поручение в фоне (например: сверь отчёт за декабрь)', id: 'companionTask' });
  const runsList = h('div', { cls: 'kas-list', id: 'companionRunsBox' });
  panels.general.append(section('Безликое фоновое поручение (A2A)', null,
    h('div', { cls: 'kas-row' }, h('span', { cls: 'el-pill', text: 'глубина ≤ 1' })),
    field('Компаньон', companion), field('Поручение', errand),
    h('div', { cls: 'kas-actions' }, btn('Поручить в фоне', delegate, { id: 'btnDelegate' })),
    runsList));

  function delegate() {
    const task = errand.value.trim();
    if (!task) return page.notice('Введите текст поручения для компаньона.');
    const companionId = companion.value;
    page.notice('Передаю задачу компаньону ' + companionId + '…');
    call('tolva_companion_delegate', { companionId, task, deliverTg: false }).then((answer) => {
      const run = answer && typeof answer === 'object' ? (answer.run || answer) : {};
      page.work.addBackground({ title: 'Фоновая задача: ' + Array.from(run.taskText || task).slice(0, 64).join(''), meta: run.status || 'готово', done: true });
      errand.value = '';
      page.notice('Фоновая задача выполнена ✓');
      if (answer && answer.status) applyAutonomy(answer.status);
    }, (e) => page.notice('Ошибка компаньона: ' + e.message));
  }

  function applyAutonomy(status) {
    if (!status || typeof status !== 'object') return;
    const active = Number(status.activeCount) || 0;
    paintPill(activePill, { text: 'активных расписаний: ' + active, tone: active > 0 ? 'ok' : '' });
    keepAlive.checked = status.keepAliveOnClose === true;
    scheduleList.textContent = '';
    const schedules = Array.isArray(status.schedules) ? status.schedules : [];
    if (!schedules.length) scheduleList.append(h('div', { cls: 'el-caption', text: 'Пока нет расписаний. Добавьте утреннюю сводку или проверку Загрузок в 1 клик.' }));
    for (const job of schedules) {
      const { line, paused } = scheduleLine(job);
      scheduleList.append(h('div', { cls: 'kas-item', 'data-job': job.id },
        h('div', { cls: 'grow' }, h('div', { cls: 'el-strong', text: job.title || '' }),
          h('div', { cls: 'el-caption' }, line, paused ? h('span', { cls: 'bad', text: paused }) : null)),
        btn('Сейчас', () => runNow(job.id), { 'data-run': job.id }),
        btn(job.enabled ? 'Пауза' : 'Включить', () => call('tolva_schedule_toggle', { jobId: job.id, enabled: !job.enabled })
          .then(applyAutonomy, (e) => page.notice('Ошибка: ' + e.message)), { 'data-toggle': job.id }),
        btn('×', () => call('tolva_schedule_delete', { jobId: job.id }).then(applyAutonomy, (e) => page.notice('Ошибка: ' + e.message)),
          { 'data-delete': job.id, 'aria-label': 'Удалить расписание' })));
    }
    runsList.textContent = '';
    const runs = Array.isArray(status.companionRuns) ? status.companionRuns.slice(0, 5) : [];
    if (!runs.length) runsList.append(h('div', { cls: 'el-caption', text: 'Запусков компаньонов пока не было.' }));
    for (const run of runs) {
      const lines = companionRunLines(run);
      runsList.append(h('div', { cls: 'kas-item' }, h('div', { cls: 'grow' }, h('div', { text: lines.head }), h('div', { cls: 'el-caption', text: lines.body }))));
    }
    // The "В фоне" list of the actions panel.
    const bg = backgroundRows(status);
    page.work.replaceBackground(bg.rows.map((r) => ({ title: r.title, meta: r.meta, done: true, clock: r.icon === 'clock' })), bg.count);
  }

  function runNow(jobId) {
    page.notice('Запускаю фоновую задачу…');
    call('tolva_schedule_run_now', { jobId }).then((answer) => {
      if (answer && answer.status) applyAutonomy(answer.status);
      if (answer && answer.quota) applyQuota(answer.quota);
      page.notice('Фоновая задача выполнена ✓');
    }, (e) => page.notice('Ошибка запуска: ' + e.message));
  }

  // ── Голос ──
  const voiceMode = seg('data-voice-mode', [['full', 'Полный'], ['brief', 'Бриф'], ['silent', 'Тишина']], (v) => { page.setVoiceMode(v); paintVoice(); });
  const voiceCards = h('div', { cls: 'kas-cards' }, ...VOICE_CARDS.map((v) => card('data-voice', v.id, v.name, v.sub, (id) => { page.setVoice(id); paintVoice(); })));
  const ttsSeg = seg('data-tts', [['on', 'вкл'], ['off', 'выкл']], (v) => { page.setVoiceMode(v === 'on' ? (page.voice.brief ? 'brief' : 'full') : 'silent'); paintVoice(); });
  const briefSeg = seg('data-brief', [['on', 'вкл'], ['off', 'выкл']], (v) => { page.setVoiceMode(v === 'on' ? 'brief' : 'full'); paintVoice(); });
  const sttCards = h('div', { cls: 'kas-cards' }, ...STT_CARDS.map((c) => card('data-stt', c.id, c.name, c.sub, (id) => { page.setSttMode(id, true); paintVoice(); })));
  const sttLine = h('div', { cls: 'el-caption', id: 'sttNote' });
  panels.voice.append(
    section('Режим ответа голосом', 'voice', voiceMode),
    section('Голос озвучки', null, voiceCards, row('Озвучка', ttsSeg), row('Бриф (краткие реплики)', briefSeg),
      row('Микрофон macOS', btn('системный доступ', () => call('tolva_open_privacy', { kind: 'mic' }).catch(() => {}), { id: 'btnMicPrivacy' }))),
    section('Распознавание речи (STT)', null, sttCards, sttLine));
  function paintVoice() {
    const v = page.voice;
    markChoice(voiceMode, 'data-voice-mode', !v.tts ? 'silent' : v.brief ? 'brief' : 'full');
    markChoice(voiceCards, 'data-voice', v.voice);
    markChoice(ttsSeg, 'data-tts', v.tts ? 'on' : 'off');
    markChoice(briefSeg, 'data-brief', v.brief ? 'on' : 'off');
    markChoice(sttCards, 'data-stt', v.stt);
    const note = sttNote(v.stt);
    sttLine.textContent = note.text;
    sttLine.classList.toggle('warn', note.tone === 'warn');
  }

  // ── Почта и Telegram ──
  const mailPill = h('span', { cls: 'el-pill', text: 'не настроена' });
  const mail = {
    email: input({ type: 'email', id: 'mailEmail' }),
    displayName: input({ placeholder: 'Viru (ассистент)', id: 'mailDisplayName' }),
    imapHost: input({ id: 'mailImapHost' }), imapPort: input({ value: '993', id: 'mailImapPort', cls: 'el-field port' }),
    smtpHost: input({ id: 'mailSmtpHost' }), smtpPort: input({ value: '465', id: 'mailSmtpPort', cls: 'el-field port' }),
    password: input({ type: 'password', id: 'mailPassword', placeholder: 'Введите пароль приложения' }),
  };
  const mailLine = h('div', { cls: 'el-caption', id: 'mailStatus', text: MAIL_DEFAULT_LINE });
  const keyStoreLabel = () => {
    const label = state.keys && state.keys.keyStoreLabel;
    return label ? 'сохраняется в хранилище ключей: ' + label : 'сохраняется строго в связке ключей ОС';
  };
  const mailPasswordCaption = h('span', { cls: 'el-caption' });
  const mailPresets = h('div', { cls: 'el-seg', role: 'group' }, ...MAIL_PRESETS.map((p) => h('button', {
    type: 'button', 'data-mail-preset': p.id, text: p.label, on: { click: () => {
      markChoice(mailPresets, 'data-mail-preset', p.id);
      for (const [name, value] of Object.entries(mailPresetFields(p.id))) mail[name].value = value;
    } },
  })));
  panels.comms.append(section('Рабочая почта (IMAP / SMTP)', 'mailSettingsBox',
    h('div', { cls: 'kas-row' }, mailPill), mailPresets,
    field('Email', mail.email), field('Имя отправителя', mail.displayName),
    h('div', { cls: 'kas-pair' }, field('IMAP сервер и порт', mail.imapHost), mail.imapPort),
    h('div', { cls: 'kas-pair' }, field('SMTP сервер и порт', mail.smtpHost), mail.smtpPort),
    h('label', { cls: 'kas-field' }, mailPasswordCaption, mail.password),
    h('div', { cls: 'kas-actions' }, btn('Сохранить почту', saveMail, { id: 'btnMailSave' }), btn('Проверить входящие', checkInbox, { id: 'btnMailCheck' })),
    mailLine));
  function paintKeyStoreLabels() {
    mailPasswordCaption.textContent = 'Пароль приложения (' + keyStoreLabel() + ')';
    accessCaption.textContent = 'Ключ доступа (Кавра.Radiz Gateway или Yandex Cloud API-ключ) · ' + keyStoreLabel();
  }

  function saveMail() {
    const made = mailAccountToSave(Object.fromEntries(Object.entries(mail).map(([k, el]) => [k, el.value])));
    if (made.error) { mailLine.textContent = made.error; return; }
    mailLine.textContent = 'Сохраняю настройки почты…';
    call('tolva_mail_save_account', { cfg: made.cfg, password: made.password }).then((account) => {
      mail.password.value = '';
      applyMail(account);
      page.notice('Почта сохранена: ' + made.cfg.email);
    }, (e) => { mailLine.textContent = 'Ошибка: ' + e.message; });
  }

  function checkInbox() {
    mailLine.textContent = 'Проверяю входящие (BODY.PEEK, без пометки прочитанным)…';
    call('tolva_mail_inbox', { limit: 5 }).then((messages) => {
      const n = Array.isArray(messages) ? messages.length : Array.isArray(messages?.messages) ? messages.messages.length : 0;
      mailLine.textContent = n > 0 ? 'Входящие доступны: получено последних писем — ' + n + '.' : 'Входящие доступны: писем пока нет.';
      ok('почта IMAP OK · писем в выборке: ' + n);
    }, (e) => { mailLine.textContent = 'Ошибка IMAP: ' + e.message; });
  }

  function applyMail(account) {
    if (!account || typeof account !== 'object') return;
    const fill = { email: account.email, displayName: account.display_name, imapHost: account.imap_host, imapPort: account.imap_port,
      smtpHost: account.smtp_host, smtpPort: account.smtp_port };
    for (const [name, value] of Object.entries(fill)) if (value !== undefined && value !== null && String(value) !== '') mail[name].value = String(value);
    const shown = mailDisplay(account);
    mail.password.placeholder = shown.placeholder;
    paintPill(mailPill, shown.pill);
    if (shown.line) mailLine.textContent = shown.line;
    if (page.hooks.onboardingMail) page.hooks.onboardingMail(shown.onboarding);
  }

  const tgPill = h('span', { cls: 'el-pill', text: 'выключена' });
  const tg = {
    token: input({ type: 'password', id: 'tgToken', placeholder: '123456789:AAE… — токен от @BotFather' }),
    chats: input({ id: 'tgChats', placeholder: 'например 123456789' }),
    enabled: h('input', { type: 'checkbox', id: 'tgEnabled' }),
  };
  const adopt = btn('', () => {
    const id = adoptableChatId(state.telegram, tg.chats.value);
    if (id !== null) tg.chats.value = withChatId(tg.chats.value, id);
    adopt.hidden = true;
  }, { id: 'btnTgAdopt', hidden: true });
  const tgPending = h('div', { cls: 'kas-list', id: 'tgPending' });
  const tgLine = h('div', { cls: 'el-caption', id: 'tgStatus', text: TELEGRAM_DEFAULT_LINE });
  panels.comms.append(section('Связь с ПК через Telegram', 'telegramSettingsBox',
    h('div', { cls: 'kas-row' }, tgPill),
    field('Токен бота', tg.token), field('Белый список chat_id владельца (через запятую)', tg.chats),
    h('label', { cls: 'kas-check' }, tg.enabled, ' Включить приём поручений из Telegram (остальные chat_id отбрасываются)'),
    adopt, tgPending,
    h('div', { cls: 'kas-actions' }, btn('Проверить и сохранить Telegram', saveTelegram, { id: 'btnTgSave' })),
    tgLine));

  function saveTelegram() {
    const made = telegramConfigToSave({ enabled: tg.enabled.checked, chats: tg.chats.value, token: tg.token.value });
    tgLine.textContent = 'Проверяю токен через getMe и сохраняю…';
    call('tolva_telegram_save_config', made).then((status) => {
      tg.token.value = '';
      applyTelegram(status);
      page.notice(made.cfg.enabled ? 'Telegram-связь подключена ✓' : 'Настройки Telegram сохранены');
    }, (e) => { tgLine.textContent = 'Ошибка: ' + e.message; });
  }

  function applyTelegram(status) {
    if (!status || typeof status !== 'object') return;
    state.telegram = status;
    const shown = telegramDisplay(status);
    tg.enabled.checked = shown.enabled;
    tg.chats.value = shown.chats;
    tg.token.placeholder = shown.placeholder;
    paintPill(tgPill, shown.pill);
    tgLine.textContent = shown.line;
    const id = adoptableChatId(status, tg.chats.value);
    adopt.hidden = id === null;
    if (id !== null) adopt.textContent = 'Подставить chat_id ' + id;
    // The pending sends are approval cards; the approvals build them into the box.
    if (page.telegramPending) {
      page.telegramPending(tgPending, status.pendingActions, { onStatus: applyTelegram, onStatusText: (text) => { tgLine.textContent = text; } });
    }
  }

  // ── Подписка ──
  const keysPill = h('span', { cls: 'el-pill', text: 'Ключ доступа: не задан' });
  const accessField = input({ type: 'password', id: 'accessKey', autocomplete: 'off' });
  const accessCaption = h('span', { cls: 'el-caption' });
  const keyLine = h('div', { cls: 'el-caption', id: 'accessKeyStatus', text: DEFAULT_KEY_LINE });
  const saveKavra = btn('Сохранить ключ Кавра.Radiz', () => saveAccessKey({ provider: 'kavra', field: accessField, line: keyLine, button: saveKavra }), { id: 'btnSaveKavra', cls: 'el-btn primary' });
  const saveYandex = btn('Подключить Yandex Cloud', () => saveAccessKey({ provider: 'yandex', field: accessField, line: keyLine, button: saveYandex }), { id: 'btnSaveYandex' });
  panels.sub.append(section('Ключ доступа Кавра.Radiz / Yandex Cloud AI Studio', 'apiKeysBox',
    h('div', { cls: 'kas-row' }, keysPill, h('a', { href: ACCOUNT_PAGE, target: '_blank', rel: 'noopener', text: 'Личный кабинет ↗' })),
    h('label', { cls: 'kas-field' }, accessCaption, accessField),
    h('div', { cls: 'kas-actions' }, saveKavra, saveYandex, btn('Квота и тарифы', () => showSection('quotaSettingsBox'))),
    keyLine));
  paintKeyStoreLabels();

  // The key save shared with the first-run dialog's first step.
  function saveAccessKey({ provider, field: keyField, line, button }) {
    const apiKey = keyField.value.trim();
    if (!apiKey) { line.textContent = 'Вставьте ключ доступа в поле.'; return Promise.resolve(false); }
    line.textContent = 'Проверяю и сохраняю ключ в связку…';
    if (button) button.disabled = true;
    return call('tolva_save_api_key', { provider, apiKey, baseUrl: null, validate: true }).then((keys) => {
      keyField.value = '';
      page.applyKeys(keys);
      line.textContent = 'Ключ доступа сохранён ✓ (подключена модель ' + ((keys && keys.model) || 'qwen4-35b-a3b') + ')';
      page.notice('Ключ доступа сохранён ✓');
      return true;
    }, (e) => { line.textContent = 'Ошибка: ' + e.message; return false; })
      .finally(() => { if (button) button.disabled = false; });
  }
  page.saveAccessKey = saveAccessKey;

  const serverPill = h('span', { cls: 'el-pill', id: 'serverQuotaPill', text: 'не проверен' });
  const serverLine = h('div', { cls: 'el-caption', id: 'serverQuotaDetail' });
  panels.sub.append(section('Серверный баланс (Кавра.Radiz)', 'serverQuotaBox',
    h('div', { cls: 'kas-row' }, serverPill, h('span', { cls: 'grow' }), btn('Обновить', refreshServerQuota, { id: 'btnServerQuota' })),
    serverLine));
  function refreshServerQuota() {
    serverLine.textContent = 'запрос…';
    return call('tolva_server_quota_status').then((result) => {
      paintPill(serverPill, serverQuotaPill(result));
      serverLine.textContent = serverQuotaDetail(result);
    }, (e) => {
      paintPill(serverPill, { text: 'ошибка IPC', tone: 'bad' });
      serverLine.textContent = e.message;
    });
  }

  // Local quota.
  const quotaPill = h('span', { cls: 'el-pill', id: 'quotaPill' });
  const weekLine = h('div', { cls: 'el-caption', id: 'quotaWeek' });
  const weekBar = h('div', { cls: 'el-bar' }, h('i'));
  const dayLine = h('div', { cls: 'el-caption', id: 'quotaDay' });
  const bgLine = h('div', { cls: 'el-caption', id: 'quotaBackground' });
  const threshold = input({ type: 'number', min: 50, max: 99, value: '80', id: 'quotaThreshold' });
  const weekly = input({ type: 'number', min: 10000, step: 50000, value: '1500000', id: 'quotaWeekly' });
  const hardStop = h('input', { type: 'checkbox', checked: true, id: 'quotaHardStop' });
  panels.sub.append(section('Квота', 'quotaSettingsBox',
    h('div', { cls: 'kas-row' }, quotaPill),
    h('div', { cls: 'el-caption', text: 'Недельный лимит (оценка)' }), weekLine, weekBar, dayLine, bgLine,
    field('Порог охлаждения (%), переход на эконом-модель', threshold),
    field('Лимит токенов в неделю (при ручной настройке)', weekly),
    h('label', { cls: 'kas-check' }, hardStop, ' При 100 % включать «Только память» (не останавливая диалог)'),
    h('div', { cls: 'kas-actions' }, btn('Сохранить пороги', () => {
      const policy = quotaPolicyToSave({ weekly: weekly.value, threshold: threshold.value, hardStop: hardStop.checked });
      call('tolva_quota_save_policy', { policy }).then((snapshot) => {
        if (snapshot && typeof snapshot === 'object') { page.status.setQuota(snapshot); applyQuota(snapshot); }
        page.notice('Пороги лимита и охлаждения сохранены');
      }, (e) => page.notice('Ошибка квоты: ' + e.message));
    }, { id: 'btnQuotaSave' }))));

  function applyQuota(snapshot) {
    state.quota = snapshot;
    const q = quotaDisplay(snapshot);
    const pill = $('btnQuota');
    pill.textContent = q.bar.text;
    pill.title = q.bar.title;
    pill.style.setProperty('--fill', q.bar.fill + '%');
    pill.classList.toggle('bad', q.bar.tone === 'bad');
    pill.classList.toggle('warn', q.bar.tone === 'warn');
    if (popups.current() === 'quota') { popups.close(); popups.toggle('quota', pill); }
    paintPill(quotaPill, q.settingsPill);
    weekLine.textContent = q.weekLine;
    weekBar.className = 'el-bar' + (q.week.tone ? ' ' + q.week.tone : '');
    weekBar.style.setProperty('--fill', q.week.fill + '%');
    dayLine.textContent = q.dayLine;
    bgLine.textContent = q.backgroundLine;
    threshold.value = String(q.inputs.threshold);
    weekly.value = String(q.inputs.weekly);
    hardStop.checked = q.inputs.hardStop;
  }

  // ── Проверка ──
  const doctorSummary = h('div', { cls: 'el-caption', id: 'doctorSummary', text: 'проверка данных, памяти, двигателя и прав' });
  const doctorRows = h('div', { cls: 'kas-list', id: 'doctorChecks' });
  panels.check.append(section('Доктор — диагностика и самопочинка', 'doctorBox',
    h('div', { cls: 'kas-row' }, doctorSummary, btn('Проверить систему', () => runDoctor(), { id: 'btnDoctor' })), doctorRows));
  function runDoctor() {
    doctorSummary.textContent = 'проверяю…';
    return call('tolva_doctor').then((result) => {
      doctorSummary.textContent = result && result.ok ? 'система в порядке' : 'есть замечания';
      doctorRows.textContent = '';
      for (const check of Array.isArray(result?.checks) ? result.checks : []) {
        doctorRows.append(h('div', { cls: 'kas-row kas-check-row' },
          h('span', { cls: check.ok ? 'kas-good' : 'kas-poor', text: check.ok ? '✓' : '!' }),
          h('span', { cls: 'grow', text: check.name || '' }), h('span', { cls: 'el-caption', text: check.detail || '' })));
      }
      return result;
    }, () => { doctorSummary.textContent = 'ошибка проверки'; return null; });
  }

  const category = h('select', { cls: 'el-field', id: 'bugCategory' }, ...BUG_CATEGORIES.map((c) => h('option', { value: c.id, text: c.label })));
  const previewArea = h('pre', { cls: 'kas-preview', id: 'bugPreview', hidden: true });
  const digest = h('div', { cls: 'el-caption', id: 'bugDigest', hidden: true });
  const consent = h('input', { type: 'checkbox', id: 'bugConsent' });
  const consentRow = h('label', { cls: 'kas-check', id: 'bugConsentRow', hidden: true }, consent, ' ' + CONSENT_TEXT);
  const sendBug = btn('Отправить отчёт', sendReport, { id: 'btnBugSend', disabled: true });
  const bugLine = h('div', { cls: 'el-caption', id: 'bugStatus', text: DEFAULT_BUG_LINE });
  consent.addEventListener('change', () => { sendBug.disabled = !(state.preview && consent.checked); });
  panels.check.append(section('Сообщить об ошибке (152-ФЗ, без свободного текста)', 'bugReportBox',
    h('div', { cls: 'kas-row' }, h('span', { cls: 'el-pill', text: 'только коды' })),
    field('Категория', category),
    h('div', { cls: 'kas-actions' }, btn('Предпросмотр JSON', previewReport, { id: 'btnBugPreview' })),
    previewArea, digest, consentRow, h('div', { cls: 'kas-actions' }, sendBug), bugLine));

  function previewReport() {
    return call('tolva_bug_report_preview', { issueCategory: category.value }).then((preview) => {
      state.preview = preview;
      previewArea.textContent = preview.payload_json;
      previewArea.hidden = false;
      digest.textContent = digestLine(preview);
      digest.hidden = false;
      consent.checked = false;
      consentRow.hidden = false;
      sendBug.disabled = true;
      bugLine.textContent = 'Проверьте JSON выше и отметьте согласие для отправки.';
    }, (e) => {
      state.preview = null;
      sendBug.disabled = true;
      bugLine.textContent = 'Ошибка предпросмотра: ' + e.message;
    });
  }

  function sendReport() {
    const preview = state.preview;
    if (!preview || !consent.checked) return Promise.resolve();
    bugLine.textContent = 'Отправляю…';
    return call('tolva_bug_report_send', { payloadJson: preview.payload_json, expectedSha256: preview.payload_sha256, consentAccepted: true })
      .then((result) => {
        const outcome = sendOutcome(result);
        bugLine.textContent = outcome.text;
        if (outcome.ok) {
          consent.checked = false;
          state.preview = null;
          sendBug.disabled = true;
        }
      }, (e) => { bugLine.textContent = 'Ошибка отправки: ' + e.message; });
  }

  panels.check.append(
    section('Помощник первого входа', null, h('div', { cls: 'kas-row' },
      h('span', { cls: 'grow el-caption', text: '4 шага: ключ доступа, vire, микрофон и папки на диске.' }),
      btn('Открыть первый вход', () => { dialogs.close('settings'); dialogs.open('onboarding'); }, { id: 'btnOpenOnboarding' }))),
    section('Документы и таблицы', 'docList', h('div', { cls: 'kas-row' },
      h('span', { cls: 'grow el-caption', text: 'Просмотр .docx, .xlsx, .csv, .pdf и точечная правка с резервной копией.' }),
      btn('Открыть документы', () => { dialogs.close('settings'); dialogs.open('docs'); }, { id: 'btnOpenDocs' }))));

  // Keys status: the access pill, the labels of the key store in use.
  function applyKeys(keys) {
    state.keys = keys;
    paintPill(keysPill, keys.accessConfigured ? { text: 'Ключ доступа: подключён ✓', tone: 'ok' } : { text: 'Ключ доступа: не задан', tone: '' });
    paintKeyStoreLabels();
    if (page.hooks.onboardingKeys) page.hooks.onboardingKeys(keys);
  }

  // Popups of the bar and the status bar.
  popups.register('options', (menu, { close }) => {
    const group = (title, ...items) => { menu.append(menuHead(doc, title), ...items); };
    const choice = (label, choices, current, onPick) => h('div', { cls: 'item kas-opt' }, h('span', { cls: 'grow', text: label }),
      h('div', { cls: 'el-seg' }, ...choices.map(([value, text]) => h('button', { type: 'button', text, 'aria-pressed': String(value === current),
        on: { click: () => { onPick(value); close(); } } }))));
    const v = viewFacts();
    const voice = page.voice;
    group('Голос', choice('Ответ голосом', [['full', 'полный'], ['brief', 'бриф'], ['silent', 'тишина']],
      !voice.tts ? 'silent' : voice.brief ? 'brief' : 'full', (m) => page.setVoiceMode(m)));
    // A stepper stays open while it is pressed and shows the new figure.
    const stepper = (label, knob) => {
      const figure = h('span', { cls: 'el-caption', text: v[knob] + ' %' });
      const step = (dir) => () => { page.view.changeScale(knob, dir); figure.textContent = viewFacts()[knob] + ' %'; };
      return h('div', { cls: 'item kas-opt', 'data-scale': knob }, h('span', { cls: 'grow', text: label }),
        h('button', { type: 'button', cls: 'el-btn ghost icon', text: '−', on: { click: step('down') } }), figure,
        h('button', { type: 'button', cls: 'el-btn ghost icon', text: '+', on: { click: step('up') } }));
    };
    group('Масштаб', stepper('Интерфейс', 'ui'), stepper('Текст', 'fs'));
    group('Окно',
      choice('Панель действий', [['right', 'справа'], ['left', 'слева']], v.corePos, (s) => page.view.setCorePos(s, true)),
      choice('Контекст', [['input', 'над вводом'], ['bottom', 'внизу']], v.ctxPlace, (c) => page.view.setCtxPlace(c, true)),
      choice('Мысли в панели', [['on', 'вкл'], ['off', 'выкл']], doc.body.classList.contains('no-thoughts') ? 'off' : 'on', (t) => {
        doc.body.classList.toggle('no-thoughts', t === 'off');
        store.set(KEYS.thoughts, t === 'on' ? '1' : '0');
      }),
      choice('Подробные шаги', [['on', 'вкл'], ['off', 'выкл']], doc.body.classList.contains('pro-mode') ? 'on' : 'off', (d) => page.setViewMode(d === 'on' ? 'pro' : 'standard')),
      choice('Тема', [['dark', 'тёмная'], ['light', 'светлая'], ['auto', 'авто']], v.theme, (t) => page.view.setTheme(t)));
    menu.append(h('div', { cls: 'sep' }),
      menuItem(doc, 'Сбросить масштаб', () => { close(); page.view.changeScale('ui', 'reset'); page.view.changeScale('fs', 'reset'); }),
      menuItem(doc, 'Проверка и починка', () => { close(); openSettingsSection('check'); runDoctor(); }),
      menuItem(doc, 'Все настройки', () => { close(); openSettingsSection('general'); }));
  });
  popups.register('quota', (menu) => {
    const q = quotaDisplay(state.quota);
    const bar = h('div', { cls: 'el-bar' + (q.bar.tone ? ' ' + q.bar.tone : '') }, h('i'));
    menu.append(menuHead(doc, 'Квота месяца'),
      h('div', { cls: 'item kas-opt' }, h('span', { cls: 'grow', text: 'Израсходовано' }), h('span', { text: q.pct + ' %' })),
      bar);
    bar.style.setProperty('--fill', q.bar.fill + '%');
  });

  // Hooks of the session's records.
  Object.assign(page.hooks, {
    keys: applyKeys,
    mail: applyMail,
    telegram: applyTelegram,
    quota: applyQuota,
    autonomy: applyAutonomy,
    runDoctor,
    // The safety belt of the approval cards.
    belt: ({ label, title }) => {
      belt.textContent = label;
      belt.title = title || '';
      belt.className = 'el-pill ' + (label === 'Жёлтый' ? 'warn' : 'ok');
    },
    settingsOpened: (section) => { paintView(); paintVoice(); showSection(section); },
  });

  showTab('general');
  paintView();
  paintVoice();
  applyQuota(null);
  return { openSettingsSection, runDoctor, refreshServerQuota, showSection };
}
