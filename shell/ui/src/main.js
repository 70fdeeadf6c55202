// Start-up of the main page. The build puts `window.__tolvaBooted = true;` before this bundle,
// so the program's web-view audit sees the page as booted even if a later statement fails;
// such a failure shows as "BOOT ERR: " with its stack in the status text.

import { windowStorage } from './storage.js';
import { KEYS, readPrefs, parseQuery, shouldOpenOnboarding, initialPanel, MODES } from './prefs.js';
import { resolveTheme } from './theme.js';
import { clockParts, CLOCK_PERIOD_MS } from './clock.js';
import { shortcutAction, nextMode, isField, makeDictationTap } from './shortcuts.js';
import { createBridge, EVENT_CHANNEL } from './bridge.js';
import { createView } from './view.js';
import { createPopups } from './popups.js';
import { createDialogs } from './dialogs.js';
import { handleBridgeEvent } from './events.js';
import { createStatus } from './status.js';
import { createWorkList } from './worklist.js';
import { createConversation } from './conversation.js';
import { createSession } from './session.js';
import { registerMenus } from './menus.js';
import { createSettings } from './settings.js';
import { createOnboarding } from './onboarding.js';
import { createSummon } from './summon.js';
import { createDocsViewer } from './docs_viewer.js';
import { createSpeech } from './speech.js';
import { createDictation, LISTEN } from './dictation.js';
import { createApprovals, WAIT } from './approvals.js';
import { registerMailCards } from './mail_card.js';
import { registerFileCards } from './file_card.js';
import { registerPermissionCards } from './permission_card.js';
import { createTelegramPending } from './telegram_pending.js';

const doc = document;
const $ = (id) => doc.getElementById(id);

function startClock() {
  const el = $('clock');
  const paint = () => {
    const parts = clockParts(new Date());
    el.textContent = '';
    const time = doc.createElement('span');
    time.textContent = parts.time;
    const date = doc.createElement('span');
    date.className = 'tolva-date';
    date.textContent = ' ' + parts.date;
    el.append(time, date);
  };
  paint();
  setInterval(paint, CLOCK_PERIOD_MS);
}

// The program refuses the start snapshot while an answer is being produced (the page was
// reloaded during a turn, from the web view's own menu). The page asks again until it is
// answered; the messages that turn streamed into the flow meanwhile give way to the history,
// which holds the turn whole with its question, and the approval cards it raised stay.
const INIT_TURN_RUNNING = 'ходит ответ — повторите через мгновение';
const INIT_RETRY_MS = 1000;

function askInitialState(bridge, page, status, refusal = null) {
  bridge.invoke('tolva_init', {})
    .then((answer) => {
      if (refusal !== null) {
        if (status.state.notice && status.state.notice.text === refusal) status.hideNotice();
        page.conversation.clearMessages();
      }
      handleBridgeEvent({ ...(answer && typeof answer === 'object' ? answer : {}), t: 'hello' });
    })
    .catch((error) => {
      const notice = 'Старт: ' + error.message;
      if (!String(error.message).includes(INIT_TURN_RUNNING)) {
        page.notice(notice);
        return;
      }
      if (refusal === null) page.notice(notice);
      window.setTimeout(() => askInitialState(bridge, page, status, notice), INIT_RETRY_MS);
    });
}

