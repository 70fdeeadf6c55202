// The settings, first-run and summon dialogs in the real program: the page inside tolva-shell's
// own window under Xvfb, driven through WebKitWebDriver with real clicks and key presses, against
// a loopback stand-in for the cloud gateway that records every request. The tests follow one
// another like one user's session (one program, a fresh data folder): the four first-run steps,
// the engine, voice and recognition controls, the access key, the server balance, a bug report
// previewed and sent byte for byte, the doctor, the mail form and a summoned persona. Skipped,
// with the reason, when tolva-shell, WebKitWebDriver or a display is missing.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { writeFileSync, mkdirSync, readFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { missingPieces, startShell, waitFor, pageActions, freePort, sleep } from '../real_shell.mjs';
import { screenshotPath } from '../harness.mjs';

const skip = missingPieces();
let shell;
let gateway;

const QUOTA_RECORD = {
  plan_id: 'pro', subscription_status: 'active', cancel_at_period_end: false, quota_state: 'normal', quota_version: 1,
  hard_budget_micros: 200000000, base_spent_micros: 50000000, active_reserved_micros: 0, bonus_granted_micros: 0,
  bonus_spent_micros: 0, bonus_remaining_micros: 0, used_pct: 25, cooldown_pct: 0, current_period_end: '2027-01-31T00:00:00Z',
};
const REQUEST_ID = '0123abcd-4567-89ef-abcd-0123456789ab';

