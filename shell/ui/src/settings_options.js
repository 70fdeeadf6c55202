// The options popup of the bar: voice mode, the two scale steppers, the window's choices and
// theme, then resetting the scales, the check with the doctor running and all the settings.

import { menuHead, menuItem } from './popups.js';
import { KEYS } from './prefs.js';
import { viewFacts } from './settings_parts.js';

// openSettingsSection(id) opens the settings at a section; runDoctor() starts the doctor.
export function registerOptionsPopup(page, { h }, { openSettingsSection, runDoctor }) {
  const { doc, store, popups } = page;
  popups.register('options', (menu, { close }) => {
    const group = (title, ...items) => menu.append(menuHead(doc, title), ...items);
    const choice = (label, choices, current, onPick) => h('div', { cls: 'item kas-opt' }, h('span', { cls: 'grow', text: label }),
      h('div', { cls: 'el-seg' }, ...choices.map(([value, text]) => h('button', { type: 'button', text, 'aria-pressed': String(value === current),
        on: { click: () => { onPick(value); close(); } } }))));
    // A stepper keeps the menu open and shows its new figure.
    const stepper = (label, knob) => {
      const figure = h('span', { cls: 'el-caption', text: viewFacts(page)[knob] + ' %' });
      const step = (dir) => () => { page.view.changeScale(knob, dir); figure.textContent = viewFacts(page)[knob] + ' %'; };
      return h('div', { cls: 'item kas-opt', 'data-scale': knob }, h('span', { cls: 'grow', text: label }),
        h('button', { type: 'button', cls: 'el-btn ghost icon', text: '−', on: { click: step('down') } }), figure,
        h('button', { type: 'button', cls: 'el-btn ghost icon', text: '+', on: { click: step('up') } }));
    };
    const v = viewFacts(page);
    const voice = page.voice;
    const on = (cls) => (doc.body.classList.contains(cls) ? 'on' : 'off');
    group('Голос', choice('Ответ голосом', [['full', 'полный'], ['brief', 'бриф'], ['silent', 'тишина']],
      !voice.tts ? 'silent' : voice.brief ? 'brief' : 'full', (m) => page.setVoiceMode(m)));
    group('Масштаб', stepper('Интерфейс', 'ui'), stepper('Текст', 'fs'));
    group('Окно',
      choice('Панель действий', [['right', 'справа'], ['left', 'слева']], v.corePos, (s) => page.view.setCorePos(s, true)),
      choice('Контекст', [['input', 'над вводом'], ['bottom', 'внизу']], v.ctxPlace, (c) => page.view.setCtxPlace(c, true)),
      choice('Мысли в панели', [['on', 'вкл'], ['off', 'выкл']], on('no-thoughts') === 'on' ? 'off' : 'on', (t) => {
        doc.body.classList.toggle('no-thoughts', t === 'off');
        store.set(KEYS.thoughts, t === 'on' ? '1' : '0');
      }),
      choice('Подробные шаги', [['on', 'вкл'], ['off', 'выкл']], on('pro-mode'), (d) => page.setViewMode(d === 'on' ? 'pro' : 'standard')),
      choice('Тема', [['dark', 'тёмная'], ['light', 'светлая'], ['auto', 'авто']], v.theme, (t) => page.view.setTheme(t)));
    menu.append(h('div', { cls: 'sep' }),
      menuItem(doc, 'Сбросить масштаб', () => { close(); page.view.changeScale('ui', 'reset'); page.view.changeScale('fs', 'reset'); }),
      menuItem(doc, 'Проверка и починка', () => { close(); openSettingsSection('check'); runDoctor(); }),
      menuItem(doc, 'Все настройки', () => { close(); openSettingsSection('general'); }));
  });
}
