// Page-wide keyboard shortcuts, decided from the key event alone. Keys are matched by their
// physical code where a layout would change the character (⌘J on a Russian layout types "о"),
// and by the character for the yes/no answers, which exist in both layouts (Y/Н, N/Т).

import { MODES } from './prefs.js';

export function nextMode(mode) {
  const at = MODES.indexOf(mode);
  return MODES[(at + 1) % MODES.length];
}

const SCALE_KEYS = {
  Equal: 'up', NumpadAdd: 'up',
  Minus: 'down', NumpadSubtract: 'down',
  Digit0: 'reset', Numpad0: 'reset',
};

const SCALE_CHARS = { '=': 'up', '+': 'up', '-': 'down', '_': 'down', '−': 'down', '0': 'reset', ')': 'reset' };

const COMMAND_KEYS = { KeyJ: 'panel-toggle', KeyK: 'topics', KeyN: 'new-topic', Comma: 'settings' };

// The window's web view reports Shift+Tab with the key "Unidentified" (the toolkit's left tab);
// its physical code still names the Tab key.
export const isTab = (ev) => ev.key === 'Tab' || ev.code === 'Tab';

const YES_KEYS = ['y', 'н'];
const NO_KEYS = ['n', 'т'];

// ev: { key, code, ctrlKey, metaKey, shiftKey, altKey, repeat }; context: { inField, underDialog }.
// Returns the action name, or null when the page does not own the key. A dialog over the
// conversation hides its cards, so there the yes/no letters are ordinary keys, not a decision;
// and Shift+Tab moves the focus back through the dialog's fields instead of changing the work
// mode unseen behind it.
export function shortcutAction(ev, context = {}) {
  const command = ev.metaKey || ev.ctrlKey;
  if (ev.key === 'Escape') return 'escape';
  if (isTab(ev) && ev.shiftKey && !command && !ev.altKey) return context.underDialog ? null : 'mode-next';
  if (command && !ev.altKey) {
    const scale = SCALE_KEYS[ev.code] || SCALE_CHARS[ev.key];
    if (scale) return (ev.shiftKey ? 'text-' : 'ui-') + scale;
    if (!ev.shiftKey && COMMAND_KEYS[ev.code]) return COMMAND_KEYS[ev.code];
    return null;
  }
  // A held key repeats: only its first press answers, so holding Y past one card's quick
  // answer never says yes to the next card as well.
  if (context.inField || context.underDialog || ev.altKey || ev.shiftKey || ev.repeat) return null;
  const key = typeof ev.key === 'string' ? ev.key.toLowerCase() : '';
  if (YES_KEYS.includes(key)) return 'ask-yes';
  if (NO_KEYS.includes(key)) return 'ask-no';
  return null;
}

// Is the focused element a place where typed letters belong?
export function isField(el) {
  if (!el) return false;
  const tag = (el.tagName || '').toLowerCase();
  if (tag === 'textarea' || tag === 'select') return true;
  if (tag === 'input') {
    const type = (el.getAttribute && el.getAttribute('type')) || 'text';
    return !['button', 'checkbox', 'radio', 'submit', 'reset', 'range', 'color', 'file'].includes(type.toLowerCase());
  }
  return Boolean(el.isContentEditable);
}

export const DICTATION_TAP_MS = 1500;
const DICTATION_CODES = ['MetaRight', 'ControlRight', 'OSRight'];

// Right ⌘ or right Ctrl tapped alone: pressed and released with no other key between, within
// 1500 ms. Times are the events' own time stamps, so the detector needs no clock of its own.
export function makeDictationTap() {
  let downAt = null;
  return {
    keydown(ev) {
      if (DICTATION_CODES.includes(ev.code) && !ev.repeat) {
        downAt = ev.timeStamp;
      } else {
        downAt = null;
      }
    },
    // True when this key-up completes a tap.
    keyup(ev) {
      if (!DICTATION_CODES.includes(ev.code) || downAt === null) {
        downAt = null;
        return false;
      }
      const held = ev.timeStamp - downAt;
      downAt = null;
      return held >= 0 && held < DICTATION_TAP_MS;
    },
    cancel() {
      downAt = null;
    },
  };
}
