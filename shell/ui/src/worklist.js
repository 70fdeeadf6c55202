// The actions panel: the work list ("Ход работы", at most 200 items, oldest dropped first), the
// now-line ("Сейчас", with a m:ss timer since the turn's first now-line) and the background rows
// ("В фоне", newest first, at most 6). Labels arrive as HTML that the callers build from escaped
// text; every outside text passed here as plain text goes in through textContent.

import { clockParts } from './clock.js';

export const WORK_LIMIT = 200;
export const BACKGROUND_LIMIT = 6;

const ICONS = { now: '•', ok: '✓', bad: '✕', mind: '…', clock: '◷' };

export function createWorkList({ doc, now = () => new Date(), setTimer = (fn, ms) => setInterval(fn, ms) }) {
  const $ = (id) => doc.getElementById(id);
  const list = $('workList');
  const items = new Map();
  let span = null;
  let nowStarted = null;

  function hhmm(date) {
    return clockParts(date).time;
  }

  function refreshSpan() {
    const first = list.firstElementChild;
    $('workSpan').textContent = first ? first.getAttribute('data-time') + ' — сейчас' : '';
  }

  // Adds an item; returns its element. cls: now | ok | bad | mind; icon: another sign than cls's.
  function add({ id = null, cls = 'now', icon: sign = null, labelHtml, boxHtml = '', boxDetail = false, detail = false }) {
    const el = doc.createElement('div');
    el.className = 'tolva-step ' + cls + (detail ? ' detail' : '');
    const time = hhmm(now());
    el.setAttribute('data-time', time);
    if (id) el.setAttribute('data-id', id);
    const icon = doc.createElement('span');
    icon.className = 'icon';
    icon.textContent = sign || ICONS[cls] || ICONS.now;
    const body = doc.createElement('div');
    body.className = 'grow';
    const label = doc.createElement('div');
    label.className = 'label';
    label.innerHTML = labelHtml;
    body.appendChild(label);
    if (boxHtml) {
      const box = doc.createElement('div');
      box.className = 'box' + (boxDetail ? ' detail' : '');
      box.innerHTML = boxHtml;
      body.appendChild(box);
    }
    const stamp = doc.createElement('span');
    stamp.className = 'tolva-timer';
    stamp.textContent = time;
    el.append(icon, body, stamp);
    if (id) {
      const old = items.get(id);
      if (old) old.remove();
      items.set(id, el);
    }
    list.appendChild(el);
    while (list.childElementCount > WORK_LIMIT) {
      const oldest = list.firstElementChild;
      const oldId = oldest.getAttribute('data-id');
      if (oldId && items.get(oldId) === oldest) items.delete(oldId);
      oldest.remove();
    }
    refreshSpan();
    return el;
  }

  function find(id) {
    return id ? items.get(id) || null : null;
  }

  function markSettled(el, ok) {
    el.classList.remove('now', 'ok', 'bad');
    el.classList.add(ok ? 'ok' : 'bad');
    el.querySelector('.icon').textContent = ok ? ICONS.ok : ICONS.bad;
  }

  // Marks an item ok or bad; adds the box when it has none.
  function settle(id, ok, boxHtml = '', detail = false) {
    const el = find(id);
    if (!el) return null;
    markSettled(el, ok);
    if (boxHtml && !el.querySelector('.box')) {
      const box = doc.createElement('div');
      box.className = 'box' + (detail ? ' detail' : '');
      box.innerHTML = boxHtml;
      el.querySelector('.grow').appendChild(box);
    }
    return el;
  }

  // The end of a turn: every item still open (a step that got no result, a thought, a
  // fallback) is settled ok when the turn answered, bad when it failed or was dropped.
  // Thoughts keep their class, so the thoughts switch still hides them.
  function settleOpen(ok) {
    for (const el of list.querySelectorAll('.tolva-step.now, .tolva-step.mind')) {
      if (!el.classList.contains('ok') && !el.classList.contains('bad')) markSettled(el, ok);
    }
  }

  function highlight(id) {
    for (const el of list.querySelectorAll('.tolva-step.picked')) el.classList.remove('picked');
    const el = find(id);
    if (!el) return false;
    el.classList.add('picked');
    if (typeof el.scrollIntoView === 'function') el.scrollIntoView({ block: 'nearest' });
    return true;
  }

  function clear() {
    list.textContent = '';
    items.clear();
    refreshSpan();
  }

  // Now-line.
  function paintTimer() {
    if (nowStarted === null) return;
    const seconds = Math.max(0, Math.floor((now().getTime() - nowStarted) / 1000));
    $('nowTimer').textContent = Math.floor(seconds / 60) + ':' + String(seconds % 60).padStart(2, '0');
  }
  setTimer(paintTimer, 1000);

  function setNow(text) {
    if (nowStarted === null) nowStarted = now().getTime();
    $('nowText').textContent = text;
    $('core').classList.remove('tolva-now-idle');
    paintTimer();
  }

  function clearNow() {
    nowStarted = null;
    $('nowText').textContent = '';
    $('nowTimer').textContent = '0:00';
    $('core').classList.add('tolva-now-idle');
  }

  // Background rows.
  const bg = $('bgList');
  function paintBackgroundCount() {
    $('bgCount').textContent = String(bg.querySelectorAll('.tolva-step').length);
  }
  // A row of the background list; `clock` marks a schedule rather than a run.
  function backgroundRow({ title, meta = '', done = false, clock = false }) {
    const el = doc.createElement('div');
    el.className = 'tolva-step ' + (done ? 'ok' : 'now');
    const icon = doc.createElement('span');
    icon.className = 'icon';
    icon.textContent = clock ? ICONS.clock : done ? ICONS.ok : ICONS.now;
    const body = doc.createElement('span');
    body.className = 'grow';
    body.textContent = title;
    const metaEl = doc.createElement('span');
    metaEl.className = 'tolva-timer';
    metaEl.textContent = meta || hhmm(now());
    el.append(icon, body, metaEl);
    return el;
  }
  function addBackground(row) {
    const empty = bg.querySelector('.tolva-empty');
    if (empty) empty.remove();
    bg.insertBefore(backgroundRow(row), bg.firstChild);
    const rows = bg.querySelectorAll('.tolva-step');
    for (let i = BACKGROUND_LIMIT; i < rows.length; i++) rows[i].remove();
    paintBackgroundCount();
  }
  // The whole list at once; `count` is the figure to show when it is not the number of rows.
  function replaceBackground(rows, count = null) {
    bg.textContent = '';
    for (const row of rows.slice(0, BACKGROUND_LIMIT)) bg.appendChild(backgroundRow(row));
    if (!rows.length) {
      const empty = doc.createElement('div');
      empty.className = 'tolva-empty';
      empty.textContent = 'Нет активных фоновых задач';
      bg.appendChild(empty);
    }
    paintBackgroundCount();
    if (count !== null) $('bgCount').textContent = String(count);
  }

  return { add, find, settle, settleOpen, highlight, clear, setNow, clearNow, addBackground, replaceBackground, size: () => list.childElementCount };
}
