// File operation cards: a change of the owner's files that an agent proposed ("office_pending")
// waits here for "Да, выполнить" or "Нет" (tolva_office_resolve_pending); an approved change that
// replaced a file offers "Откатить" (tolva_office_restore_backup) with the copy kept before it.
// The card shows what the change will do, by kind, as text.

import { onEvent } from './events.js';
import { createAskCard, ICONS } from './ask_card.js';
import { escapeHtml } from './format_md.js';
import { clockParts } from './clock.js';
import { errorText } from './bridge.js';
import { button } from './popups.js';

const text = (value) => (typeof value === 'string' ? value : value === undefined || value === null ? '' : JSON.stringify(value));
const nonBlank = (value) => (typeof value === 'string' && value.trim() !== '' ? value : null);

// A Word edit as approval carries it out: the first rule that fits decides (append, then the
// paragraph index, then the text to find), so the card never names a paragraph it leaves alone.
function wordEditLine(edit) {
  if (edit.append === true) return '+¶ ' + text(edit.replace);
  const indexed = edit.paragraph_index !== undefined && edit.paragraph_index !== null;
  if (!indexed && typeof edit.find === 'string' && edit.find !== '') return '«' + edit.find + '» → ' + text(edit.replace);
  return '¶' + text(edit.paragraph_index) + ' → ' + text(edit.replace);
}

// The lines that say what the change does: the moves (the agent's own list, else the plan that
// approval runs), the edits, the sheets with their row counts, the document's title.
export function fileDetails(action) {
  const payload = action.payload && typeof action.payload === 'object' ? action.payload : {};
  const lines = [];
  const moves = Array.isArray(payload.moves) ? payload.moves : Array.isArray(payload.planned_moves) ? payload.planned_moves : [];
  for (const move of moves) if (move && typeof move === 'object') lines.push(text(move.from) + ' → ' + text(move.to));
  for (const edit of Array.isArray(payload.edits) ? payload.edits : []) {
    if (!edit || typeof edit !== 'object') continue;
    if (edit.cell !== undefined) lines.push((edit.sheet ? text(edit.sheet) + '!' : '') + text(edit.cell) + ' = ' + text(edit.value));
    else lines.push(wordEditLine(edit));
  }
  for (const sheet of Array.isArray(payload.sheets) ? payload.sheets : []) {
    if (!sheet || typeof sheet !== 'object') continue;
    lines.push('Лист «' + text(sheet.name) + '»: строк ' + (Array.isArray(sheet.rows) ? sheet.rows.length : 0));
  }
  if (nonBlank(payload.title)) lines.push('Заголовок: ' + payload.title);
  return lines;
}

export function fileSubtitle(action) {
  const base = action.overwrites_existing === true ? 'перед правкой сохраню копию для отката' : 'создание или перенос файла';
  return nonBlank(action.target_path) ? base + ' · ' + action.target_path : base;
}

const lastSegment = (path) => path.replace(/[\\/]+$/, '').split(/[\\/]/).pop();

export function registerFileCards(page, approvals) {
  const { doc, bridge, work } = page;

  function open(action) {
    const record = 'file:' + action.id;
    if (approvals.has(record)) return;
    const target = nonBlank(action.target_path);
    const card = createAskCard(doc, { kind: 'file', icon: ICONS.file, tone: 'warn', title: 'Подтвердить операцию с файлами?',
      subtitle: fileSubtitle(action), label: action.id, record });
    for (const line of fileDetails(action)) card.line(line);
    const box = card.codeBox(action.summary, target || 'операция');

    const approve = async () => {
      card.setBusy(true);
      card.setLabel('выполняю…');
      let answer;
      try {
        answer = await bridge.invoke('tolva_office_resolve_pending', { actionId: action.id, approve: true });
      } catch (error) {
        card.setBusy(false);
        card.setLabel('ошибка');
        page.notice('Ошибка выполнения: ' + errorText(error));
        return;
      }
      const a = answer && typeof answer === 'object' ? answer : {};
      // The approval answer names the copy it kept; a request may have named one already.
      const backup = nonBlank(a.backup_path) || nonBlank(action.backup_path);
      const path = nonBlank(a.target_path) || target;
      card.close('done');
      card.setLabel('');
      if (box) box.remove();
      card.setTitle(path ? '«' + lastSegment(path) + '» выполнен' : 'Выполнено по Вашему подтверждению');
      const summary = nonBlank(a.result_summary);
      card.setSubtitle((summary ? summary + ' · ' : '') + clockParts(new Date()).time + (backup ? ' · копия до правки сохранена' : ''));
      if (backup && path) addUndo(card, path, backup);
      work.add({ cls: 'ok', labelHtml: escapeHtml('Операция с файлами выполнена' + (path ? ': ' + path : '')) });
      approvals.refresh();
    };
    const reject = async () => {
      card.setBusy(true);
      card.setLabel('отмена…');
      try {
        await bridge.invoke('tolva_office_resolve_pending', { actionId: action.id, approve: false });
      } catch (error) {
        card.setBusy(false);
        card.setLabel(action.id);
        page.notice('Ошибка отмены: ' + errorText(error));
        return;
      }
      card.close('refused');
      card.setLabel('отклонено');
      card.setTitle('Операция отклонена');
      card.setSubtitle('файлы не изменены');
      approvals.refresh();
    };
    card.addButton('Да, выполнить', approve, { answer: 'yes', primary: true });
    card.addButton('Нет', reject, { answer: 'no' });
    if (target) card.addButton('Открыть файл', () => page.hooks.openDocument && page.hooks.openDocument(target));
    approvals.add(card);
  }

  function addUndo(card, path, backup) {
    const undo = button(doc, 'el-btn ghost', 'Откатить', async () => {
      undo.disabled = true;
      try {
        await bridge.invoke('tolva_office_restore_backup', { path, backupPath: backup });
      } catch (error) {
        undo.disabled = false;
        page.notice('Ошибка отката: ' + errorText(error));
        return;
      }
      undo.remove();
      card.setSubtitle('откатили изменение · ' + clockParts(new Date()).time);
      work.add({ cls: 'ok', icon: ICONS.undo, labelHtml: escapeHtml('Откат файла ' + path) });
      page.status.showNotice('Изменение файла откачено ✓', 'ok');
    }, { 'data-undo': '' });
    card.head.appendChild(undo);
  }

  onEvent('office_pending', (ev) => {
    const action = ev.action;
    if (!action || typeof action !== 'object' || typeof action.id !== 'string' || action.id === '') return;
    open(action);
  });
}
