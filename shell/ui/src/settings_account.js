// The "Подписка" tab: the access key (the save shared with the first-run dialog), the server
// balance at the cloud gateway, and the local quota with its thresholds; the local quota also
// drives the status bar's pill and the quota popup.

import { fillField, paintPill, whileDisabled } from './dom.js';
import { handleBridgeEvent } from './events.js';
import { menuHead } from './popups.js';
import { quotaDisplay, quotaPolicyToSave, serverQuotaPill, serverQuotaDetail } from './settings_rules.js';

const ACCOUNT_PAGE = 'https://kavra-radiz.ru/account';
const DEFAULT_KEY_LINE = 'Один ключ открывает модели РФ (Qwen 4, DeepSeek v4.1 Flash) в рамках подписки. Ключ шифруется в связке; в чат и логи не попадает.';

// showSection(id) brings a section of the dialog into view.
export function buildAccountTab({ page, parts, panel, call }, { showSection }) {
  const { doc, popups } = page;
  const { h, section, field, input, btn } = parts;
  let lastQuota = null;

  // Access key.
  const keysPill = h('span', { cls: 'el-pill', text: 'Ключ доступа: не задан' });
  const accessField = input({ type: 'password', id: 'accessKey', autocomplete: 'off' });
  const accessCaption = h('span', { cls: 'el-caption' });
  const keyLine = h('div', { cls: 'el-caption', id: 'accessKeyStatus', text: DEFAULT_KEY_LINE });
  const saveButton = (text, provider, props) => {
    const b = btn(text, () => saveAccessKey({ provider, field: accessField, line: keyLine, button: b }), props);
    return b;
  };
  panel.append(section('Ключ доступа Кавра.Radiz / Yandex Cloud AI Studio', 'apiKeysBox',
    h('div', { cls: 'kas-row' }, keysPill, h('a', { href: ACCOUNT_PAGE, target: '_blank', rel: 'noopener', text: 'Личный кабинет ↗' })),
    h('label', { cls: 'kas-field' }, accessCaption, accessField),
    h('div', { cls: 'kas-actions' }, saveButton('Сохранить ключ Кавра.Radiz', 'kavra', { id: 'btnSaveKavra', cls: 'el-btn primary' }),
      saveButton('Подключить Yandex Cloud', 'yandex', { id: 'btnSaveYandex' }), btn('Квота и тарифы', () => showSection('quotaSettingsBox'))),
    keyLine));

  function saveAccessKey({ provider, field: keyField, line, button }) {
    const apiKey = keyField.value.trim();
    if (!apiKey) { line.textContent = 'Вставьте ключ доступа в поле.'; return Promise.resolve(false); }
    line.textContent = 'Проверяю и сохраняю ключ в связку…';
    const save = () => call('tolva_save_api_key', { provider, apiKey, baseUrl: null, validate: true }).then((keys) => {
      keyField.value = '';
      page.applyKeys(keys);
      line.textContent = 'Ключ доступа сохранён ✓ (подключена модель ' + ((keys && keys.model) || 'qwen4-35b-a3b') + ')';
      page.notice('Ключ доступа сохранён ✓');
      return true;
    }, (e) => { line.textContent = 'Ошибка: ' + e.message; return false; });
    return button ? whileDisabled(button, save) : save();
  }

  function applyKeys(keys) {
    paintPill(keysPill, keys.accessConfigured ? { text: 'Ключ доступа: подключён ✓', tone: 'ok' } : { text: 'Ключ доступа: не задан', tone: '' });
  }

  function paintKeyStore(where) {
    accessCaption.textContent = 'Ключ доступа (Кавра.Radiz Gateway или Yandex Cloud API-ключ) · ' + where;
  }

  // Server balance.
  const serverPill = h('span', { cls: 'el-pill', id: 'serverQuotaPill', text: 'не проверен' });
  const serverLine = h('div', { cls: 'el-caption', id: 'serverQuotaDetail' });
  panel.append(section('Серверный баланс (Кавра.Radiz)', 'serverQuotaBox',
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
  const savePolicy = () => {
    const policy = quotaPolicyToSave({ weekly: weekly.value, threshold: threshold.value, hardStop: hardStop.checked });
    call('tolva_quota_save_policy', { policy }).then((snapshot) => {
      if (snapshot && typeof snapshot === 'object') handleBridgeEvent({ t: 'quota', status: snapshot });
      page.notice('Пороги лимита и охлаждения сохранены');
    }, (e) => page.notice('Ошибка квоты: ' + e.message));
  };
  panel.append(section('Квота', 'quotaSettingsBox',
    h('div', { cls: 'kas-row' }, quotaPill),
    h('div', { cls: 'el-caption', text: 'Недельный лимит (оценка)' }), weekLine, weekBar, dayLine, bgLine,
    field('Порог охлаждения (%), переход на эконом-модель', threshold),
    field('Лимит токенов в неделю (при ручной настройке)', weekly),
    h('label', { cls: 'kas-check' }, hardStop, ' При 100 % включать «Только память» (не останавливая диалог)'),
    h('div', { cls: 'kas-actions' }, btn('Сохранить пороги', savePolicy, { id: 'btnQuotaSave' }))));

  const fillBar = (bar, fill, tone) => {
    bar.className = 'el-bar' + (tone ? ' ' + tone : '');
    bar.style.setProperty('--fill', fill + '%');
  };

  // `live`: a snapshot the program sent on its own (after a turn), which keeps the thresholds the
  // user is editing; the answer to the user's save replaces them.
  function applyQuota(snapshot, { live = false } = {}) {
    lastQuota = snapshot;
    const q = quotaDisplay(snapshot);
    const pill = doc.getElementById('btnQuota');
    pill.textContent = q.bar.text;
    pill.title = q.bar.title;
    pill.style.setProperty('--fill', q.bar.fill + '%');
    pill.classList.toggle('bad', q.bar.tone === 'bad');
    pill.classList.toggle('warn', q.bar.tone === 'warn');
    if (popups.current() === 'quota') {
      popups.close();
      popups.toggle('quota', pill);
    }
    paintPill(quotaPill, q.settingsPill);
    weekLine.textContent = q.weekLine;
    fillBar(weekBar, q.week.fill, q.week.tone);
    dayLine.textContent = q.dayLine;
    bgLine.textContent = q.backgroundLine;
    fillField(threshold, q.inputs.threshold, { live });
    fillField(weekly, q.inputs.weekly, { live });
    fillField(hardStop, q.inputs.hardStop, { live });
  }

  // The quota popup of the status bar's pill.
  popups.register('quota', (menu) => {
    const q = quotaDisplay(lastQuota);
    const bar = h('div', { cls: 'el-bar' }, h('i'));
    fillBar(bar, q.bar.fill, q.bar.tone);
    menu.append(menuHead(doc, 'Квота месяца'),
      h('div', { cls: 'item kas-opt' }, h('span', { cls: 'grow', text: 'Израсходовано' }), h('span', { text: q.pct + ' %' })), bar);
  });

  return { saveAccessKey, applyKeys, paintKeyStore, refreshServerQuota, applyQuota };
}
