// The page's view preferences in local storage and its query parameters. Every stored value is
// checked on the way in: an unknown value reads as the default, never as a broken layout.

import { UI_SCALE, TEXT_SCALE, parseScale } from './scale.js';
import { parsePanelWidth } from './panel.js';

export const KEYS = Object.freeze({
  theme: 'tolva-theme',
  ui: 'tolva-ui',
  fs: 'tolva-fs',
  ctxPlace: 'tolva-ctx-place',
  thoughts: 'tolva-thoughts',
  coreOff: 'tolva-core-off',
  corePos: 'tolva-core-pos',
  coreW: 'tolva-core-w',
  viewMode: 'ul.viewMode',
  mode: 'ul.mode',
  voice: 'ul.voice.v2',
  tts: 'ul.tts',
  brief: 'ul.brief',
  sttMode: 'ul.sttMode',
  onboarded: 'ul.onboarded',
  profile: 'ka.profile',
});

// Keys of an older layout that the web-view audit also clears.
export const LEGACY_LAYOUT_KEYS = Object.freeze(['tv.swap', 'tv.compact']);

export const MODES = Object.freeze(['chat', 'plan', 'act']);

function oneOf(value, allowed, fallback) {
  return allowed.includes(value) ? value : fallback;
}

function flag(value, fallback) {
  if (value === '1') return true;
  if (value === '0') return false;
  return fallback;
}

// A voice id is a short word; anything else (markup, a long blob) reads as the default.
function voiceId(value) {
  if (typeof value !== 'string' || !/^[a-z0-9_-]{1,32}$/i.test(value)) return 'marin';
  return value;
}

// store: an object with get(key) (see safeStorage).
export function readPrefs(store) {
  return {
    theme: oneOf(store.get(KEYS.theme), ['dark', 'light', 'auto'], 'dark'),
    ui: parseScale(store.get(KEYS.ui), UI_SCALE),
    fs: parseScale(store.get(KEYS.fs), TEXT_SCALE),
    ctxPlace: oneOf(store.get(KEYS.ctxPlace), ['input', 'bottom'], 'bottom'),
    thoughts: flag(store.get(KEYS.thoughts), true),
    coreOff: flag(store.get(KEYS.coreOff), false),
    corePos: oneOf(store.get(KEYS.corePos), ['right', 'left'], 'right'),
    coreW: parsePanelWidth(store.get(KEYS.coreW)),
    viewMode: oneOf(store.get(KEYS.viewMode), ['standard', 'pro'], 'standard'),
    mode: oneOf(store.get(KEYS.mode), MODES, 'act'),
    voice: voiceId(store.get(KEYS.voice)),
    tts: flag(store.get(KEYS.tts), true),
    brief: flag(store.get(KEYS.brief), true),
    sttMode: oneOf(store.get(KEYS.sttMode), ['local', 'openai'], 'local'),
    onboarded: store.get(KEYS.onboarded) === '1',
    profile: oneOf(store.get(KEYS.profile), ['manager', 'backoffice'], 'manager'),
  };
}

// Query parameters: each is kept only when it holds one of its own values; `sec` is a section
// id, so only a plain identifier passes.
export function parseQuery(search) {
  const params = new URLSearchParams(search || '');
  const pick = (name, allowed) => {
    const value = params.get(name);
    return allowed.includes(value) ? value : null;
  };
  const sec = params.get('sec');
  return {
    theme: pick('theme', ['dark', 'light', 'auto']),
    ctx: pick('ctx', ['input', 'bottom']),
    core: pick('core', ['off', 'left', 'right']),
    onb: pick('onb', ['1', '0']),
    st: params.get('st') === '1',
    sec: sec && /^[A-Za-z][A-Za-z0-9_-]{0,63}$/.test(sec) ? sec : null,
  };
}

// The first-run dialog opens when forced, or when not suppressed and not yet done.
export function shouldOpenOnboarding(query, prefs) {
  if (query.onb === '1') return true;
  if (query.onb === '0') return false;
  return !prefs.onboarded;
}

// Start-up panel state from the stored preferences and the query.
export function initialPanel(query, prefs) {
  return {
    off: query.core === 'off' || prefs.coreOff,
    side: query.core === 'left' || query.core === 'right' ? query.core : prefs.corePos,
    width: prefs.coreW,
    focus: false,
  };
}
