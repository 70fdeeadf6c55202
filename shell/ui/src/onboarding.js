// The first-run dialog: four steps (the access key, the choice of persona, the microphone with
// the recognition mode, disk access with the optional mail set-up), the step tabs and the
// footer's back, next and voice-start buttons. Closing it in any way marks the first run done
// (the dialogs' onClose); opening it always starts at step 1.

import { markChoice } from './dom.js';
import { settingsParts } from './settings_parts.js';
import { ONBOARDING_STEPS, diskStep, sttStepNote } from './dialog_rules.js';

export function createOnboarding(page) {
  const { doc, bridge, dialogs } = page;
  const { h, btn } = settingsParts(doc);
  const $ = (id) => doc.getElementById(id);
  const body = $('onboardingBody');
  const dialog = $('dlgOnboarding');
  let step = 0;

  const stepBox = (title, caption, ...content) => h('div', { cls: 'kas-step' },
    h('div', { cls: 'el-strong', text: title }), caption ? h('div', { cls: 'el-caption', text: caption }) : null, ...content);

  // Step 1: the access key.
  const keyField = h('input', { cls: 'el-field', type: 'password', id: 'obAccessKey', autocomplete: 'off' });
  const keyText = h('div', { cls: 'el-caption', id: 'obKeyText',
    text: 'Вставьте ключ доступа — он сохранится в системную связку и подключит Qwen 4 / DeepSeek v4.1 Flash (РФ).' });
  const keyButton = btn('Сохранить ключ', () => page.saveAccessKey({ provider: 'kavra', field: keyField, line: keyText, button: keyButton }),
    { id: 'obSaveKey', cls: 'el-btn primary' });
  const keyStep = stepBox('Ключ доступа Кавра.Radiz / Yandex Cloud AI Studio', null, keyField, keyButton, keyText);

  // Step 2: the persona.
  const personaList = h('div', { cls: 'kas-cards', id: 'obPersonas' });
  const personaStep = stepBox('Выбор помощника', 'У каждой zive своя память, стиль работы и голос.', personaList);
  function paintPersonas() {
    personaList.textContent = '';
    const rows = page.personas.length ? page.personas : [{ id: page.personaId || '', name: page.personaName }];
    for (const row of rows) {
      const current = row.id === page.personaId || rows.length === 1;
      personaList.append(h('button', {
        type: 'button', cls: 'kas-card', 'data-persona': row.id, 'aria-pressed': String(current),
        on: { click: async () => { if (!current && row.id) { await page.switchPersona(row.id); paintPersonas(); } } },
      }, h('span', { cls: 'el-strong', text: row.name || row.id }), row.role ? h('span', { cls: 'el-caption', text: row.role }) : null));
    }
  }

  // Step 3: the microphone and the recognition mode.
  const micText = h('div', { cls: 'el-caption', id: 'obMicText' });
  const micButton = btn('Проверить', checkMicrophone, { id: 'obMic' });
  let micRefused = false;
  async function checkMicrophone() {
    if (micRefused) {
      bridge.invoke('tolva_open_privacy', { kind: 'mic' }).catch(() => {});
      return;
    }
    try {
      const stream = await page.win.navigator.mediaDevices.getUserMedia({ audio: true });
      for (const track of stream.getTracks()) track.stop();
      micButton.textContent = 'Готово ✓';
      micText.textContent = 'Микрофон разрешён — удерживайте Right Ctrl для диктовки.';
    } catch {
      micRefused = true;
      micButton.textContent = 'Открыть настройки';
      micText.textContent = 'Доступ к микрофону запрещён. Включите в Системных настройках и нажмите снова.';
    }
  }
  const sttSeg = h('div', { cls: 'el-seg', role: 'group' }, ...[['local', 'Локально'], ['openai', 'OpenAI']].map(([mode, label]) =>
    h('button', { type: 'button', 'data-ob-stt': mode, text: label, on: { click: () => { page.setSttMode(mode, true); paintStt(); } } })));
  const sttText = h('div', { cls: 'el-caption', id: 'obSttText' });
  function paintStt() {
    markChoice(sttSeg, 'data-ob-stt', page.voice.stt);
    sttText.textContent = sttStepNote(page.voice.stt);
  }
  const micStep = stepBox('Микрофон', null, micButton, micText, sttSeg, sttText);

  // Step 4: disk access and mail.
  const diskText = h('div', { cls: 'el-caption', id: 'obDiskText' });
  const diskButton = btn('Проверить', checkDisk, { id: 'obDisk' });
  let diskChecked = null;
  function checkDisk() {
    if (diskChecked === false) {
      bridge.invoke('tolva_open_privacy', { kind: 'disk' }).catch(() => {});
      return Promise.resolve();
    }
    return bridge.invoke('tolva_doctor', {}).then((result) => {
      const disk = diskStep(result);
      diskText.textContent = disk.text;
      diskChecked = disk.ok;
      diskButton.textContent = disk.ok ? 'Готово ✓' : 'Открыть настройки';
    }, () => { diskText.textContent = 'Ошибка'; });
  }
  const mailButton = btn('Настроить сейчас', () => {
    dialogs.close('onboarding');
    page.openSettingsSection('mailSettingsBox');
    page.win.setTimeout(() => { const email = $('mailEmail'); if (email) email.focus(); }, 60);
  }, { id: 'obMail' });
  const mailText = h('div', { cls: 'el-caption', id: 'obMailText' });
  const diskStepBox = stepBox('Доступ к папкам и документам', null, diskButton, diskText,
    h('div', { cls: 'el-strong', text: 'Почта (по желанию)' }), mailButton, mailText);

  // Tabs, panels and the footer.
  const panels = [keyStep, personaStep, micStep, diskStepBox];
  const tabs = h('nav', { cls: 'el-tabs kas-tabs', role: 'tablist' }, ...ONBOARDING_STEPS.map((label, i) =>
    h('button', { type: 'button', role: 'tab', 'data-ob-step': String(i + 1), text: label, on: { click: () => show(i) } })));
  body.textContent = '';
  body.append(tabs, ...panels);

  const footer = dialog.querySelector('footer');
  const [skip, done] = footer.querySelectorAll('button');
  skip.id = 'obSkip';
  done.id = 'obDone';
  const back = btn('Назад', () => show(step - 1), { id: 'obBack', cls: 'el-btn ghost' });
  const next = btn('Далее', () => show(step + 1), { id: 'obNext', cls: 'el-btn primary' });
  const voiceStart = btn('Начать голосом', () => {
    page.setVoiceMode('brief');
    dialogs.close('onboarding');
    page.setStatus('idle', 'режим «бриф» включён — говорите');
  }, { id: 'obVoice' });
  footer.insertBefore(back, done);
  footer.insertBefore(next, done);
  footer.insertBefore(voiceStart, done);

  function show(i) {
    step = Math.max(0, Math.min(panels.length - 1, i));
    panels.forEach((panel, n) => { panel.hidden = n !== step; });
    for (const t of tabs.querySelectorAll('[data-ob-step]')) t.setAttribute('aria-selected', String(Number(t.getAttribute('data-ob-step')) === step + 1));
    back.hidden = step === 0;
    next.hidden = step === panels.length - 1;
    voiceStart.hidden = step !== panels.length - 1;
    done.hidden = step !== panels.length - 1;
    if (step === 1) paintPersonas();
    if (step === 2) paintStt();
  }

  page.hooks.onboardingKeys = (keys) => {
    if (!keys || !keys.accessConfigured) return;
    keyButton.textContent = 'Подключён ✓';
    keyText.textContent = 'Ключ доступа сохранён в системной связке.';
  };
  // A persona without a ready mailbox offers the set-up again, whatever the one before had.
  page.hooks.onboardingMail = (shown) => {
    mailButton.textContent = shown ? shown.button : 'Настроить сейчас';
    mailText.textContent = shown ? shown.text : '';
  };
  page.hooks.onboardingOpened = () => show(0);

  show(0);
  return { show };
}
