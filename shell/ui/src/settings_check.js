// The "Проверка" tab: the doctor's checks, the structured bug report (previewed, consented to and
// sent exactly as shown), and the rows that open the first-run and document dialogs.

import { BUG_CATEGORIES, digestLine, sendOutcome } from './settings_rules.js';
import { whileDisabled } from './dom.js';

const DEFAULT_BUG_LINE = 'Промпты, ответы, файлы и пути не отправляются.';
const CONSENT_TEXT = 'Я просмотрел(а) JSON выше и согласен(на) отправить именно эти структурированные коды (без переписки и путей).';

export function buildCheckTab({ page, parts, panel, call }) {
  const { dialogs } = page;
  const { h, section, field, btn } = parts;

  // The doctor.
  const summary = h('div', { cls: 'el-caption', id: 'doctorSummary', text: 'проверка данных, памяти, двигателя и прав' });
  const rows = h('div', { cls: 'kas-list', id: 'doctorChecks' });
  panel.append(section('Доктор — диагностика и самопочинка', 'doctorBox',
    h('div', { cls: 'kas-row' }, summary, btn('Проверить систему', () => runDoctor(), { id: 'btnDoctor' })), rows));
  function runDoctor() {
    summary.textContent = 'проверяю…';
    return call('tolva_doctor').then((result) => {
      summary.textContent = result && result.ok ? 'система в порядке' : 'есть замечания';
      rows.textContent = '';
      for (const check of Array.isArray(result?.checks) ? result.checks : []) {
        rows.append(h('div', { cls: 'kas-row kas-check-row' },
          h('span', { cls: check.ok ? 'kas-good' : 'kas-poor', text: check.ok ? '✓' : '!' }),
          h('span', { cls: 'grow', text: check.name || '' }), h('span', { cls: 'el-caption', text: check.detail || '' })));
      }
      return result;
    }, () => { summary.textContent = 'ошибка проверки'; return null; });
  }

  // The bug report: the preview the user saw is the only thing a send can upload.
  let preview = null;
  const category = h('select', { cls: 'el-field', id: 'bugCategory' }, ...BUG_CATEGORIES.map((c) => h('option', { value: c.id, text: c.label })));
  const previewArea = h('pre', { cls: 'kas-preview', id: 'bugPreview', hidden: true });
  const digest = h('div', { cls: 'el-caption', id: 'bugDigest', hidden: true });
  const consent = h('input', { type: 'checkbox', id: 'bugConsent' });
  const consentRow = h('label', { cls: 'kas-check', id: 'bugConsentRow', hidden: true }, consent, ' ' + CONSENT_TEXT);
  const sendButton = btn('Отправить отчёт', sendReport, { id: 'btnBugSend', disabled: true });
  const line = h('div', { cls: 'el-caption', id: 'bugStatus', text: DEFAULT_BUG_LINE });
  consent.addEventListener('change', () => { sendButton.disabled = !(preview && consent.checked); });
  panel.append(section('Сообщить об ошибке (152-ФЗ, без свободного текста)', 'bugReportBox',
    h('div', { cls: 'kas-row' }, h('span', { cls: 'el-pill', text: 'только коды' })),
    field('Категория', category),
    h('div', { cls: 'kas-actions' }, btn('Предпросмотр JSON', previewReport, { id: 'btnBugPreview' })),
    previewArea, digest, consentRow, h('div', { cls: 'kas-actions' }, sendButton), line));

  function previewReport() {
    return call('tolva_bug_report_preview', { issueCategory: category.value }).then((shown) => {
      preview = shown;
      previewArea.textContent = shown.payload_json;
      previewArea.hidden = false;
      digest.textContent = digestLine(shown);
      digest.hidden = false;
      consent.checked = false;
      consentRow.hidden = false;
      sendButton.disabled = true;
      line.textContent = 'Проверьте JSON выше и отметьте согласие для отправки.';
    }, (e) => {
      preview = null;
      sendButton.disabled = true;
      line.textContent = 'Ошибка предпросмотра: ' + e.message;
    });
  }

  function sendReport() {
    if (!preview || !consent.checked) return Promise.resolve();
    line.textContent = 'Отправляю…';
    // One report per click: the button waits for the answer, and stays off once the report went.
    return whileDisabled(sendButton, () => call('tolva_bug_report_send',
      { payloadJson: preview.payload_json, expectedSha256: preview.payload_sha256, consentAccepted: true })
      .then((result) => {
        const outcome = sendOutcome(result);
        line.textContent = outcome.text;
        if (!outcome.ok) return;
        consent.checked = false;
        preview = null;
      }, (e) => { line.textContent = 'Ошибка отправки: ' + e.message; }), () => Boolean(preview && consent.checked));
  }

  const opener = (title, id, caption, label, buttonId, dialog) => section(title, id, h('div', { cls: 'kas-row' },
    h('span', { cls: 'grow el-caption', text: caption }),
    btn(label, () => { dialogs.close('settings'); dialogs.open(dialog); }, { id: buttonId })));
  panel.append(
    opener('Помощник первого входа', null, '4 шага: ключ доступа, vire, микрофон и папки на диске.', 'Открыть первый вход', 'btnOpenOnboarding', 'onboarding'),
    opener('Документы и таблицы', 'docList', 'Просмотр .docx, .xlsx, .csv, .pdf и точечная правка с резервной копией.', 'Открыть документы', 'btnOpenDocs', 'docs'));

  return { runDoctor };
}
