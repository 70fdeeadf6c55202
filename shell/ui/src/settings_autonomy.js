// The "Общие" tab, its second half: work 24/7 on close, the schedules (two presets, an own daily
// one, each row run now, paused or deleted) and the background errands of the companions; the
// autonomy status also fills the actions panel's "В фоне" list.

import { paintPill, whileDisabled } from './dom.js';
import { handleBridgeEvent } from './events.js';
import { firstChars } from './catalog.js';
import { SCHEDULE_PRESETS, ownScheduleJob, scheduleLine, backgroundRows, COMPANIONS, companionRunLines, runNowOutcome } from './settings_rules.js';

export function buildAutonomyBoxes({ page, parts, panel, call }) {
  const { h, section, field, input, btn } = parts;
  const failed = (prefix) => (e) => page.notice(prefix + e.message);

  const activePill = h('span', { cls: 'el-pill' });
  const keepAlive = h('input', { type: 'checkbox', id: 'keepAliveOnClose', on: { change: () => {
    call('tolva_autonomy_save_config', { keepAliveOnClose: keepAlive.checked }).then(applyAutonomy, failed('Ошибка 24/7: '));
  } } });
  const scheduleList = h('div', { cls: 'kas-list', id: 'scheduleList' });
  const own = {
    title: input({ placeholder: 'Вечерний бриф', id: 'ownScheduleTitle' }),
    time: input({ value: '09:00', id: 'ownScheduleTime' }),
    prompt: h('textarea', { cls: 'el-field', rows: 2, id: 'ownSchedulePrompt' }),
    telegram: h('input', { type: 'checkbox', checked: true, id: 'ownScheduleTelegram' }),
  };
  const presets = SCHEDULE_PRESETS.map((p) => btn(p.label, () => {
    call('tolva_schedule_upsert', { job: p.job })
      .then((status) => { applyAutonomy(status); page.notice('Расписание «' + p.job.title + '» включено ✓'); }, failed('Ошибка расписания: '));
  }, { 'data-preset': p.job.id }));
  // A job without an id is a new one each time it is sent: a double click would add it twice.
  const addOwn = btn('Добавить расписание', (ev) => {
    const made = ownScheduleJob({ title: own.title.value, time: own.time.value, prompt: own.prompt.value, telegram: own.telegram.checked });
    if (made.error) return page.notice(made.error);
    return whileDisabled(ev.currentTarget, () => call('tolva_schedule_upsert', { job: made.job }).then((status) => {
      applyAutonomy(status);
      own.title.value = '';
      own.prompt.value = '';
      page.notice('Добавлено расписание «' + made.job.title + '»');
    }, failed('Ошибка: ')));
  }, { id: 'btnAddSchedule' });
  panel.append(section('Автономная работа 24/7 и расписания', 'autonomySettingsBox',
    h('div', { cls: 'kas-row' }, activePill),
    h('label', { cls: 'kas-check' }, keepAlive,
      ' При закрытии окна уходить в трей и работать 24/7 (пока запущен процесс, без автозапуска ОС; 0 % GPU)'),
    h('div', { cls: 'el-caption', text: 'Граница режима: 24/7 работает, пока запущен процесс приложения (через системный трей / Dock); автозапуск при старте ОС не включается.' }),
    h('div', { cls: 'kas-actions' }, ...presets),
    field('Название задачи', own.title), field('Время (ЧЧ:ММ ежедневно)', own.time), field('Поручение помощнице', own.prompt),
    h('label', { cls: 'kas-check' }, own.telegram, ' Доставлять отчёт в Telegram'),
    h('div', { cls: 'kas-actions' }, addOwn),
    scheduleList));

  const companion = h('select', { cls: 'el-field', id: 'companionChoice' }, ...COMPANIONS.map((c) => h('option', { value: c.id, text: c.label })));
  const errand = input({ placeholder: 'Поручение в фоне (например: сверь отчёт за декабрь)', id: 'companionTask' });
  const runsList = h('div', { cls: 'kas-list', id: 'companionRunsBox' });
  panel.append(section('Безликое фоновое поручение (A2A)', null,
    h('div', { cls: 'kas-row' }, h('span', { cls: 'el-pill', text: 'глубина ≤ 1' })),
    field('Компаньон', companion), field('Поручение', errand),
    h('div', { cls: 'kas-actions' }, btn('Поручить в фоне', (ev) => delegate(ev.currentTarget), { id: 'btnDelegate' })),
    runsList));

  // The errand and "Сейчас" each run once per click: their buttons wait for the answer.
  function delegate(button) {
    const task = errand.value.trim();
    if (!task) return page.notice('Введите текст поручения для компаньона.');
    const companionId = companion.value;
    page.notice('Передаю задачу компаньону ' + companionId + '…');
    // The errand may take minutes; once the window shows another persona its row is not theirs.
    const asked = page.personaId;
    return whileDisabled(button, () => call('tolva_companion_delegate', { companionId, task, deliverTg: false }).then((answer) => {
      const run = answer && typeof answer === 'object' ? (answer.run || answer) : {};
      if (page.personaId === asked) page.work.addBackground({ title: 'Фоновая задача: ' + firstChars(run.taskText || task, 64), meta: run.status || 'готово', done: true });
      errand.value = '';
      page.notice('Фоновая задача выполнена ✓');
    }, failed('Ошибка компаньона: ')));
  }

  // A companion job leaves the main dialogue free, so the persona may change while it runs; the
  // answer then holds the schedules and quota of the persona left behind, not of the one shown.
  function runNow(jobId, button) {
    page.notice('Запускаю фоновую задачу…');
    const asked = page.personaId;
    return whileDisabled(button, () => call('tolva_schedule_run_now', { jobId }).then((answer) => {
      const same = page.personaId === asked;
      if (same && answer && answer.status) applyAutonomy(answer.status);
      if (same && answer && answer.quota) handleBridgeEvent({ t: 'quota', status: answer.quota });
      page.notice(runNowOutcome(answer, jobId).text);
    }, failed('Ошибка запуска: ')));
  }

  function scheduleRow(job) {
    const { line, paused } = scheduleLine(job);
    return h('div', { cls: 'kas-item', 'data-job': job.id },
      h('div', { cls: 'grow' }, h('div', { cls: 'el-strong', text: job.title || '' }),
        h('div', { cls: 'el-caption' }, line, paused ? h('span', { cls: 'bad', text: paused }) : null)),
      btn('Сейчас', (ev) => runNow(job.id, ev.currentTarget), { 'data-run': job.id }),
      btn(job.enabled ? 'Пауза' : 'Включить', () => call('tolva_schedule_toggle', { jobId: job.id, enabled: !job.enabled })
        .then(applyAutonomy, failed('Ошибка: ')), { 'data-toggle': job.id }),
      btn('×', () => call('tolva_schedule_delete', { jobId: job.id }).then(applyAutonomy, failed('Ошибка: ')),
        { 'data-delete': job.id, 'aria-label': 'Удалить расписание' }));
  }

  function applyAutonomy(status) {
    if (!status || typeof status !== 'object') return;
    const active = Number(status.activeCount) || 0;
    paintPill(activePill, { text: 'активных расписаний: ' + active, tone: active > 0 ? 'ok' : '' });
    keepAlive.checked = status.keepAliveOnClose === true;
    const schedules = Array.isArray(status.schedules) ? status.schedules : [];
    scheduleList.textContent = '';
    if (!schedules.length) scheduleList.append(h('div', { cls: 'el-caption', text: 'Пока нет расписаний. Добавьте утреннюю сводку или проверку Загрузок в 1 клик.' }));
    for (const job of schedules) scheduleList.append(scheduleRow(job));
    const runs = Array.isArray(status.companionRuns) ? status.companionRuns.slice(0, 5) : [];
    runsList.textContent = '';
    if (!runs.length) runsList.append(h('div', { cls: 'el-caption', text: 'Запусков компаньонов пока не было.' }));
    for (const run of runs) {
      const lines = companionRunLines(run);
      runsList.append(h('div', { cls: 'kas-item' }, h('div', { cls: 'grow' }, h('div', { text: lines.head }), h('div', { cls: 'el-caption', text: lines.body }))));
    }
    const bg = backgroundRows(status);
    page.work.replaceBackground(bg.rows.map((r) => ({ title: r.title, meta: r.meta, done: true, clock: r.icon === 'clock' })), bg.count);
  }

  return { applyAutonomy };
}