function boot() {
  window.addEventListener('error', (ev) => {
    $('statusDot').setAttribute('data-state', 'error');
    $('statusText').textContent = 'JS ERR: ' + (ev.message || ev.type);
  });
  startClock();

  const store = windowStorage(window);
  const prefs = readPrefs(store);
  const query = parseQuery(window.location.search);
  const bridge = createBridge(window);

  const page = {
    win: window,
    doc,
    store,
    prefs,
    query,
    bridge,
    mode: prefs.mode,
    actions: new Map(),
    // Screens built later (speech, approval cards, settings) fill these in.
    hooks: {},
  };
  window.__tolvaPage = page;

  const view = createView({ win: window, doc, store, bridge, prefs, panel: initialPanel(query, prefs) });
  const popups = createPopups({ win: window, doc });
  const OPENED_HOOKS = { settings: 'settingsOpened', onboarding: 'onboardingOpened', summon: 'summonOpened' };
  const dialogs = createDialogs({
    doc,
    onOpen: (name, section) => {
      const hook = page.hooks[OPENED_HOOKS[name]];
      if (hook) hook(section);
    },
    onClose: (name) => {
      if (name === 'onboarding') store.set(KEYS.onboarded, '1');
    },
  });
  page.view = view;
  page.popups = popups;
  page.dialogs = dialogs;
  const status = createStatus({
    win: window, doc,
    openQuota: () => page.openSettingsSection('quotaSettingsBox'),
    busy: () => page.speech.busy(),
    // An open approval card keeps the page waiting for the user's answer; a listening
    // microphone stays shown when a turn or a voice ends meanwhile.
    hold: () => {
      if (page.approvals && page.approvals.openCount() > 0) return WAIT;
      return page.dictation && page.dictation.active() ? LISTEN : null;
    },
  });
  page.status = status;
  page.setStatus = (state, text) => status.set(state, text);
  page.notice = (text) => status.showNotice(text);
  page.work = createWorkList({ doc });
  let dictation = null;
  page.speech = createSpeech(page, {
    dictating: () => Boolean(dictation && dictation.active()),
    answering: () => Boolean(page.conversation && page.conversation.turn.active),
  });
  page.conversation = createConversation(page);
  dictation = createDictation(page);
  page.dictation = dictation;
  const approvals = createApprovals(page);
  page.approvals = approvals;
  registerMailCards(page, approvals);
  registerFileCards(page, approvals);
  registerPermissionCards(page, approvals);
  // The Telegram box of the settings fills its pending sends through this.
  page.telegramPending = createTelegramPending(page);
  createSession(page);
  const menus = registerMenus(page);
  page.hooks.closeSlash = menus.closeSlash;
  createSettings(page);
  createOnboarding(page);
  createSummon(page);
  createDocsViewer(page);

  window.setCorePos = (side, persist) => view.setCorePos(side, persist !== false);

  // Work mode.
  function setMode(mode, { persist = true, send = true } = {}) {
    if (!MODES.includes(mode)) return;
    page.mode = mode;
    for (const btn of $('modeSeg').querySelectorAll('button[data-mode]')) {
      btn.setAttribute('aria-pressed', String(btn.getAttribute('data-mode') === mode));
    }
    if (persist) store.set(KEYS.mode, mode);
    if (send && bridge.available()) bridge.invoke('tolva_set_mode', { mode }).catch(() => {});
  }
  page.setMode = setMode;
  $('modeSeg').addEventListener('click', (ev) => {
    const btn = ev.target.closest && ev.target.closest('button[data-mode]');
    if (btn) setMode(btn.getAttribute('data-mode'));
  });

  // Bar and status-bar buttons.
  $('btnCore').addEventListener('click', () => view.togglePanel());
  $('btnFocus').addEventListener('click', () => view.toggleFocus());
  $('btnModel').addEventListener('click', (ev) => popups.toggle('model', ev.currentTarget));
  $('btnOpts').addEventListener('click', (ev) => popups.toggle('options', ev.currentTarget));
  $('btnTopic').addEventListener('click', (ev) => popups.toggle('topics', ev.currentTarget));
  $('btnQuota').addEventListener('click', (ev) => popups.toggle('quota', ev.currentTarget));
  $('btnPersona').addEventListener('click', (ev) => popups.toggle('persona', ev.currentTarget));
  $('btnDocs').addEventListener('click', () => dialogs.open('docs'));

  // The composer grows with its text up to the height the style allows.
  const composer = $('composer');
  composer.addEventListener('input', () => {
    composer.style.setProperty('height', 'auto');
    composer.style.setProperty('height', composer.scrollHeight + 'px');
  });
  composer.addEventListener('focus', () => $('talk').classList.add('focused'));
  composer.addEventListener('blur', () => $('talk').classList.remove('focused'));
  $('btnSend').addEventListener('click', () => {
    if (menus.runSelectedSlash()) return;
    const text = composer.value;
    if (text.trim() === '') return;
    composer.value = '';
    composer.dispatchEvent(new Event('input'));
    page.conversation.submitText(text);
  });

  // Shortcut actions; later features replace or add entries (dictation, answers, topics).
  const actions = page.actions;
  actions.set('mode-next', () => setMode(nextMode(page.mode)));
  for (const knob of ['ui', 'text']) {
    for (const step of ['up', 'down', 'reset']) {
      actions.set(knob + '-' + step, () => view.changeScale(knob === 'ui' ? 'ui' : 'fs', step));
    }
  }
  actions.set('panel-toggle', () => view.togglePanel());
  actions.set('topics', () => popups.toggle('topics', $('btnTopic')));
  actions.set('settings', () => dialogs.open('settings'));
  actions.set('new-topic', () => page.topicsApi.create(null));
  actions.set('escape', () => {
    page.speech.stop();
    const popupClosed = popups.close();
    const slash = $('slashSlot');
    const slashClosed = slash.childElementCount > 0;
    slash.textContent = '';
    const dialogClosed = dialogs.closeTop();
    return popupClosed || slashClosed || dialogClosed;
  });
  actions.set('ask-yes', () => approvals.answerNewest('yes'));
  actions.set('ask-no', () => approvals.answerNewest('no'));

  actions.set('dictation-toggle', () => dictation.toggle());

  // The first press anywhere warms the audio up: the engine stays suspended until a gesture.
  const warmUp = () => {
    if (!page.speech.warmUp()) return;
    window.removeEventListener('pointerdown', warmUp, true);
    window.removeEventListener('keydown', warmUp, true);
  };
  window.addEventListener('pointerdown', warmUp, true);
  window.addEventListener('keydown', warmUp, true);

  const tap = makeDictationTap();
  window.addEventListener('keydown', (ev) => {
    tap.keydown(ev);
    const action = shortcutAction(ev, { inField: isField(doc.activeElement), underDialog: dialogs.anyOpen() });
    if (!action) return;
    // A field being edited in place answers Escape itself (it cancels the edit).
    if (action === 'escape' && doc.activeElement && doc.activeElement.hasAttribute('data-inplace')) return;
    const run = actions.get(action);
    if (!run) return;
    const handled = run(ev);
    if (handled !== false) ev.preventDefault();
  }, true);
  window.addEventListener('keyup', (ev) => {
    if (!tap.keyup(ev)) return;
    const run = actions.get('dictation-toggle');
    if (run) run(ev);
  }, true);
  window.addEventListener('blur', () => tap.cancel());

  // Restore the preferences.
  if (/Linux/.test(navigator.userAgent) && !/Android/.test(navigator.userAgent)) doc.body.classList.add('linux');
  view.setTheme(prefs.theme, false);
  doc.body.classList.toggle('pro-mode', prefs.viewMode === 'pro');
  doc.body.classList.toggle('no-thoughts', !prefs.thoughts);
  setMode(prefs.mode, { persist: false, send: false });
  if (query.theme) view.setTheme(resolveTheme(query.theme, prefs.theme), false);
  if (shouldOpenOnboarding(query, prefs)) dialogs.open('onboarding');
  if (query.st) dialogs.open('settings');
  if (query.sec) dialogs.open('settings', query.sec);
  view.applyScale();
  view.setCtxPlace(query.ctx || prefs.ctxPlace, false);
  view.applyPanel();
  status.setOffline(navigator.onLine === false);

  if (bridge.available()) {
    bridge.listen(EVENT_CHANNEL, (ev) => handleBridgeEvent(ev, { live: true }));
    askInitialState(bridge, page, status);
  }
}

try {
  boot();
} catch (error) {
  const text = $('statusText');
  if (text) text.textContent = 'BOOT ERR: ' + (error && error.stack ? error.stack : String(error));
}
