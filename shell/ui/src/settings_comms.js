// The "Почта и Telegram" tab: the mail account form with its presets, save and inbox check, and
// the Telegram box with its token, chat list, switch, the adopt button for a refused chat and the
// pending sends (approval cards built by the approvals).

import { fillField, markChoice, paintPill } from './dom.js';
import { escapeHtml } from './format_md.js';
import {
  MAIL_PRESETS, mailPresetFields, mailAccountToSave, MAIL_DEFAULT_LINE, mailDisplay, adoptableChatId, withChatId,
  telegramDisplay, telegramConfigToSave, TELEGRAM_DEFAULT_LINE,
} from './settings_rules.js';

export function buildCommsTab({ page, parts, panel, call }) {
  const { h, section, field, input, btn } = parts;

  // Mail.
  const mailPill = h('span', { cls: 'el-pill', text: 'не настроена' });
  // The form as it opens, and as a persona without an account shows it.
  const MAIL_EMPTY_FORM = { email: '', displayName: '', imapHost: '', imapPort: '993', smtpHost: '', smtpPort: '465', password: '' };
  const mail = {
    email: input({ type: 'email', id: 'mailEmail' }),
    displayName: input({ placeholder: 'Viru (ассистент)', id: 'mailDisplayName' }),
    imapHost: input({ id: 'mailImapHost' }), imapPort: input({ value: MAIL_EMPTY_FORM.imapPort, id: 'mailImapPort', cls: 'el-field port' }),
    smtpHost: input({ id: 'mailSmtpHost' }), smtpPort: input({ value: MAIL_EMPTY_FORM.smtpPort, id: 'mailSmtpPort', cls: 'el-field port' }),
    password: input({ type: 'password', id: 'mailPassword', placeholder: 'Введите пароль приложения' }),
  };
  const mailLine = h('div', { cls: 'el-caption', id: 'mailStatus', text: MAIL_DEFAULT_LINE });
  const passwordCaption = h('span', { cls: 'el-caption' });
  const presets = h('div', { cls: 'el-seg', role: 'group' }, ...MAIL_PRESETS.map((p) => h('button', {
    type: 'button', 'data-mail-preset': p.id, text: p.label, on: { click: () => {
      markChoice(presets, 'data-mail-preset', p.id);
      for (const [name, value] of Object.entries(mailPresetFields(p.id))) mail[name].value = value;
    } },
  })));
  panel.append(section('Рабочая почта (IMAP / SMTP)', 'mailSettingsBox',
    h('div', { cls: 'kas-row' }, mailPill), presets,
    field('Email', mail.email), field('Имя отправителя', mail.displayName),
    h('div', { cls: 'kas-pair' }, field('IMAP сервер и порт', mail.imapHost), mail.imapPort),
    h('div', { cls: 'kas-pair' }, field('SMTP сервер и порт', mail.smtpHost), mail.smtpPort),
    h('label', { cls: 'kas-field' }, passwordCaption, mail.password),
    h('div', { cls: 'kas-actions' }, btn('Сохранить почту', saveMail, { id: 'btnMailSave' }), btn('Проверить входящие', checkInbox, { id: 'btnMailCheck' })),
    mailLine));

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
      page.work.add({ cls: 'ok', labelHtml: escapeHtml('почта IMAP OK · писем в выборке: ' + n) });
    }, (e) => { mailLine.textContent = 'Ошибка IMAP: ' + e.message; });
  }

  function applyMail(account) {
    if (!account || typeof account !== 'object') return;
    const shown = mailDisplay(account);
    if (shown.blank) for (const [name, value] of Object.entries(MAIL_EMPTY_FORM)) mail[name].value = value;
    const fill = { email: account.email, displayName: account.display_name, imapHost: account.imap_host, imapPort: account.imap_port,
      smtpHost: account.smtp_host, smtpPort: account.smtp_port };
    for (const [name, value] of Object.entries(fill)) if (value !== undefined && value !== null && String(value) !== '') mail[name].value = String(value);
    mail.password.placeholder = shown.placeholder;
    paintPill(mailPill, shown.pill);
    mailLine.textContent = shown.line;
    if (page.hooks.onboardingMail) page.hooks.onboardingMail(shown.onboarding);
  }

  // Telegram.
  let telegram = null;
  const tgPill = h('span', { cls: 'el-pill', text: 'выключена' });
  const tg = {
    token: input({ type: 'password', id: 'tgToken', placeholder: '123456789:AAE… — токен от @BotFather' }),
    chats: input({ id: 'tgChats', placeholder: 'например 123456789' }),
    enabled: h('input', { type: 'checkbox', id: 'tgEnabled' }),
  };
  const adopt = btn('', () => {
    const id = adoptableChatId(telegram, tg.chats.value);
    if (id !== null) tg.chats.value = withChatId(tg.chats.value, id);
    adopt.hidden = true;
  }, { id: 'btnTgAdopt', hidden: true });
  const pending = h('div', { cls: 'kas-list', id: 'tgPending' });
  const tgLine = h('div', { cls: 'el-caption', id: 'tgStatus', text: TELEGRAM_DEFAULT_LINE });
  panel.append(section('Связь с ПК через Telegram', 'telegramSettingsBox',
    h('div', { cls: 'kas-row' }, tgPill),
    field('Токен бота', tg.token), field('Белый список chat_id владельца (через запятую)', tg.chats),
    h('label', { cls: 'kas-check' }, tg.enabled, ' Включить приём поручений из Telegram (остальные chat_id отбрасываются)'),
    adopt, pending,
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

  // `live`: a status the bridge sent on its own (after a batch), which keeps what the user is
  // editing; the answer to the user's save replaces it.
  function applyTelegram(status, { live = false } = {}) {
    if (!status || typeof status !== 'object') return;
    telegram = status;
    const shown = telegramDisplay(status);
    fillField(tg.enabled, shown.enabled, { live });
    fillField(tg.chats, shown.chats, { live });
    tg.token.placeholder = shown.placeholder;
    paintPill(tgPill, shown.pill);
    tgLine.textContent = shown.line;
    const id = adoptableChatId(status, tg.chats.value);
    adopt.hidden = id === null;
    if (id !== null) adopt.textContent = 'Подставить chat_id ' + id;
    if (page.telegramPending) {
      page.telegramPending(pending, status.pendingActions, { onStatus: (next) => applyTelegram(next, { live: true }), onStatusText: (text) => { tgLine.textContent = text; } });
    }
  }

  // Where the password is kept, as the key store in use names itself.
  function paintKeyStore(where) {
    passwordCaption.textContent = 'Пароль приложения (' + where + ')';
  }

  return { applyMail, applyTelegram, paintKeyStore };
}
