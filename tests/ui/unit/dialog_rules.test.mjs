// Rules of the first-run, summon and document dialogs: the summon request, the disk step's
// check, the scanned files, column names, edit-box sizes, change tracking and the save's edits.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  summonRequest, SUMMON_ROLES, diskStep, scannedFiles, columnName, columnNames, paragraphRows, createChanges, saveLabel,
  patchRequest, chatWithPath,
} from '../../../shell/ui/src/dialog_rules.js';

test('the summon request: a name is required, empty role and duties take their defaults', () => {
  assert.deepEqual(summonRequest({ name: '  ' }), { error: 'Введите имя помощника' });
  const { req } = summonRequest({ name: ' Майя ', role: '', provider: 'agy', subscription: 'Моя подписка', duties: '' });
  assert.deepEqual(req, { name: 'Майя', role: 'помощник', orbColor: '', whomIServe: 'Владелец', provider: 'agy', subscription: 'Моя подписка',
    portrait: '', essencePersonal: 'Спокойно проверяет факты и выполняет задачи владельца.', essencePosition: 'Точность важнее скорости ответа.',
    nature: 'Спокойно проверяет факты и выполняет задачи владельца.', jobDuties: 'Спокойно проверяет факты и выполняет задачи владельца.', approved: true });
  assert.deepEqual(SUMMON_ROLES.map((r) => r.provider), ['claude:claude-sonnet-5-5', 'claude:claude-sonnet-5-5', 'codex:gpt-6.1-sol', 'agy']);
});

test('the disk step reads the disk-access check, not the disk encryption one before it', () => {
  const result = { fdaOk: true, checks: [{ name: 'Шифрование диска и сейф памяти', detail: 'dm-crypt' },
    { name: 'Доступ к диску (FDA)', detail: 'домашняя папка читается' }] };
  assert.deepEqual(diskStep(result), { text: 'домашняя папка читается', ok: true });
  assert.deepEqual(diskStep({ fdaOk: false, checks: [{ name: 'Шифрование диска', detail: 'нет' }] }), { text: 'нет', ok: false });
  assert.deepEqual(diskStep(null), { text: '', ok: false });
});

test('scanned files: planned moves joined to the folder, documents only, at most 18', () => {
  const moves = ['a.DOCX', 'b.png', 'sub/c.xlsx', 'd.Md', 'e.tsv', ...Array.from({ length: 20 }, (_, i) => `n${i}.pdf`)].map((from) => ({ from }));
  const files = scannedFiles({ report: { directory: '/home/u/Downloads/', planned_moves: moves } });
  assert.equal(files.length, 18);
  assert.deepEqual(files.slice(0, 4), [{ name: 'a.DOCX', path: '/home/u/Downloads/a.DOCX' }, { name: 'c.xlsx', path: '/home/u/Downloads/sub/c.xlsx' },
    { name: 'd.Md', path: '/home/u/Downloads/d.Md' }, { name: 'e.tsv', path: '/home/u/Downloads/e.tsv' }]);
  assert.deepEqual(scannedFiles({ report: { directory: '/x', planned_moves: [] } }), []);
  assert.deepEqual(scannedFiles(null), []);
});

test('columns A … Z, AA …; a 30-cell row shows A to AD', () => {
  assert.deepEqual([0, 25, 26, 27, 51, 52, 701, 702].map(columnName), ['A', 'Z', 'AA', 'AB', 'AZ', 'BA', 'ZZ', 'AAA']);
  const names = columnNames([['x'], Array.from({ length: 30 }, () => '1')]);
  assert.equal(names.length, 30);
  assert.deepEqual([names[0], names.at(-1)], ['A', 'AD']);
  assert.deepEqual([paragraphRows(''), paragraphRows('x'.repeat(81)), paragraphRows('x'.repeat(2000))], [1, 2, 8]);
});

test('a changed and restored cell is no change; an edited heading stays one; the save sends only its kind', () => {
  const changes = createChanges();
  changes.setCell('Лист1', 'B2', '42', '41');
  assert.equal(saveLabel(changes.count()), 'Сохранить с бэкапом (1)');
  changes.setCell('Лист1', 'B2', '41', '41');
  assert.equal(changes.count(), 0);
  assert.equal(saveLabel(changes.count()), 'Сохранить с бэкапом');
  changes.setParagraph(3, 'Итог', 'Итог', { heading: true });
  changes.setParagraph(5, 'новый', 'старый');
  changes.setParagraph(6, 'тот же', 'тот же');
  assert.deepEqual(patchRequest({ format: 'docx', path: '/d.docx' }, changes),
    { command: 'tolva_office_patch_docx', args: { path: '/d.docx', edits: [{ paragraph_index: 3, replace: 'Итог' }, { paragraph_index: 5, replace: 'новый' }] } });
  changes.setCell('Лист1', 'C3', '=1+1', '');
  assert.deepEqual(patchRequest({ format: 'xlsx', path: '/t.xlsx' }, changes),
    { command: 'tolva_office_patch_xlsx', args: { path: '/t.xlsx', edits: [{ sheet: 'Лист1', cell: 'C3', value: '=1+1' }] } });
  assert.equal(chatWithPath('', '/d.docx'), 'Разбери документ /d.docx');
  assert.equal(chatWithPath('Привет', '/d.docx'), 'Привет Разбери документ /d.docx');
});