// The gateway: quota answers in order from `quota` (then the last again), bug reports answered 201.
async function startGateway() {
  const requests = [];
  const quota = [];
  const server = http.createServer((req, res) => {
    const parts = [];
    req.on('data', (c) => parts.push(c));
    req.on('end', () => {
      requests.push({ method: req.method, path: req.url, headers: req.headers, rawHeaders: req.rawHeaders, body: Buffer.concat(parts).toString('utf8') });
      let status = 404;
      let body = '{}';
      const headers = { 'content-type': 'application/json', 'x-kavra-request-id': REQUEST_ID };
      if (req.method === 'GET' && req.url === '/v1/account/quota') {
        const next = quota.length > 1 ? quota.shift() : quota[0];
        ({ status, body } = next);
      } else if (req.method === 'POST' && req.url === '/v1/client/bug-report') {
        status = 201;
        body = '{"report_id":"rep-1"}';
      }
      res.writeHead(status, headers);
      res.end(body);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    requests,
    answerQuota: (...replies) => quota.splice(0, quota.length, ...replies),
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

before(async () => {
  if (skip) return;
  gateway = await startGateway();
  shell = await startShell({});
});

after(async () => {
  await shell?.close();
  await gateway?.close();
});

const { driver, run, invoke, element, click: clickAt, reload } = pageActions(() => shell);

// Does `act` on the element `css` names. The page rebuilds its lists (schedules, errands, "В фоне")
// whenever an answer or an event comes in, so the element found may be replaced before `act`
// reaches it; WebDriver then refuses with "stale element reference" before any input reaches the
// page, and the element is looked up afresh. Any other error fails the step.
const onCurrentElement = (css, act) => waitFor(`${css} to stay in the page for one action`, async () => {
  try {
    await act();
    return true;
  } catch (error) {
    if (/stale element reference/.test(error.message)) return false;
    throw error;
  }
});

// Where the element is on the screen, as a text to compare; null while it is missing.
const placeOf = (css) => run(`const el = document.querySelector(arguments[0]);
  if (!el) return null; const r = el.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].join(',');`, css);

// Clicks as a user does, once the element is scrolled into the middle of its dialog (the tab bar
// stays over the top of the dialog's body) and has come to rest there: a section opened just now
// scrolls itself into place once more a moment later, and a click sent while the dialog still
// moves lands beside the element, where the driver cannot see it.
const click = (css) => onCurrentElement(css, async () => {
  await run(`const el = document.querySelector(arguments[0]); if (el) el.scrollIntoView({ block: 'center' });`, css);
  let before = await placeOf(css);
  await waitFor(`${css} to come to rest`, async () => {
    await sleep(100);
    const now = await placeOf(css);
    const still = now !== null && now === before;
    before = now;
    return still;
  });
  await clickAt(css);
});

const type = (css, text) => onCurrentElement(css, async () => {
  await driver().call('POST', `/session/${driver().session}/element/${await element(css)}/value`, { text });
});
const textOf = (css) => run(`const el = document.querySelector(arguments[0]); return el ? el.textContent : null;`, css);
const shown = (css) => run(`const el = document.querySelector(arguments[0]); return Boolean(el) && !el.hidden && el.getClientRects().length > 0;`, css);
const textBecomes = (css, want, limitMs = 20000) => waitFor(`${css} to read ${want}`, async () => {
  const text = await textOf(css);
  return (want instanceof RegExp ? want.test(text || '') : text === want) ? text : null;
}, limitMs);

// A picture of the window for a person to look at, when TOLVA_UI_SCREENS names a folder.
async function snapshot(name) {
  const file = screenshotPath(name + '.png');
  if (file) writeFileSync(file, await driver().screenshot());
}

// Settings at a section, over any other dialog left open.
const openSection = (id) => run(`const p = window.__tolvaPage; for (const d of ['onboarding', 'summon', 'docs']) p.dialogs.close(d);
  p.openSettingsSection(arguments[0]);`, id);

// Counts, from now on, the commands the page sends, by name.
const countCommands = () => run(`const bridge = window.__tolvaPage.bridge; window.__sent = {};
  if (!bridge.__counted) { const invoke = bridge.invoke; bridge.invoke = (cmd, args) => { window.__sent[cmd] = (window.__sent[cmd] || 0) + 1; return invoke(cmd, args); }; bridge.__counted = true; }`);
const commandsSent = (cmd) => run(`return window.__sent[arguments[0]] || 0;`, cmd);

test('first run: the four steps, the key, the persona, the microphone and recognition, the disk check, the mail box', { skip }, async () => {
  // A fresh data folder opens the first-run dialog at step 1.
  await waitFor('the first-run dialog', () => shown('#dlgOnboarding'));
  assert.equal(await shown('#obBack'), false);
  assert.equal(await shown('#obVoice'), false);
  await click('#obSaveKey');
  assert.equal(await textOf('#obKeyText'), 'Вставьте ключ доступа в поле.');

  // A stored key shows on step 1 once the keys status says so.
  await invoke('tolva_save_api_key', { provider: 'kavra', apiKey: 'sk-cloud-page', baseUrl: gateway.base + '/v1', validate: false });
  await reload();
  await waitFor('the first-run dialog again', () => shown('#dlgOnboarding'));
  await textBecomes('#obSaveKey', 'Подключён ✓');
  assert.equal(await textOf('#obKeyText'), 'Ключ доступа сохранён в системной связке.');

  await click('#obNext');
  assert.equal(await shown('#obPersonas'), true);
  // Each card names the persona and, under the name, the role it was summoned with.
  assert.deepEqual(await run(`return [...document.querySelectorAll('#obPersonas [data-persona]')].map((b) => [...b.children].map((e) => e.textContent).concat(b.getAttribute('aria-pressed')));`),
    [['Вела', 'сотрудница бэк-офиса', 'true']]);

  await click('#obNext');
  await click('[data-ob-stt="openai"]');
  assert.equal(await textOf('#obSttText'), 'Выбрано облако: в режиме OpenAI запись голоса отправляется на серверы OpenAI.');
  assert.equal((await invoke('tolva_init')).sttMode, 'openai');
  await click('[data-ob-stt="local"]');
  assert.equal((await invoke('tolva_init')).sttMode, 'local');
  // The window has no microphone to grant: the step offers the privacy settings instead.
  await click('#obMic');
  const mic = await textBecomes('#obMicText', /./);
  assert.ok(['Микрофон разрешён — удерживайте Right Ctrl для диктовки.',
    'Доступ к микрофону запрещён. Включите в Системных настройках и нажмите снова.'].includes(mic), mic);

  await click('#obNext');
  assert.equal(await shown('#obNext'), false);
  assert.equal(await shown('#obVoice'), true);
  assert.equal(await shown('#obDone'), true);
  await click('#obDisk');
  // Linux reports whether the home folder can be listed; this one can.
  await textBecomes('#obDisk', 'Готово ✓');
  const doctor = await invoke('tolva_doctor');
  const access = doctor.checks.find((c) => c.name.includes('FDA'));
  assert.equal(await textOf('#obDiskText'), access.detail);
  await snapshot('first_run_step4');

  // «Настроить сейчас»: settings at the mail box, the email field focused.
  await click('#obMail');
  await waitFor('the email field to take the focus', () => run(`return document.activeElement && document.activeElement.id === 'mailEmail';`));
  assert.equal(await shown('#dlgOnboarding'), false);
  assert.equal(await shown('#mailSettingsBox'), true);
  assert.equal(await run(`return localStorage.getItem('ul.onboarded');`), '1');

  // Opening it again starts at step 1; «Начать голосом» on step 4 turns brief speech on.
  await run(`window.__tolvaPage.dialogs.close('settings'); window.__tolvaPage.dialogs.open('onboarding');`);
  assert.equal(await shown('#obSaveKey'), true);
  await run(`window.__tolvaPage.setVoiceMode('full');`);
  await click('[data-ob-step="4"]');
  await click('#obVoice');
  assert.equal(await shown('#dlgOnboarding'), false);
  assert.equal(await textOf('#statusText'), 'Вела · режим «бриф» включён — говорите');
  const voice = await invoke('tolva_init');
  assert.deepEqual([voice.brief, voice.tts], [true, true]);
  await run(`window.__tolvaPage.dialogs.open('onboarding');`);
  await click('#obSkip');
  assert.equal(await shown('#dlgOnboarding'), false);
});

test('general and voice: engine cards, voice cards, brief and recognition drive their commands', { skip }, async () => {
  await run(`window.__tolvaPage.openSettingsSection('engineCards');`);
  await click('#dlgSettings [data-engine="memory"]');
  await waitFor('the engine to be memory', async () => (await invoke('tolva_init')).engine === 'memory');
  assert.equal(await run(`return document.querySelector('#dlgSettings [data-engine="memory"]').getAttribute('aria-current');`), 'true');
  // The bar names the model the engine now answers with; none has answered yet to confirm it.
  const badge = () => run(`const b = document.getElementById('btnModel'); return [b.textContent, b.title];`);
  await waitFor('the memory model on the bar', async () => (await badge())[0] === 'memory-only');
  assert.deepEqual(await badge(), ['memory-only', 'Модель тарифа']);
  await click('#dlgSettings [data-engine="kavra"]');
  await waitFor('the engine to be kavra', async () => (await invoke('tolva_init')).engine === 'kavra');
  await waitFor('the kavra model on the bar', async () => (await badge())[0] === (await invoke('tolva_init')).model);

  await run(`window.__tolvaPage.openSettingsSection('voice');`);
  await click('[data-voice="masha"]');
  await waitFor('the voice masha', async () => (await invoke('tolva_init')).voice === 'masha');
  await click('[data-voice-mode="silent"]');
  await waitFor('speech off', async () => (await invoke('tolva_init')).tts === false);
  await click('[data-voice-mode="brief"]');
  const state = await waitFor('brief speech', async () => {
    const s = await invoke('tolva_init');
    return s.tts === true && s.brief === true ? s : null;
  });
  assert.equal(state.brief, true);
  await click('[data-stt="openai"]');
  assert.equal(await textOf('#sttNote'), 'В режиме OpenAI запись голоса отправляется на серверы OpenAI.');
  await waitFor('recognition openai', async () => (await invoke('tolva_init')).sttMode === 'openai');
  await click('[data-stt="local"]');
  assert.equal(await textOf('#sttNote'), 'Локальный режим: запись голоса не покидает ваш компьютер.');
  await click('#btnMicPrivacy');
});

test('subscription: the key field, the server balance and its states, the key store named where keys are kept', { skip }, async () => {
  await run(`window.__tolvaPage.openSettingsSection('apiKeysBox');`);
  assert.equal(await textOf('#apiKeysBox .el-pill'), 'Ключ доступа: подключён ✓');
  assert.match(await textOf('#apiKeysBox .kas-field .el-caption'), /закрытые локальные файлы 0600 \(dev-file\)/);
  await click('#btnSaveKavra');
  assert.equal(await textOf('#accessKeyStatus'), 'Вставьте ключ доступа в поле.');

  gateway.answerQuota({ status: 200, body: JSON.stringify(QUOTA_RECORD) }, { status: 402, body: '{}' });
  await run(`window.__tolvaPage.openSettingsSection('quotaSettingsBox');`);
  assert.equal(await textOf('#serverQuotaPill'), 'не проверен');
  await click('#btnServerQuota');
  await textBecomes('#serverQuotaPill', 'активен');
  assert.equal(await textOf('#serverQuotaDetail'), 'Осталось 150.00 ₽ из 200.00 ₽ · тариф: pro · до 2027-01-31');
  await click('#btnServerQuota');
  await textBecomes('#serverQuotaPill', 'лимит 200 ₽ (402)');
  assert.equal(await run(`return document.getElementById('serverQuotaPill').className;`), 'el-pill bad');
  assert.match(await textOf('#serverQuotaDetail'), /^Лимит расходов аккаунта исчерпан .* \(последние сохранённые данные\)$/);
  const asked = gateway.requests.filter((r) => r.path === '/v1/account/quota');
  assert.equal(asked.length, 2);
  assert.equal(asked[0].headers.authorization, 'Bearer sk-cloud-page');
  await snapshot('settings_server_balance');
});

test('check: the doctor, and a bug report previewed, consented to and sent as it was shown', { skip }, async () => {
  await run(`window.__tolvaPage.openSettingsSection('btnDoctor');`);
  await click('#btnDoctor');
  await waitFor('the doctor rows', async () => (await run(`return document.querySelectorAll('#doctorChecks .kas-row').length;`)) === 8);
  assert.match(await textOf('#doctorSummary'), /^(система в порядке|есть замечания)$/);
  assert.equal(await run(`return document.querySelector('#doctorChecks .kas-row .grow').textContent;`), (await invoke('tolva_doctor')).checks[0].name);

  assert.equal(await shown('#bugPreview'), false);
  assert.equal(await run(`return document.getElementById('btnBugSend').disabled;`), true);
  await run(`document.getElementById('bugCategory').value = 'ui_freeze';`);
  await click('#btnBugPreview');
  await textBecomes('#bugStatus', 'Проверьте JSON выше и отметьте согласие для отправки.');
  const shownText = await textOf('#bugPreview');
  const report = JSON.parse(shownText);
  assert.equal(report.issue_category, 'ui_freeze');
  assert.equal(report.gateway_http_status, 402, 'the last quota answer');
  assert.equal(report.gateway_request_id, REQUEST_ID);
  assert.match(await textOf('#bugDigest'), /^SHA-256: [0-9a-f]{16}… · согласие v2026-12-22-pilot$/);
  assert.equal(await run(`return document.getElementById('btnBugSend').disabled;`), true, 'no consent yet');
  await click('#bugConsent');
  assert.equal(await run(`return document.getElementById('btnBugSend').disabled;`), false);
  await snapshot('settings_bug_report');
  await countCommands();
  await run(`const b = document.getElementById('btnBugSend'); b.click(); b.click();`);
  await textBecomes('#bugStatus', 'Структурированный отчёт доставлен (ID: rep-1)');
  assert.equal(await commandsSent('tolva_bug_report_send'), 1, 'a double click sends one report');
  const sent = gateway.requests.filter((r) => r.path === '/v1/client/bug-report');
  assert.equal(sent.length, 1);
  assert.equal(sent[0].body, shownText, 'the bytes that were shown');
  assert.equal(await run(`return [document.getElementById('btnBugSend').disabled, document.getElementById('bugConsent').checked];`).then(JSON.stringify),
    '[true,false]');
});

test('mail: presets fill the form, a missing server is refused on the page, a whole form is saved, the inbox check reports', { skip }, async () => {
  await run(`window.__tolvaPage.openSettingsSection('mailSettingsBox');`);
  assert.equal(await textOf('#mailSettingsBox .el-pill'), 'не настроена');
  await click('[data-mail-preset="icloud"]');
  assert.deepEqual(await run(`return ['mailImapHost', 'mailImapPort', 'mailSmtpHost', 'mailSmtpPort'].map((id) => document.getElementById(id).value);`),
    ['imap.mail.me.com', '993', 'smtp.mail.me.com', '465']);
  await run(`document.getElementById('mailSmtpHost').value = '';`);
  await type('#mailEmail', 'vela@example.org');
  await click('#btnMailSave');
  assert.equal(await textOf('#mailStatus'), 'Заполните email, IMAP и SMTP серверы.');

  // A whole form is saved with its password; the password field is cleared and its placeholder
  // says a password is kept.
  const closed = await freePort();
  await run(`for (const [id, v] of Object.entries(arguments[0])) document.getElementById(id).value = v;`,
    { mailImapHost: '127.0.0.1', mailImapPort: String(closed), mailSmtpHost: '127.0.0.1', mailSmtpPort: '' });
  await type('#mailDisplayName', 'Вела');
  await type('#mailPassword', 'app-password');
  await click('#btnMailSave');
  await textBecomes('#mailStatus', 'Готово: vela@example.org · черновиков на «Да»: 0');
  assert.equal(await textOf('#mailSettingsBox .el-pill'), 'подключена ✓');
  assert.deepEqual(await run(`const p = document.getElementById('mailPassword'); return [p.value, p.placeholder];`),
    ['', 'Пароль сохранён в связке ключей (оставьте пустым, чтобы не менять)']);
  const account = await invoke('tolva_mail_get_account');
  assert.deepEqual([account.email, account.display_name, account.imap_port, account.smtp_port, account.has_password],
    ['vela@example.org', 'Вела', closed, 465, true]);
  // Nothing listens there: the inbox check reports the IMAP error.
  await click('#btnMailCheck');
  await textBecomes('#mailStatus', /^Ошибка IMAP: /);
  await run(`window.__tolvaPage.dialogs.close('settings');`);
});

test('summon: each role preset sends its request and the new persona becomes current; an empty name is refused', { skip }, async () => {
  // The page's own calls of tolva_summon_persona, as sent.
  await run(`const b = window.__tolvaPage.bridge; const invoke = b.invoke.bind(b); window.__summons = [];
    b.invoke = (cmd, args) => { if (cmd === 'tolva_summon_persona') window.__summons.push(args); return invoke(cmd, args); };`);
  const presets = [
    ['Ника', 'сотрудник бэк-офиса', 'claude:claude-sonnet-5-5', 'Чтение и разбор почты, подготовка писем с подтверждением, документы Word/Excel, сверка таблиц и порядок в файлах.'],
    ['Лана', 'личный секретарь', 'claude:claude-sonnet-5-5', 'Ведение расписания, напоминания, быстрые сводки, разбор входящих сообщений и короткие брифы голосом.'],
    ['Ирма', 'аналитик документов', 'codex:gpt-6.1-sol', 'Разбор договоров, выписок и отчётов, поиск расхождений по цифрам, сравнительные таблицы и краткие выводы.'],
    ['Майя', 'исследователь', 'agy', 'Сбор фактов из проверенных источников, проверка гипотез, сравнение решений с опорой на источники и числа.'],
  ];
  for (const [i, [name, role, provider, duties]] of presets.entries()) {
    await run(`window.__tolvaPage.dialogs.open('summon');`);
    await waitFor('the name field to take the focus', () => run(`return document.activeElement && document.activeElement.id === 'summonName';`));
    // Opening applies the back-office role.
    assert.deepEqual(await run(`return ['summonRole', 'summonProvider'].map((id) => document.getElementById(id).value);`),
      ['сотрудник бэк-офиса', 'claude:claude-sonnet-5-5']);
    await click(`[data-role="${i}"]`);
    if (i === 0) {
      await run(`document.getElementById('summonName').value = '';`);
      await click('#btnSummon');
      assert.equal(await textOf('#summonError'), 'Введите имя помощника');
    }
    await run(`document.getElementById('summonName').value = '';`);
    await type('#summonName', name);
    await click('#btnSummon');
    await textBecomes('#statusText', name + ' · ' + name + ' загружена — готова');
    assert.equal(await shown('#dlgSummon'), false);
    const sent = (await run(`return window.__summons;`)).at(-1);
    assert.deepEqual(sent, { req: { name, role, orbColor: '', whomIServe: 'Владелец', provider, subscription: 'Моя подписка', portrait: '',
      essencePersonal: duties, essencePosition: 'Точность важнее скорости ответа.', nature: duties, jobDuties: duties, approved: true } });
    const state = await invoke('tolva_init');
    assert.equal(state.name, name);
    assert.ok(state.personas.some((p) => p.id === state.personaId && p.name === name), JSON.stringify(state.personas));
  }
});

test('mail of a persona without an account: the form starts empty, and an account saved without a password asks for it', { skip }, async (t) => {
  // The summoned persona is current; the first one's account (saved above with its password) is
  // not hers.
  t.after(() => run(`window.__tolvaPage.dialogs.close('settings');`));
  await run(`window.__tolvaPage.openSettingsSection('mailSettingsBox');`);
  const form = () => run(`return ['mailEmail', 'mailDisplayName', 'mailImapHost', 'mailImapPort', 'mailSmtpHost', 'mailSmtpPort']
    .map((id) => document.getElementById(id).value).concat(document.querySelector('#mailSettingsBox .el-pill').textContent,
      document.getElementById('mailStatus').textContent);`);
  assert.deepEqual(await form(), ['', '', '', '993', '', '465', 'не настроена', 'Без вашего «Да» ни одно письмо не отправляется.']);

  await type('#mailEmail', 'maya@example.org');
  await run(`for (const id of ['mailImapHost', 'mailSmtpHost']) document.getElementById(id).value = '127.0.0.1';`);
  await click('#btnMailSave');
  await textBecomes('#mailStatus', 'Почта указана, но пароль приложения ещё не сохранён.');
  assert.equal(await textOf('#mailSettingsBox .el-pill'), 'нужен пароль');
  const account = await invoke('tolva_mail_get_account');
  assert.deepEqual([account.email, account.has_password], ['maya@example.org', false]);
});

test('the options and quota popups: groups, "Все настройки", "Проверка и починка", the quota figure', { skip }, async () => {
  await run(`document.getElementById('doctorChecks').textContent = '';`);
  await click('#btnOpts');
  const heads = await run(`return [...document.querySelectorAll('#popSlot .el-menu .head')].map((el) => el.textContent);`);
  assert.deepEqual(heads, ['Голос', 'Масштаб', 'Окно']);
  // The text stepper shows its new figure and the status bar its indicator.
  await run(`document.querySelector('#popSlot [data-scale="fs"] button:last-of-type').click();`);
  assert.equal(await run(`return document.querySelector('#popSlot [data-scale="fs"] .el-caption').textContent;`), '110 %');
  assert.equal(await textOf('#scaleInd'), 'масштаб 100 % · текст 110 %');
  await run(`document.querySelector('#popSlot [data-scale="fs"] button').click();`);
  assert.equal(await textOf('#scaleInd'), '');
  const items = await run(`return [...document.querySelectorAll('#popSlot .el-menu .item')].map((el) => el.textContent);`);
  assert.deepEqual(items.slice(-3), ['Сбросить масштаб', 'Проверка и починка', 'Все настройки']);
  await run(`[...document.querySelectorAll('#popSlot .el-menu .item')].find((el) => el.textContent === 'Проверка и починка').click();`);
  await waitFor('the doctor to run from the options', async () => (await run(`return document.querySelectorAll('#doctorChecks .kas-row').length;`)) === 8);
  assert.equal(await shown('#doctorBox'), true);
  assert.equal(await run(`return document.querySelector('#settingsBody [data-tab][aria-selected="true"]').textContent;`), 'Проверка');
  // Escape closes the settings.
  await driver().call('POST', `/session/${driver().session}/actions`, { actions: [{ type: 'key', id: 'kb', actions: [
    { type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }] });
  await waitFor('the settings to close', async () => !(await shown('#dlgSettings')));

  await click('#btnQuota');
  assert.deepEqual(await run(`return [document.querySelector('#popSlot .el-menu .head').textContent,
    document.querySelector('#popSlot .el-menu .item').textContent];`), ['Квота месяца', 'Израсходовано0 %']);
  await click('#btnQuota');
});

test('autonomy: presets, an own schedule at 7:5, pause, run now, delete, an errand, 24/7 on close, the background list', { skip }, async () => {
  await openSection('autonomySettingsBox');
  assert.equal(await textOf('#scheduleList'), 'Пока нет расписаний. Добавьте утреннюю сводку или проверку Загрузок в 1 клик.');
  await click('[data-preset="downloads-evening"]');
  await waitFor('the preset row', () => run(`return Boolean(document.querySelector('#scheduleList [data-job="downloads-evening"]'));`));
  const stored = (await invoke('tolva_autonomy_status')).schedules.find((s) => s.id === 'downloads-evening');
  assert.equal(stored.title, 'Вечерняя проверка папки Загрузки');
  assert.equal(await textOf('#bannerSlot .grow'), 'Расписание «Вечерняя проверка папки Загрузки» включено ✓');

  await click('#btnAddSchedule');
  assert.equal(await textOf('#bannerSlot .grow'), 'Укажите название и текст поручения для расписания.');
  await type('#ownScheduleTitle', 'Бриф');
  await run(`document.getElementById('ownScheduleTime').value = '7:5';`);
  await type('#ownSchedulePrompt', 'Коротко о делах на сегодня');
  await countCommands();
  await run(`const b = document.getElementById('btnAddSchedule'); b.click(); b.click();`);
  await textBecomes('#bannerSlot .grow', 'Добавлено расписание «Бриф»');
  assert.equal(await commandsSent('tolva_schedule_upsert'), 1, 'a double click adds one schedule');
  const own = (await invoke('tolva_autonomy_status')).schedules.find((s) => s.title === 'Бриф');
  assert.deepEqual([own.trigger.hour, own.trigger.minute, own.deliver_telegram ?? own.deliverTelegram], [7, 5, true]);
  // The scheduler may take today's slot at once, so a result can follow the trigger.
  assert.match(await run(`return document.querySelector('#scheduleList [data-job="' + arguments[0] + '"] .el-caption').textContent;`, own.id),
    /^Ежедневно в 07:05 · Telegram( · итог: .+)?$/);
  assert.deepEqual(await run(`return [document.getElementById('ownScheduleTitle').value, document.getElementById('ownSchedulePrompt').value];`), ['', '']);
  assert.equal(await textOf('#autonomySettingsBox .el-pill'), 'активных расписаний: 2');
  // The actions panel lists the switched-on schedules under "В фоне", with the clock.
  assert.ok((await run(`return [...document.querySelectorAll('#bgList .tolva-step')].map((el) => el.textContent);`))
    .some((row) => row.startsWith('◷Бриф')));

  await click(`[data-toggle="${own.id}"]`);
  await waitFor('the schedule paused', async () => (await invoke('tolva_autonomy_status')).schedules.find((s) => s.id === own.id).enabled === false);
  await textBecomes(`[data-toggle="${own.id}"]`, 'Включить');
  await click(`[data-delete="${own.id}"]`);
  await waitFor('the schedule deleted', async () => !(await invoke('tolva_autonomy_status')).schedules.some((s) => s.id === own.id));

  // "Сейчас" runs the job at once, here with the memory-only model.
  const runsBefore = (await invoke('tolva_autonomy_status')).recentRuns.length;
  await run(`const b = document.querySelector('[data-run="downloads-evening"]'); b.click(); b.click();`);
  await textBecomes('#bannerSlot .grow', /^(Фоновая задача выполнена ✓|Ошибка запуска: .*)$/);
  assert.equal(await commandsSent('tolva_schedule_run_now'), 1, 'a double click runs the job once');
  assert.equal(await textOf('#bannerSlot .grow'), 'Фоновая задача выполнена ✓');
  assert.equal((await invoke('tolva_autonomy_status')).recentRuns.length, runsBefore + 1);

  await click('#btnDelegate');
  assert.equal(await textOf('#bannerSlot .grow'), 'Введите текст поручения для компаньона.');
  assert.equal(await textOf('#companionRunsBox'), 'Запусков компаньонов пока не было.');
  // A background errand for the analyst, here answered by the memory-only model. Any status that
  // comes in later rebuilds "В фоне" from the stored runs, so the list is read as it stands when
  // the answer's notice appears: a mutation observer runs right after the answer's handler, before
  // any later event reaches the page.
  await run(`const slot = document.getElementById('bannerSlot'); window.__bgAtAnswer = null;
    const seen = new MutationObserver(() => {
      if (slot.querySelector('.grow')?.textContent !== 'Фоновая задача выполнена ✓') return;
      window.__bgAtAnswer = [...document.querySelectorAll('#bgList .tolva-step')].map((el) => el.textContent);
      seen.disconnect();
    });
    seen.observe(slot, { childList: true, subtree: true, characterData: true });`);
  await type('#companionTask', 'Сверь отчёт за декабрь');
  await run(`const b = document.getElementById('btnDelegate'); b.click(); b.click();`);
  await textBecomes('#bannerSlot .grow', /^(Фоновая задача выполнена ✓|Ошибка компаньона: .*)$/, 60000);
  assert.equal(await textOf('#bannerSlot .grow'), 'Фоновая задача выполнена ✓');
  assert.equal(await run(`return document.getElementById('companionTask').value;`), '');
  const atAnswer = await run(`return window.__bgAtAnswer;`);
  assert.ok((atAnswer ?? []).some((row) => row.includes('Фоновая задача: Сверь отчёт за декабрь')), JSON.stringify(atAnswer));
  await waitFor('the run in the list', async () => /^analyst · Сверь отчёт за декабрь/.test(await textOf('#companionRunsBox')));
  assert.equal(await commandsSent('tolva_companion_delegate'), 1, 'a double click delegates once');

  // The box shows the stored choice; each click saves the other one.
  const before = (await invoke('tolva_autonomy_status')).keepAliveOnClose;
  assert.equal(await run(`return document.getElementById('keepAliveOnClose').checked;`), before);
  await click('#keepAliveOnClose');
  await waitFor('24/7 on close switched', async () => (await invoke('tolva_autonomy_status')).keepAliveOnClose === !before);
  await click('#keepAliveOnClose');
  await waitFor('24/7 on close back', async () => (await invoke('tolva_autonomy_status')).keepAliveOnClose === before);
});

test('local quota: the thresholds saved from the page, the pill and lines of the snapshot', { skip }, async () => {
  await openSection('quotaSettingsBox');
  await run(`document.getElementById('quotaWeekly').value = '10000'; document.getElementById('quotaThreshold').value = '90';`);
  await click('#quotaHardStop');
  // A turn meanwhile (answered from memory) brings a quota snapshot, which leaves the edits as typed.
  await run(`window.__quotaEvents = 0; const deliver = window.__tolvaEmit; window.__deliver = deliver;
    window.__tolvaEmit = (channel, payload) => {
      if ((typeof payload === 'string' ? payload : JSON.stringify(payload)).includes('"t":"quota"')) window.__quotaEvents++;
      return deliver(channel, payload);
    };
    window.__tolvaPage.conversation.submitText('Сколько квоты осталось?');`);
  await waitFor('the quota snapshot of the turn', async () => (await run(`return window.__quotaEvents;`)) > 0);
  await run(`window.__tolvaEmit = window.__deliver;`);
  assert.deepEqual(await run(`return [document.getElementById('quotaWeekly').value, document.getElementById('quotaThreshold').value,
    document.getElementById('quotaHardStop').checked];`), ['10000', '90', false]);
  await click('#btnQuotaSave');
  await textBecomes('#bannerSlot .grow', 'Пороги лимита и охлаждения сохранены');
  const snapshot = await invoke('tolva_quota_status');
  const policy = snapshot.policy;
  const read = (camel, snake) => policy[camel] ?? policy[snake];
  assert.deepEqual([read('weeklyTokenLimit', 'weekly_token_limit'), read('dailyTokenLimit', 'daily_token_limit'),
    read('backgroundDailyTokenLimit', 'background_daily_token_limit'), read('cooldownThresholdPct', 'cooldown_threshold_pct'),
    read('hardStopAt100', 'hard_stop_at_100')], [10000, 5000, 1000, 90, false]);
  assert.match(await textOf('#quotaDay'), /^За день: [\d\u00a0]+ \/ 5\u00a0000 ток\.$/);
  assert.match(await textOf('#quotaBackground'), /^Фон 24\/7: [\d\u00a0]+ \/ 1\u00a0000 ток\.$/);
  assert.match(await textOf('#quotaPill'), /^норма · ~\d+ %$/);
  assert.equal(await run(`return document.getElementById('quotaHardStop').checked;`), false);
  await click('#quotaHardStop');
  await run(`document.getElementById('quotaWeekly').value = ''; document.getElementById('quotaThreshold').value = '';`);
  await click('#btnQuotaSave');
  await waitFor('the default policy again', async () => {
    const p = (await invoke('tolva_quota_status')).policy;
    return (p.weeklyTokenLimit ?? p.weekly_token_limit) === 1500000;
  });
  await run(`window.__tolvaPage.dialogs.close('settings');`);
});

// A stand-in for the Bot API: getMe names the bot; getUpdates hands one message from a chat that
// is not allowed (and one more after refuseAgain()), then holds each poll a moment and answers
// nothing.
async function startBotApi() {
  const calls = [];
  let delivered = false;
  let nextId = 100;
  const server = http.createServer((req, res) => {
    const parts = [];
    req.on('data', (c) => parts.push(c));
    req.on('end', () => {
      const method = req.url.split('?')[0].split('/').pop();
      calls.push(method);
      const send = (result) => { res.writeHead(200, { 'content-type': 'application/json' }); res.end(JSON.stringify({ ok: true, result })); };
      if (method === 'getMe') return send({ id: 42, is_bot: true, first_name: 'Вела', username: 'vela_test_bot' });
      if (method === 'getUpdates') {
        if (!delivered) {
          delivered = true;
          const id = nextId++;
          return send([{ update_id: id, message: { message_id: id, date: 1767225600, chat: { id: 777, type: 'private' },
            from: { id: 777, is_bot: false, first_name: 'Чужой' }, text: 'привет' } }]);
        }
        return setTimeout(() => send([]), 500);
      }
      return send(true);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}`, calls, refuseAgain: () => { delivered = false; },
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

test('telegram: the chat list saved from the page, the bot named on the pill, a refused chat offered for adoption', { skip }, async () => {
  await openSection('telegramSettingsBox');
  assert.equal(await textOf('#telegramSettingsBox .el-pill'), 'выключена');
  await run(`document.getElementById('tgChats').value = '';`);
  await type('#tgChats', '1, 2; x 0');
  await click('#btnTgSave');
  await textBecomes('#bannerSlot .grow', 'Настройки Telegram сохранены');
  assert.deepEqual((await invoke('tolva_telegram_status')).allowedChatIds, [1, 2]);
  assert.equal(await run(`return document.getElementById('tgChats').value;`), '1, 2');

  // With a bot behind the loopback Bot API the bridge runs; a message from chat 777 is refused.
  const bot = await startBotApi();
  try {
    await invoke('tolva_telegram_save_config', { cfg: { enabled: true, allowedChatIds: [1], allowedUserIds: [], apiBase: bot.base },
      botToken: '123456789:AAHloopbackBotApiTokenForThePage_42', validate: true });
    await waitFor('the refused chat', async () => (await invoke('tolva_telegram_status')).lastSeenUnauthorizedChatId === 777);
    await reload();
    await openSection('telegramSettingsBox');
    await textBecomes('#telegramSettingsBox .el-pill', '@vela_test_bot ✓');
    assert.match(await textOf('#tgStatus'), /^Обработано: \d+ · отклонено чужих: [1-9]\d*$/);
    assert.equal(await run(`return document.getElementById('tgToken').placeholder;`), 'Токен сохранён в keystore (оставьте пустым, чтобы не менять)');
    assert.equal(await run(`return document.getElementById('tgEnabled').checked;`), true);
    await textBecomes('#btnTgAdopt', 'Подставить chat_id 777');
    await click('#btnTgAdopt');
    assert.equal(await run(`return document.getElementById('tgChats').value;`), '1, 777');
    assert.equal(await shown('#btnTgAdopt'), false);
    // Switched off again from the page; nothing is checked then. The status the bridge sends
    // after another refused message, while the edits are not saved yet, leaves them as typed.
    await click('#tgEnabled');
    const refused = (await invoke('tolva_telegram_status')).rejectedCount;
    bot.refuseAgain();
    await waitFor('the status of the next refused message', async () =>
      (await textOf('#tgStatus')).endsWith('отклонено чужих: ' + (refused + 1)));
    assert.deepEqual(await run(`return [document.getElementById('tgChats').value, document.getElementById('tgEnabled').checked];`),
      ['1, 777', false]);
    await click('#btnTgSave');
    await textBecomes('#bannerSlot .grow', 'Настройки Telegram сохранены');
    const status = await invoke('tolva_telegram_status');
    assert.deepEqual([status.enabled, status.allowedChatIds], [false, [1, 777]]);
  } finally {
    await bot.close();
  }
  await run(`window.__tolvaPage.dialogs.close('settings');`);
});

// A Word document with a text box and an empty paragraph before the paragraph to edit, and a
// workbook with a row of 30 cells and a formula, made the way an office program lays them out.
const MAKE_DOCUMENTS = String.raw`
import sys, zipfile
from openpyxl import Workbook
folder = sys.argv[1]
W = 'http://schemas.openxmlformats.org/wordprocessingml/2006/main'
body = ('<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Отчёт</w:t></w:r></w:p>'
        '<w:p><w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wp:anchor><a:graphic><a:graphicData>'
        '<wps:wsp><wps:txbx><w:txbxContent><w:p><w:r><w:t>Текст в рамке</w:t></w:r></w:p></w:txbxContent></wps:txbx></wps:wsp>'
        '</a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice></mc:AlternateContent></w:r></w:p>'
        '<w:p />'
        '<w:p><w:r><w:t>Старый текст</w:t></w:r></w:p>'
        '<w:p><w:r><w:t>Последний абзац</w:t></w:r></w:p>')
document = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            '<w:document xmlns:w="' + W + '" xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"'
            ' xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"'
            ' xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"'
            ' xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><w:body>' + body + '</w:body></w:document>')
types = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
         '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
         '<Default Extension="xml" ContentType="application/xml"/>'
         '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
rels = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>')
with zipfile.ZipFile(folder + '/отчёт.docx', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('[Content_Types].xml', types)
    z.writestr('_rels/.rels', rels)
    z.writestr('word/document.xml', document)
book = Workbook()
sheet = book.active
sheet.title = 'Лист1'
sheet.append(['Статья'] + [str(n) for n in range(2, 31)])
sheet.append(['Итого', 41, '=B2+1'])
book.save(folder + '/таблица.xlsx')
open(folder + '/фото.png', 'wb').write(b'png')
`;

// The texts of the Word document's paragraphs, text boxes included, as python-docx's XML reading gives them.
function paragraphTexts(file) {
  const script = "import sys, zipfile, re\nxml = zipfile.ZipFile(sys.argv[1]).read('word/document.xml').decode()\nprint('|'.join(re.findall(r'<w:t[^>]*>([^<]*)</w:t>', xml)))";
  return spawnSync('/usr/bin/python3', ['-c', script, file], { encoding: 'utf8' }).stdout.trim().split('|');
}

test('documents: Downloads scanned, a .docx edited with a backup and undone, a wide sheet, the path into the chat', { skip }, async () => {
  const downloads = path.join(shell.scratch, 'home', 'Downloads');
  mkdirSync(downloads, { recursive: true });
  const made = spawnSync('/usr/bin/python3', ['-c', MAKE_DOCUMENTS, downloads], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const docx = path.join(downloads, 'отчёт.docx');
  const original = readFileSync(docx);

  await run(`const p = window.__tolvaPage; for (const d of ['onboarding', 'summon', 'settings']) p.dialogs.close(d); p.dialogs.open('docs');`);
  assert.equal(await textOf('#dlgDocsTitle'), 'Документы без офисных пакетов');
  await click('#btnDocOpen');
  assert.equal(await textOf('#docStatus'), 'Укажите путь к файлу');
  await click('#btnScanDownloads');
  await waitFor('the found files', async () => (await run(`return document.querySelectorAll('#docFiles [data-file]').length;`)) === 2);
  assert.deepEqual(await run(`return [...document.querySelectorAll('#docFiles [data-file]')].map((b) => b.textContent).sort();`),
    ['таблица.xlsx', 'отчёт.docx'].sort());

  await click(`#docFiles [data-file="${docx}"]`);
  await textBecomes('#docStatus', 'Открыт DOCX · можно править');
  assert.equal(await textOf('#docContent h1'), 'Отчёт');
  await snapshot('docs_word');
  // A heading opens for editing from the keyboard too: it takes the focus, and Enter turns it
  // into its edit box, which has the focus and the heading's text.
  await type('#docContent h1', '\uE007');
  assert.deepEqual(await run(`const el = document.activeElement; return [el.tagName, el.value, document.querySelectorAll('#docContent h1').length];`),
    ['TEXTAREA', 'Отчёт', 0]);
  const boxes = await run(`return [...document.querySelectorAll('#docContent textarea')].map((t) => t.value);`);
  assert.ok(boxes.includes('Старый текст'), JSON.stringify(boxes));
  assert.equal(await run(`return document.getElementById('btnDocSave').disabled;`), true);
  const target = await run(`return [...document.querySelectorAll('#docContent textarea')].find((t) => t.value === 'Старый текст').getAttribute('data-paragraph');`);
  await run(`const t = document.querySelector('#docContent textarea[data-paragraph="' + arguments[0] + '"]'); t.value = ''; t.focus();`, target);
  await type(`#docContent textarea[data-paragraph="${target}"]`, 'Новый текст');
  assert.equal(await textOf('#btnDocSave'), 'Сохранить с бэкапом (1)');
  // A double click saves once: a second save would keep a copy of the already changed document,
  // and the undo would then put that copy back instead of the old text.
  await run(`const b = document.getElementById('btnDocSave'); b.click(); b.click();`);
  await textBecomes('#docStatus', 'Сохранено (1 правок), резервная копия создана');
  const texts = paragraphTexts(docx);
  assert.deepEqual(texts, ['Отчёт', 'Текст в рамке', 'Новый текст', 'Последний абзац'], 'the right paragraph was changed');
  assert.equal(await shown('#btnDocUndo'), true);
  await click('#btnDocUndo');
  await textBecomes('#docStatus', 'Восстановлено из резервной копии');
  assert.ok(readFileSync(docx).equals(original), 'the old bytes are back');

  // A sheet as wide as its longest row; a cell changed and changed back is no change.
  await click(`#docFiles [data-file="${path.join(downloads, 'таблица.xlsx')}"]`);
  await textBecomes('#docStatus', 'Открыт XLSX · можно править');
  const heads = await run(`return [...document.querySelectorAll('#docGrid tr:first-child th')].map((th) => th.textContent);`);
  assert.deepEqual([heads.length, heads[1], heads.at(-1)], [31, 'A', 'AD']);
  assert.equal(await shown('#btnDocUndo'), false, 'the undo was the Word document\'s');
  await snapshot('docs_sheet');
  assert.equal(await run(`return document.querySelector('#docGrid [data-cell="C2"]').title;`), 'Формула: =B2+1');
  await run(`const c = document.querySelector('#docGrid [data-cell="B2"]'); c.value = '42'; c.dispatchEvent(new Event('input'));`);
  assert.equal(await run(`return document.getElementById('btnDocSave').disabled;`), false);
  await run(`const c = document.querySelector('#docGrid [data-cell="B2"]'); c.value = '41'; c.dispatchEvent(new Event('input'));`);
  assert.deepEqual(await run(`const b = document.getElementById('btnDocSave'); return [b.disabled, b.textContent];`), [true, 'Сохранить с бэкапом']);

  await click('#btnDocToChat');
  assert.equal(await shown('#dlgDocs'), false);
  assert.equal(await run(`return document.getElementById('composer').value;`), 'Разбери документ ' + path.join(downloads, 'таблица.xlsx'));
  await run(`document.getElementById('composer').value = '';`);

  // A file card's «Открыть файл» opens the viewer at its path.
  await run(`window.__tolvaPage.hooks.openDocument(arguments[0]);`, docx);
  await textBecomes('#docStatus', 'Открыт DOCX · можно править');
  assert.equal(await run(`return document.getElementById('docPath').value;`), docx);
  await run(`window.__tolvaPage.dialogs.close('docs');`);
});
