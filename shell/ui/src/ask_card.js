// The ask card: an assistant-side element of the conversation flow that waits for the user's
// "yes". A header (entity icon, title, subtitle, an optional right-hand label), a body and a row
// of answer buttons with the keyboard hint. Open cards carry data-open="1" (the keyboard and the
// waiting state find them by it); done and refused cards lose their buttons. Every outside text
// goes in through textContent, with its direction controls shown (showControls).

import { button } from './popups.js';
import { codeBoxElement } from './format_md.js';

export const ICONS = Object.freeze({ mail: '✉', file: '▤', ok: '✓', undo: '↶' });

// A direction control (an override, an embedding, an isolate or a mark) shows the text after it
// reversed or moved, so a recipient or a path the owner approves could read as another one
// ("счёт_\u202Excod.sh" reads "счёт_hs.docx"). A card shows each as its code point instead.
const DIRECTION_CONTROLS = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

export function showControls(text) {
  return String(text ?? '').replace(DIRECTION_CONTROLS, (c) => '[U+' + c.codePointAt(0).toString(16).toUpperCase() + ']');
}

// kind: mail | file | permission; tone: the open card's edge (cat1 or warn).
export function createAskCard(doc, { kind, icon, tone, title, subtitle = '', label = '', record = null, hint = 'Y да · N нет' }) {
  const el = doc.createElement('div');
  el.className = 'tolva-ask el-card edge ' + tone;
  el.setAttribute('data-open', '1');
  el.setAttribute('data-kind', kind);
  if (record !== null) el.setAttribute('data-record', record);

  const head = doc.createElement('div');
  head.className = 'head';
  const iconEl = doc.createElement('span');
  iconEl.className = 'tolva-ask-icon ' + kind;
  iconEl.textContent = icon;
  const words = doc.createElement('div');
  words.className = 'grow';
  const titleEl = doc.createElement('div');
  titleEl.className = 'el-title';
  const subtitleEl = doc.createElement('div');
  subtitleEl.className = 'el-caption';
  words.append(titleEl, subtitleEl);
  const labelEl = doc.createElement('span');
  labelEl.className = 'el-caption tolva-ask-label';
  head.append(iconEl, words, labelEl);

  const body = doc.createElement('div');
  body.className = 'body';
  const actions = doc.createElement('div');
  actions.className = 'actions';
  const hintEl = doc.createElement('span');
  hintEl.className = 'el-caption tolva-ask-hint';
  hintEl.textContent = hint;
  actions.appendChild(hintEl);
  el.append(head, body, actions);

  const buttons = [];
  const card = {
    el,
    head,
    body,
    setTitle: (text) => { titleEl.textContent = showControls(text); },
    setSubtitle: (text) => { subtitleEl.textContent = showControls(text); },
    setLabel: (text) => { labelEl.textContent = showControls(text); },
    // A row of the body: plain text, or with `cls` (warn em) for the emphasised warning lines.
    line(text, cls = '') {
      const row = doc.createElement('div');
      row.className = 'line' + (cls ? ' ' + cls : '');
      row.textContent = showControls(text);
      body.appendChild(row);
      return row;
    },
    // A paragraph of outside text (a letter's body).
    text(value) {
      const para = doc.createElement('p');
      para.className = 'text';
      para.textContent = showControls(value);
      body.appendChild(para);
      return para;
    },
    // A code box of the body (the operation's summary, a tool's input); null for empty text.
    codeBox(text, title) {
      const box = codeBoxElement(doc, showControls(text), showControls(title));
      if (box) body.appendChild(box);
      return box;
    },
    // answer: yes | no for the keyboard; other buttons have none.
    addButton(text, onClick, { answer = null, primary = false, disabled = false } = {}) {
      const btn = button(doc, 'el-btn' + (primary ? ' primary' : ''), text, onClick, answer ? { 'data-answer': answer } : {});
      btn.disabled = disabled;
      actions.insertBefore(btn, hintEl);
      buttons.push(btn);
      return btn;
    },
    // Disables the answer buttons while a command runs; enable restores what each allowed.
    setBusy(busy) {
      for (const btn of buttons) {
        if (busy) {
          btn.setAttribute('data-was-disabled', String(btn.disabled));
          btn.disabled = true;
        } else {
          btn.disabled = btn.getAttribute('data-was-disabled') === 'true';
          btn.removeAttribute('data-was-disabled');
        }
      }
    },
    isOpen: () => el.getAttribute('data-open') === '1',
    // done: green edge, ok icon; refused: grey edge. Either way the buttons go.
    close(outcome) {
      el.removeAttribute('data-open');
      el.classList.remove('cat1', 'warn');
      el.classList.add(outcome === 'done' ? 'ok' : 'refused');
      el.setAttribute('data-state', outcome);
      if (outcome === 'done') iconEl.textContent = ICONS.ok;
      actions.remove();
    },
  };
  card.setTitle(title);
  card.setSubtitle(subtitle);
  card.setLabel(label);
  return card;
}

// A value that may come as a text or a list of texts, as a list of the non-blank ones.
export function textList(value) {
  const list = Array.isArray(value) ? value : value === undefined || value === null ? [] : [value];
  return list.map((v) => (typeof v === 'string' ? v.trim() : v === null || v === undefined ? '' : JSON.stringify(v))).filter((v) => v !== '');
}
