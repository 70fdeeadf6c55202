// The fixed lists and small rules of the first-run, summon and document dialogs: the summon
// roles, engines and accounts and the request they make, the disk step's check, the document
// viewer's file filter, column names, edit-box sizes and change tracking. Pure.

// Summon dialog.
export const SUMMON_ROLES = Object.freeze([
  { label: 'Бэк-офис', role: 'сотрудник бэк-офиса', provider: 'claude:claude-sonnet-5-5',
    duties: 'Чтение и разбор почты, подготовка писем с подтверждением, документы Word/Excel, сверка таблиц и порядок в файлах.' },
  { label: 'Личный секретарь', role: 'личный секретарь', provider: 'claude:claude-sonnet-5-5',
    duties: 'Ведение расписания, напоминания, быстрые сводки, разбор входящих сообщений и короткие брифы голосом.' },
  { label: 'Аналитик документов', role: 'аналитик документов', provider: 'codex:gpt-6.1-sol',
    duties: 'Разбор договоров, выписок и отчётов, поиск расхождений по цифрам, сравнительные таблицы и краткие выводы.' },
  { label: 'Исследователь', role: 'исследователь', provider: 'agy',
    duties: 'Сбор фактов из проверенных источников, проверка гипотез, сравнение решений с опорой на источники и числа.' },
]);

export const SUMMON_PROVIDERS = Object.freeze([
  { value: 'claude:claude-sonnet-5-5', label: 'Claude Code · claude-sonnet-5-5' },
  { value: 'codex:gpt-6.1-sol', label: 'Codex CLI · gpt-6.1-sol' },
  { value: 'devin-acp', label: 'Devin ACP · devin' },
  { value: 'agy', label: 'Antigravity · gemini-4-hydrogen-medium' },
  { value: 'deepseek:deepseek-chat', label: 'DeepSeek · deepseek-chat' },
  { value: 'memory', label: 'Только память · memory-only' },
]);

export const SUMMON_ACCOUNTS = Object.freeze(['Моя подписка', 'Подписка компании', 'Ключ доступа TOLVA']);

const DEFAULT_DUTIES = 'Спокойно проверяет факты и выполняет задачи владельца.';

// The request of tolva_summon_persona from the form; the message when the name is empty.
export function summonRequest({ name, role, provider, subscription, duties }) {
  const who = String(name ?? '').trim();
  if (!who) return { error: 'Введите имя помощника' };
  const text = String(duties ?? '').trim() || DEFAULT_DUTIES;
  return {
    req: {
      name: who,
      role: String(role ?? '').trim() || 'помощник',
      orbColor: '',
      whomIServe: 'Владелец',
      provider: String(provider ?? ''),
      subscription: String(subscription ?? ''),
      portrait: '',
      essencePersonal: text,
      essencePosition: 'Точность важнее скорости ответа.',
      nature: text,
      jobDuties: text,
      approved: true,
    },
  };
}

// First-run dialog.
export const ONBOARDING_STEPS = Object.freeze(['1. Вход', '2. Помощник', '3. Микрофон', '4. Папки']);

// The disk step from the doctor's result: the disk-access check supplies the text. "Шифрование
// диска" also holds "диск" and comes first, so the check named for FDA is taken before any other.
export function diskStep(result) {
  const checks = (Array.isArray(result?.checks) ? result.checks : []).filter((c) => c && typeof c.name === 'string');
  const check = checks.find((c) => c.name.includes('FDA')) || checks.find((c) => c.name.includes('диск'));
  return { text: check ? String(check.detail ?? '') : '', ok: result?.fdaOk === true };
}

export function sttStepNote(mode) {
  return mode === 'openai'
    ? 'Выбрано облако: в режиме OpenAI запись голоса отправляется на серверы OpenAI.'
    : 'Только локально (GigaAM). В режиме OpenAI запись голоса отправляется на серверы OpenAI.';
}

// Document viewer.
const DOCUMENT_ENDINGS = ['.docx', '.xlsx', '.csv', '.tsv', '.pdf', '.txt', '.md'];
const SHOWN_FILES = 18;

function joinPath(dir, name) {
  if (!dir || name.startsWith('/')) return name;
  return dir.replace(/\/+$/, '') + '/' + name;
}

// The files a folder scan found: each planned move's source joined to the scanned folder, the
// documents among them (by ending, any case), at most 18.
export function scannedFiles(answer) {
  const report = answer && typeof answer === 'object' ? (answer.report || answer) : {};
  const moves = Array.isArray(report.planned_moves) ? report.planned_moves : [];
  const out = [];
  for (const move of moves) {
    const from = move && typeof move.from === 'string' ? move.from : '';
    if (!from) continue;
    const path = joinPath(report.directory || '', from);
    const lower = path.toLowerCase();
    if (!DOCUMENT_ENDINGS.some((ending) => lower.endsWith(ending))) continue;
    out.push({ name: path.split('/').pop(), path });
    if (out.length === SHOWN_FILES) break;
  }
  return out;
}

// Column letters from 0: A … Z, AA, AB …
export function columnName(index) {
  let n = Number(index) + 1;
  let name = '';
  while (n > 0) {
    const rest = (n - 1) % 26;
    name = String.fromCharCode(65 + rest) + name;
    n = Math.floor((n - 1) / 26);
  }
  return name;
}

export function columnNames(rows) {
  const width = Array.isArray(rows) ? Math.max(0, ...rows.map((r) => (Array.isArray(r) ? r.length : 0))) : 0;
  return Array.from({ length: width }, (_, i) => columnName(i));
}

// An edit box of 1 to 8 rows, one per 80 characters.
export function paragraphRows(text) {
  return Math.min(8, Math.max(1, Math.ceil(Array.from(String(text ?? '')).length / 80)));
}

// Changes of the open document: a value equal to the loaded one is no change (headings stay a
// change once edited).
export function createChanges() {
  const paragraphs = new Map();
  const cells = new Map();
  return {
    paragraphs, cells,
    setParagraph(index, text, loaded, { heading = false } = {}) {
      if (!heading && text === loaded) paragraphs.delete(index);
      else paragraphs.set(index, text);
    },
    setCell(sheet, cell, value, loaded) {
      const key = sheet + '::' + cell;
      if (value === loaded) cells.delete(key);
      else cells.set(key, { sheet, cell, value });
    },
    count() {
      return paragraphs.size + cells.size;
    },
    clear() {
      paragraphs.clear();
      cells.clear();
    },
  };
}

export function saveLabel(count) {
  return count > 0 ? 'Сохранить с бэкапом (' + count + ')' : 'Сохранить с бэкапом';
}

// The edits a save sends: paragraphs for a Word document, cells for a spreadsheet.
export function patchRequest(preview, changes) {
  if (preview.format === 'docx') {
    return {
      command: 'tolva_office_patch_docx',
      args: { path: preview.path, edits: [...changes.paragraphs].map(([index, text]) => ({ paragraph_index: index, replace: text })) },
    };
  }
  return {
    command: 'tolva_office_patch_xlsx',
    args: { path: preview.path, edits: [...changes.cells.values()].map(({ sheet, cell, value }) => ({ sheet, cell, value })) },
  };
}

export function chatWithPath(composerText, path) {
  const line = 'Разбери документ ' + path;
  return composerText ? composerText + ' ' + line : line;
}
