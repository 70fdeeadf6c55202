// The four modal dialogs of the main page. Each is an .el-scrim holding an .el-dlg card; it
// closes with its close buttons, a click on the dimmed background, or Escape. Closing the
// first-run dialog in any of these ways counts as completing or skipping it. onOpen(name, section)
// lets the dialog's contents prepare themselves each time it opens. The dialogs are modal: Tab and
// Shift+Tab go round the fields of the open one and never reach the page under the scrim; an
// opened dialog takes the focus, so keys meant for it never reach the composer behind it, and a
// closed one gives it back to where it was (the composer that opened settings with Ctrl+,).

import { isTab } from './shortcuts.js';

const ESCAPE_ORDER = ['docs', 'summon', 'onboarding', 'settings'];
const IDS = { settings: 'dlgSettings', onboarding: 'dlgOnboarding', docs: 'dlgDocs', summon: 'dlgSummon' };
const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])';

// What Tab can reach in a dialog: enabled and laid out (not in a hidden tab or step).
function tabStops(node) {
  return [...node.querySelectorAll(FOCUSABLE)].filter((el) => !el.disabled && el.getClientRects().length > 0);
}

export function createDialogs({ doc, onOpen, onClose }) {
  const el = (name) => doc.getElementById(IDS[name]);
  const returnFocus = new Map();

  function isOpen(name) {
    const node = el(name);
    return Boolean(node) && !node.hidden;
  }

  // Asked again while it is open (Ctrl+, in the settings, a command in an answer), a dialog stays
  // as the user left it: the tab, the form being filled, the focus. Only a section asked for moves it.
  function open(name, section) {
    const node = el(name);
    if (!node) return;
    if (!node.hidden && !section) return;
    if (section) node.setAttribute('data-section', section);
    node.hidden = false;
    const card = node.querySelector('.el-dlg');
    if (card && !node.contains(doc.activeElement)) {
      returnFocus.set(name, doc.activeElement);
      card.focus();
    }
    if (onOpen) onOpen(name, section);
  }

  function close(name) {
    const node = el(name);
    if (!node || node.hidden) return false;
    node.hidden = true;
    const back = returnFocus.get(name);
    returnFocus.delete(name);
    // Only a focus still in the closed dialog goes back; a close that moved it on keeps that.
    const stranded = node.contains(doc.activeElement) || doc.activeElement === doc.body;
    if (back && back !== doc.body && back.isConnected && stranded) back.focus();
    if (onClose) onClose(name);
    return true;
  }

  // Escape: the first open dialog in the fixed order.
  function closeTop() {
    for (const name of ESCAPE_ORDER) {
      if (isOpen(name)) return close(name);
    }
    return false;
  }

  for (const name of Object.keys(IDS)) {
    const node = el(name);
    if (!node) continue;
    node.addEventListener('click', (ev) => {
      if (ev.target === node || (ev.target.closest && ev.target.closest('[data-close]'))) close(name);
    });
  }

  const anyOpen = () => Object.keys(IDS).some(isOpen);

  // Past the last stop Tab comes back to the first, and Shift+Tab the other way; from the card
  // itself, or from outside, the focus goes to the near end. Between the stops the web view
  // moves the focus itself.
  doc.addEventListener('keydown', (ev) => {
    if (!isTab(ev) || ev.ctrlKey || ev.metaKey || ev.altKey) return;
    const name = ESCAPE_ORDER.find(isOpen);
    if (!name) return;
    const node = el(name);
    const stops = tabStops(node);
    const at = stops.indexOf(doc.activeElement);
    let next;
    if (at === -1) next = ev.shiftKey ? stops[stops.length - 1] : stops[0];
    else if (!ev.shiftKey && at === stops.length - 1) next = stops[0];
    else if (ev.shiftKey && at === 0) next = stops[stops.length - 1];
    else return;
    ev.preventDefault();
    if (next) next.focus();
  });

  return { open, close, closeTop, isOpen, anyOpen };
}
