// Tool permission cards: a running turn asks whether a tool may run ("permission_request"); the
// card counts down the program's time-out, answers through tolva_permission_reply and settles on
// "permission_result", at the turn's end or on a persona switch. While one is open the safety
// belt is yellow. Input that was cut short, or an execution without its arguments, can only be
// refused.

import { onEvent } from './events.js';
import { createAskCard, textList, ICONS } from './ask_card.js';
import { firstChars } from './catalog.js';

const DEFAULT_TIMEOUT_MS = 30000;
const SUMMARY_KEYS = [['to', 'Кому:'], ['cc', 'Копия (CC):'], ['bcc', 'Скрытая копия (BCC):'], ['attachments', 'Вложения:'],
  ['url', 'URL:'], ['query', 'Запрос:']];

const nonBlank = (value) => (typeof value === 'string' && value !== '' ? value : null);

export function reversibility(tool) {
  const name = String(tool || '').toLowerCase();
  if (['trash', 'cleanup', 'clean'].some((w) => name.includes(w))) return 'В Корзину';
  if (['organize', 'office', 'patch', 'move', 'rename', 'file', 'package', 'brew', 'winget', 'printer'].some((w) => name.includes(w))) {
    return 'Манифест отката';
  }
  return 'Внешняя отправка';
}

export function permissionTitle(req) {
  const tool = nonBlank(req.tool) || 'действие';
  let title = tool;
  if (nonBlank(req.server)) title += ' (' + req.server + ')';
  if (nonBlank(req.title) && req.title !== req.tool) title += ' — ' + req.title;
  return title;
}

export function permissionMeta(req) {
  const parts = [];
  if (nonBlank(req.kind)) parts.push(req.kind);
  if (nonBlank(req.call_id)) parts.push('#' + firstChars(req.call_id, 16));
  return parts.length ? parts.join(' · ') : 'подтверждение Жёлтого пояса';
}

// Summary rows of a JSON object input; none for other input.
export function summaryRows(input) {
  if (typeof input !== 'string' || !input.startsWith('{')) return [];
  let value;
  try {
    value = JSON.parse(input);
  } catch {
    return [];
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return [];
  const rows = [];
  for (const [key, label] of SUMMARY_KEYS) {
    if (!(key in value)) continue;
    const list = textList(value[key]);
    if (key === 'attachments') rows.push({ key, text: label + ' ' + (list.length ? list.join(', ') : 'нет') });
    else if (list.length) rows.push({ key, text: label + ' ' + list.join(', ') });
  }
  return rows;
}

export const countdownSeconds = (timeoutMs) => Math.max(1, Math.round((Number.isFinite(timeoutMs) ? timeoutMs : DEFAULT_TIMEOUT_MS) / 1000));

export function registerPermissionCards(page, approvals) {
  const { doc, win, bridge } = page;
  const open = new Map();

  function request(req) {
    if (open.has(req.id)) return;
    const tool = nonBlank(req.tool) || 'действие';
    const input = typeof req.input === 'string' ? req.input : '';
    const hasInput = input !== '' && req.input_missing !== true;
    const truncated = req.input_truncated === true;
    const card = createAskCard(doc, { kind: 'permission', icon: ICONS.file, tone: 'warn', title: permissionTitle(req),
      subtitle: permissionMeta(req), record: 'perm:' + req.id, hint: 'Y разрешить · N отклонить' });
    const badge = doc.createElement('span');
    badge.className = 'el-pill warn tolva-ask-badge';
    badge.textContent = reversibility(req.tool);
    card.head.querySelector('.grow').insertBefore(badge, card.head.querySelector('.el-caption'));
    const rows = summaryRows(input);
    if (hasInput && truncated) card.line('ввод обрезан (всего ' + (Number.isFinite(req.input_bytes) ? req.input_bytes : input.length) + ' байт) — разрешение отключено', 'warn em');
    for (const row of rows) card.line(row.text, row.key === 'bcc' ? 'warn em' : '');
    if (hasInput) {
      card.codeBox(input, nonBlank(req.tool) || 'параметры');
    } else {
      card.line(req.kind === 'execute' ? 'аргументы не переданы (непроверяемо)' : 'аргументы не переданы', 'warn');
    }

    let left = countdownSeconds(req.timeout_ms);
    let settled = false;
    card.addButton('Да, разрешить один раз', () => answer(true),
      { answer: 'yes', primary: true, disabled: truncated || (req.kind === 'execute' && !hasInput) });
    card.addButton('Отклонить', () => answer(false), { answer: 'no' });
    card.setLabel(left + ' с');
    const timer = win.setInterval(() => {
      left--;
      if (left > 0) {
        card.setLabel(left + ' с');
        return;
      }
      win.clearInterval(timer);
      card.setBusy(true);
      card.setLabel('ожидание итога…');
    }, 1000);

    async function answer(allow) {
      card.setBusy(true);
      try {
        await bridge.invoke('tolva_permission_reply', { id: req.id, allow });
      } catch {
        settle('Запрос истёк', false);
      }
    }

    function settle(label, allowed) {
      if (settled) return;
      settled = true;
      win.clearInterval(timer);
      open.delete(req.id);
      card.setLabel('');
      card.close(allowed ? 'done' : 'refused');
      card.setTitle((allowed ? 'Выполнено: ' : 'Отклонено: ') + tool);
      card.setSubtitle(label);
      if (approvals.openCount() === 0) approvals.setBelt('green');
      approvals.refresh();
    }

    open.set(req.id, settle);
    approvals.setBelt('yellow', nonBlank(req.tool) || 'ожидание подтверждения');
    approvals.add(card);
  }

  onEvent('permission_request', (ev) => {
    if (typeof ev.id !== 'string' || ev.id === '') return;
    request(ev);
  });
  onEvent('permission_result', (ev) => {
    const settle = typeof ev.id === 'string' ? open.get(ev.id) : null;
    if (!settle) return;
    if (ev.allowed === true) settle('Решение передано (разрешить один раз)', true);
    else settle(ev.reason === 'timeout' ? 'Отклонено по таймауту' : 'Отклонено', false);
  });
  // The turn's end and a persona switch settle whatever is still open.
  page.hooks.settlePermissions = (label) => {
    for (const settle of [...open.values()]) settle(label, false);
  };
}
