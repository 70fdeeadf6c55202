// The document viewer: a path or a file found in Downloads or Documents is opened through the
// program's preview; Word paragraphs and headings and spreadsheet cells can be edited, saved with
// a backup and the save undone. Cell values and document texts go in as values and text only.

import { settingsParts } from './settings_parts.js';
import { scannedFiles, columnNames, paragraphRows, createChanges, saveLabel, patchRequest, chatWithPath } from './dialog_rules.js';


export function createDocsViewer(page) {
  const { doc, bridge, dialogs } = page;
  const { h, btn } = settingsParts(doc);
  const $ = (id) => doc.getElementById(id);
  const body = $('docsBody');
  const changes = createChanges();
  // backup: the document saved last and the copy its save kept. busy: a save or an undo is
  // running; a second click meanwhile would save again and keep a copy of the changed document.
  const view = { preview: null, sheet: 0, backup: null, busy: false };

  const pathField = h('input', { cls: 'el-field grow', id: 'docPath', placeholder: '~/Downloads/отчёт.xlsx',
    on: { keydown: (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); open(pathField.value); } } } });
  const files = h('div', { cls: 'kas-chips', id: 'docFiles', hidden: true });
  const sheetTabs = h('nav', { cls: 'el-tabs kas-tabs', id: 'docSheets', hidden: true });
  const cellName = h('span', { cls: 'el-caption', id: 'docCell', text: '—' });
  const formula = h('span', { cls: 'grow', id: 'docFormula', text: '—' });
  const formulaBar = h('div', { cls: 'kas-row kas-formula', hidden: true }, cellName, formula);
  const code = (text) => h('code', { text });
  const content = h('div', { cls: 'kas-doc', id: 'docContent' }, h('p', {}, 'Укажите путь к ', code('.docx'), ', ', code('.xlsx'), ', ',
    code('.csv'), ' или ', code('.pdf'), ' либо выберите файл из Downloads / Documents.'));
  const status = h('span', { cls: 'grow el-caption', id: 'docStatus' });
  const toChat = btn('Вставить путь в чат', pathToChat, { id: 'btnDocToChat', disabled: true });
  const undo = btn('Откатить правку', restore, { id: 'btnDocUndo', hidden: true });
  const save = btn('Сохранить с бэкапом', saveChanges, { id: 'btnDocSave', cls: 'el-btn primary', hidden: true, disabled: true });

  body.textContent = '';
  body.append(
    h('div', { cls: 'el-caption', text: 'Нативный просмотр .docx / .xlsx / .csv / .pdf и лёгкая правка с авто-бэкапом' }),
    h('div', { cls: 'kas-row kas-doc-open' }, pathField, btn('Открыть', () => open(pathField.value), { id: 'btnDocOpen' }),
      btn('Downloads', () => scan('~/Downloads'), { id: 'btnScanDownloads' }), btn('Documents', () => scan('~/Documents'), { id: 'btnScanDocuments' })),
    files, sheetTabs, formulaBar, content,
    h('div', { cls: 'kas-row kas-doc-foot' }, status, toChat, undo, save));

  function scan(folder) {
    files.hidden = false;
    files.textContent = 'Сканирую...';
    return bridge.invoke('tolva_office_scan', { path: folder, organize: false }).then((answer) => {
      const found = scannedFiles(answer);
      files.textContent = '';
      if (!found.length) files.textContent = 'Подходящих документов не найдено';
      for (const file of found) files.append(btn(file.name, () => open(file.path), { cls: 'el-btn kas-chip', title: file.path, 'data-file': file.path }));
    }, (e) => {
      files.hidden = true;
      status.textContent = 'Ошибка сканирования: ' + e.message;
    });
  }

  function open(path) {
    const target = String(path ?? '').trim();
    if (!target) { status.textContent = 'Укажите путь к файлу'; return Promise.resolve(); }
    status.textContent = 'Читаю документ...';
    return bridge.invoke('tolva_office_preview_document', { path: target }).then((preview) => {
      // The undo belongs to the document that was saved; another one has none.
      if (view.backup && view.backup.path !== (preview.path || target)) {
        view.backup = null;
        undo.hidden = true;
      }
      view.preview = preview;
      view.sheet = 0;
      changes.clear();
      pathField.value = preview.path || target;
      status.textContent = 'Открыт ' + String(preview.format || '').toUpperCase() + (preview.editable ? ' · можно править' : ' · только чтение');
      toChat.disabled = false;
      render();
    }, (e) => { status.textContent = 'Ошибка открытия: ' + e.message; });
  }

  function paintSave() {
    const editable = Boolean(view.preview && view.preview.editable);
    save.hidden = !editable;
    save.textContent = saveLabel(changes.count());
    save.disabled = view.busy || changes.count() === 0;
    undo.disabled = view.busy;
  }

  // Runs one save or undo at a time, with both buttons disabled until it ends.
  function exclusive(work) {
    if (view.busy) return Promise.resolve();
    view.busy = true;
    paintSave();
    return work().finally(() => {
      view.busy = false;
      paintSave();
    });
  }

  function render() {
    const preview = view.preview;
    content.textContent = '';
    sheetTabs.hidden = true;
    formulaBar.hidden = true;
    if (preview.format === 'docx' && Array.isArray(preview.docx_blocks)) renderWord(preview);
    else if (Array.isArray(preview.sheets) && preview.sheets.length) renderSheets(preview);
    else content.append(h('pre', { cls: 'kas-doc-text', text: preview.text || '(пусто)' }));
    paintSave();
  }

  function renderWord(preview) {
    for (const block of preview.docx_blocks) {
      if (block.kind === 'table') {
        const rows = Array.isArray(block.rows) ? block.rows : [];
        content.append(h('table', { cls: 'el-table' }, ...rows.map((cells, r) =>
          h('tr', {}, ...(cells || []).map((text) => h(r === 0 ? 'th' : 'td', { text: text ?? '' }))))));
      } else if (block.kind === 'heading') {
        const level = Math.min(6, Math.max(1, Number(block.level) || 1));
        // Tab reaches a heading as it reaches the paragraphs, and Enter or Space opens it as a click does.
        const title = h('h' + level, { cls: 'kas-doc-heading', 'data-paragraph': block.index, tabindex: '0', role: 'button', text: block.text || '' });
        const edit = () => {
          const box = paragraphBox(block, true);
          title.replaceWith(box);
          box.focus();
        };
        title.addEventListener('click', edit);
        title.addEventListener('keydown', (ev) => {
          if (ev.key !== 'Enter' && ev.key !== ' ') return;
          ev.preventDefault();
          edit();
        });
        content.append(title);
      } else {
        content.append(paragraphBox(block, false));
      }
    }
  }

  function paragraphBox(block, heading) {
    const box = h('textarea', { cls: 'el-field kas-para', rows: paragraphRows(block.text), 'data-paragraph': block.index,
      readOnly: !view.preview.editable });
    box.value = block.text || '';
    box.addEventListener('input', () => {
      changes.setParagraph(block.index, box.value, block.text || '', { heading });
      box.classList.toggle('changed', changes.paragraphs.has(block.index));
      paintSave();
    });
    return box;
  }

  function renderSheets(preview) {
    sheetTabs.textContent = '';
    preview.sheets.forEach((sheet, i) => sheetTabs.append(h('button', { type: 'button', role: 'tab', 'data-sheet': String(i),
      'aria-selected': String(i === view.sheet), text: sheet.name || String(i + 1),
      on: { click: () => { view.sheet = i; render(); } } })));
    sheetTabs.hidden = false;
    formulaBar.hidden = false;
    const sheet = preview.sheets[view.sheet] || preview.sheets[0];
    const rows = Array.isArray(sheet.rows) ? sheet.rows : [];
    const columns = columnNames(rows);
    const formulas = sheet.formulas && typeof sheet.formulas === 'object' ? sheet.formulas : {};
    const grid = h('table', { cls: 'el-table kas-grid', id: 'docGrid' },
      h('tr', {}, h('th', {}), ...columns.map((c) => h('th', { text: c }))));
    rows.forEach((cells, r) => {
      const tr = h('tr', {}, h('th', { text: String(r + 1) }));
      columns.forEach((column, c) => {
        const address = column + (r + 1);
        const loaded = cells && cells[c] !== undefined && cells[c] !== null ? String(cells[c]) : '';
        const key = sheet.name + '::' + address;
        const cell = h('input', { cls: 'kas-cell', 'data-cell': address, readOnly: !preview.editable,
          title: formulas[address] ? 'Формула: ' + formulas[address] : null });
        cell.value = changes.cells.has(key) ? changes.cells.get(key).value : loaded;
        cell.classList.toggle('changed', changes.cells.has(key));
        cell.addEventListener('focus', () => {
          cellName.textContent = address;
          formula.textContent = formulas[address] || cell.value || '—';
        });
        cell.addEventListener('input', () => {
          changes.setCell(sheet.name, address, cell.value, loaded);
          cell.classList.toggle('changed', changes.cells.has(key));
          paintSave();
        });
        tr.append(h('td', {}, cell));
      });
      grid.append(tr);
    });
    content.append(grid);
  }

  function saveChanges() {
    const preview = view.preview;
    if (!preview || changes.count() === 0) return Promise.resolve();
    const { command, args } = patchRequest(preview, changes);
    return exclusive(() => bridge.invoke(command, args).then(async (answer) => {
      view.backup = answer && answer.backup_path ? { path: preview.path, backup: answer.backup_path } : null;
      undo.hidden = !view.backup;
      await open(preview.path);
      status.textContent = 'Сохранено (' + (answer && answer.applied) + ' правок), резервная копия создана';
    }, (e) => { status.textContent = 'Ошибка сохранения: ' + e.message; }));
  }

  function restore() {
    const preview = view.preview;
    if (!preview || !view.backup) return Promise.resolve();
    const { path, backup } = view.backup;
    return exclusive(() => bridge.invoke('tolva_office_restore_backup', { path, backupPath: backup }).then(async () => {
      await open(preview.path);
      status.textContent = 'Восстановлено из резервной копии';
    }, (e) => { status.textContent = 'Ошибка отката: ' + e.message; }));
  }

  function pathToChat() {
    const preview = view.preview;
    if (!preview) return;
    const composer = $('composer');
    composer.value = chatWithPath(composer.value, preview.path);
    composer.dispatchEvent(new Event('input'));
    dialogs.close('docs');
    composer.focus();
  }

  // Opening with a path (a file card's «Открыть файл») loads it at once.
  page.hooks.openDocument = (path) => {
    dialogs.open('docs');
    if (path) open(path);
  };
  return { open, scan };
}
