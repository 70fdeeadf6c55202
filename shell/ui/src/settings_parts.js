// The building blocks the settings tabs share: boxes, rows, segments, fields, buttons and cards
// made through the element builder, and what the view shows now. Each tab module takes a context
// { page, parts, panel, call } and returns what the dialog needs of it.

import { builder } from './dom.js';
import { KEYS } from './prefs.js';
import { percent } from './scale.js';

export function settingsParts(doc) {
  const h = builder(doc);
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
  return { h, section, row, seg, field, input, btn, card };
}

// What the view shows now: scales in percent, context place, panel side and whether it shows.
export function viewFacts(page) {
  const s = page.view.state;
  return {
    ui: percent(s.ui), fs: percent(s.fs), ctxPlace: s.ctxPlace, corePos: s.panel.side,
    theme: page.store.get(KEYS.theme) || page.doc.documentElement.getAttribute('data-theme'),
    panelOn: s.sessionPanel === null ? !s.panel.off : s.sessionPanel,
  };
}
