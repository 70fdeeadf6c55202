// The status line (a state and a text, with the persona name in front except while thinking or
// doing), the one banner above the composer, and the memory-only mode that follows the quota and
// the network. All texts go in through textContent.

import { quotaState } from './catalog.js';
import { button } from './popups.js';

export const STATES = Object.freeze(['idle', 'listen', 'think', 'do', 'speak', 'wait', 'error', 'memory']);
const NARROW_PX = 520;
const PLACEHOLDER = 'Напишите или скажите · / — команды';
const READY = 'готова';

export function statusLine(state, text, persona) {
  if (state === 'think' || state === 'do') return text;
  return (persona || 'Viru') + ' · ' + text;
}

// The banner to show, by priority, or null.
export function pickBanner({ quota, offline, dismissed, notice }) {
  if (quota.stopped) {
    return { kind: 'quota', tone: 'bad', subscribe: true, close: false,
      text: offline ? 'Квота месяца исчерпана, нет сети · работаю в режиме «Только память»'
        : 'Квота месяца исчерпана · ответы переведены в режим «Только память»' };
  }
  if (offline) return { kind: 'offline', tone: 'warn', subscribe: false, close: false, text: 'Нет сети · работаю в режиме «Только память»' };
  if (quota.cooling && !dismissed) {
    return { kind: 'cooling', tone: 'warn', subscribe: true, close: true, text: 'Израсходовано ' + quota.pct + ' % квоты · включён экономный режим' };
  }
  if (notice) return { kind: 'notice', tone: notice.tone === 'ok' ? 'ok' : 'plain', subscribe: false, close: true, text: notice.text };
  return null;
}

export function composerPlaceholder(cause, width) {
  const narrow = width < NARROW_PX;
  if (cause === 'quota') return narrow ? 'Только память (квота)' : 'Только память · местный поиск (квота исчерпана)';
  if (cause === 'offline') return narrow ? 'Нет сети · Только память' : 'Нет сети · Только память (местный поиск)';
  return narrow ? 'Напишите или скажите' : PLACEHOLDER;
}

// busy(): true while dictation, playback or turn speech is going on. hold(): the state that
// stands in for idle while something waits for the user (null when nothing does). The
// memory-only mode stands in for the plain ready state in turn: whatever comes to rest (a card
// answered, a voice that ended, a dictation that recovered) rests in it while its cause lasts.
export function createStatus({ win, doc, openQuota = () => {}, busy = () => false, hold = () => null }) {
  const $ = (id) => doc.getElementById(id);
  const state = {
    state: 'idle', text: 'готова', persona: 'Viru',
    quota: quotaState(null), offline: win.navigator && win.navigator.onLine === false,
    dismissed: false, notice: null,
  };

  function paint() {
    $('statusDot').setAttribute('data-state', state.state);
    $('statusText').textContent = statusLine(state.state, state.text, state.persona);
    $('personaName').textContent = '';
  }

  function set(next, text) {
    if (!STATES.includes(next)) return;
    const held = next === 'idle' ? hold() || (text === READY ? memoryRest() : null) : null;
    state.state = held ? held.state : next;
    state.text = held ? held.text : text;
    paint();
  }

  function setPersona(name) {
    state.persona = typeof name === 'string' && name.trim() !== '' ? name : 'Viru';
    paint();
  }

  function memoryCause() {
    if (state.quota.stopped) return 'quota';
    if (state.offline) return 'offline';
    return null;
  }

  // The memory-only status while its cause lasts and nothing else goes on; null otherwise.
  function memoryRest() {
    const cause = memoryCause();
    if (!cause || busy()) return null;
    return { state: 'memory', text: cause === 'quota' ? 'Только память · квота' : 'Только память · нет сети' };
  }

  // The memory-only mode and the placeholder follow the causes; a card waiting for the user's
  // answer keeps its waiting state.
  function applyMemoryMode() {
    const cause = memoryCause();
    $('composer').setAttribute('placeholder', composerPlaceholder(cause, win.innerWidth));
    const rest = hold() ? null : memoryRest();
    if (rest) set(rest.state, rest.text);
    else if (!cause && state.state === 'memory') set('idle', READY);
  }

  function renderBanner() {
    const slot = $('bannerSlot');
    slot.textContent = '';
    const banner = pickBanner(state);
    if (!banner) return null;
    const el = doc.createElement('div');
    el.className = 'tolva-banner ' + banner.tone;
    el.setAttribute('data-banner', banner.kind);
    const text = doc.createElement('span');
    text.className = 'grow';
    text.textContent = banner.text;
    el.appendChild(text);
    if (banner.subscribe) el.appendChild(button(doc, 'el-btn ghost', 'Подписка', () => openQuota()));
    if (banner.close) {
      el.appendChild(button(doc, 'el-btn ghost icon', '×', closeBanner, { 'aria-label': 'Закрыть', 'data-banner-close': '' }));
    }
    slot.appendChild(el);
    return banner;
  }

  // The close button dismisses a showing quota warning first; otherwise it clears the notice,
  // and a quota warning behind it counts as dismissed too.
  function closeBanner() {
    const banner = pickBanner(state);
    if (banner && banner.kind === 'cooling') {
      state.dismissed = true;
    } else {
      state.notice = null;
      if (state.quota.cooling) state.dismissed = true;
    }
    renderBanner();
  }

  function showNotice(text, tone = 'plain') {
    state.notice = { text: String(text), tone };
    renderBanner();
  }

  function hideNotice() {
    state.notice = null;
    renderBanner();
  }

  function setQuota(snapshot) {
    state.quota = quotaState(snapshot);
    if (state.quota.pct < 80) state.dismissed = false;
    renderBanner();
    applyMemoryMode();
  }

  function setOffline(offline) {
    state.offline = Boolean(offline);
    renderBanner();
    applyMemoryMode();
  }

  win.addEventListener('online', () => setOffline(false));
  win.addEventListener('offline', () => setOffline(true));
  win.addEventListener('resize', () => $('composer').setAttribute('placeholder', composerPlaceholder(memoryCause(), win.innerWidth)));

  paint();
  return { state, set, setPersona, showNotice, hideNotice, setQuota, setOffline, applyMemoryMode, renderBanner, memoryCause };
}
