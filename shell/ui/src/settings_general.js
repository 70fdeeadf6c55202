// The "Общие" tab, its first half: the persona and work profile, the safety belt, the view
// (scales, context place, panel side and theme, the panel's cards) and the engine cards.

import { markChoice } from './dom.js';
import { KEYS } from './prefs.js';
import { ENGINE_CARDS } from './settings_rules.js';
import { viewFacts } from './settings_parts.js';

export function buildGeneralTab({ page, parts, panel }) {
  const { doc, store, dialogs, popups } = page;
  const { h, section, row, seg, btn, card } = parts;

  const profile = seg('data-profile', [['manager', 'Управляющий'], ['backoffice', 'Бэкофис']], (value) => {
    store.set(KEYS.profile, value);
    markChoice(profile, 'data-profile', value);
  });
  markChoice(profile, 'data-profile', store.get(KEYS.profile) === 'backoffice' ? 'backoffice' : 'manager');

  const scaleFigure = { ui: h('span', { cls: 'el-caption' }), fs: h('span', { cls: 'el-caption' }) };
  const stepper = (knob) => h('div', { cls: 'kas-stepper' },
    btn('−', () => { page.view.changeScale(knob, 'down'); paintView(); }, { 'data-step': knob + '-down' }),
    scaleFigure[knob],
    btn('+', () => { page.view.changeScale(knob, 'up'); paintView(); }, { 'data-step': knob + '-up' }));
  const viewSeg = (attr, choices, apply) => seg(attr, choices, (value) => { apply(value); paintView(); });
  const ctxSeg = viewSeg('data-ctx', [['input', 'над вводом'], ['bottom', 'внизу']], (v) => page.view.setCtxPlace(v, true));
  const sides = [['right', 'справа'], ['left', 'слева']];
  const sideSeg = viewSeg('data-side', sides, (v) => page.view.setCorePos(v, true));
  const side2Seg = viewSeg('data-side', sides, (v) => page.view.setCorePos(v, true));
  const themeSeg = viewSeg('data-theme-choice', [['dark', 'Тёмная'], ['light', 'Светлая'], ['auto', 'Авто']], (v) => page.view.setTheme(v));
  const panelSeg = viewSeg('data-panel', [['on', 'вкл'], ['off', 'выкл']], (v) => page.view.setSessionPanel(v === 'on'));
  const layoutCards = h('div', { cls: 'kas-cards' },
    card('data-layout', 'talk', 'Только разговор', 'панель скрыта', () => { page.view.setSessionPanel(false); paintView(); }),
    card('data-layout', 'panel', 'Разговор + панель', 'ход работы рядом', () => { page.view.setSessionPanel(true); paintView(); }));

  function paintView() {
    const v = viewFacts(page);
    markChoice(ctxSeg, 'data-ctx', v.ctxPlace);
    markChoice(sideSeg, 'data-side', v.corePos);
    markChoice(side2Seg, 'data-side', v.corePos);
    markChoice(themeSeg, 'data-theme-choice', v.theme);
    markChoice(panelSeg, 'data-panel', v.panelOn ? 'on' : 'off');
    markChoice(layoutCards, 'data-layout', v.panelOn ? 'panel' : 'talk');
    scaleFigure.ui.textContent = v.ui + ' %';
    scaleFigure.fs.textContent = v.fs + ' %';
  }

  // The session marks the current engine's card through its data-engine attribute.
  const engineCards = h('div', { cls: 'kas-cards' }, ...ENGINE_CARDS.map((e) => card('data-engine', e.id, e.name, e.sub, (id) => page.setEngine(id))));
  const belt = h('span', { cls: 'el-pill ok', id: 'beltPill', text: 'Зелёный' });
  panel.append(
    section('Vire и профиль', 'general',
      row('Профиль работы', btn('Сменить zizo', () => { dialogs.close('settings'); popups.toggle('persona', doc.getElementById('btnPersona')); }), profile)),
    section('Пояс безопасности и сеть', null, row('Пояс безопасности', belt), row('Сеть', h('span', { cls: 'el-pill', text: 'KavraFlow · Сеть' }))),
    section('Вид', null,
      row('Масштаб интерфейса', stepper('ui')), row('Размер текста', stepper('fs')),
      row('Контекст разговора', ctxSeg), row('Панель действий', sideSeg), row('Тема оформления', themeSeg)),
    section('Панель действий и экран', null, layoutCards, row('Панель действий', panelSeg), row('Сторона панели', side2Seg)),
    section('Двигатель модели (РФ и локальные)', 'engineCards', engineCards),
  );

  // The safety belt of the approval cards.
  function paintBelt({ label, title }) {
    belt.textContent = label;
    belt.title = title || '';
    belt.className = 'el-pill ' + (label === 'Жёлтый' ? 'warn' : 'ok');
  }

  return { paintView, paintBelt };
}
