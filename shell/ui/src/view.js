// The main page's view: applies scale, context placement, theme and the actions panel to the
// document, and keeps the matching preferences. One instance per page, on the main thread.

import { KEYS } from './prefs.js';
import { UI_SCALE, TEXT_SCALE, stepScale, scaleLabel } from './scale.js';
import { panelLayout, clampPanelWidth } from './panel.js';
import { applyTheme } from './theme.js';
import { keepReadingPlace } from './reading_place.js';

export function createView({ win, doc, store, bridge, prefs, panel }) {
  const $ = (id) => doc.getElementById(id);
  const state = {
    ui: prefs.ui,
    fs: prefs.fs,
    ctxPlace: prefs.ctxPlace,
    panel: { ...panel },
    // The settings cards switch the panel for the running page only; null means no choice.
    sessionPanel: null,
  };

  function applyScale() {
    const root = doc.documentElement;
    root.style.setProperty('--tv-fs', String(state.fs));
    if (bridge.available()) {
      root.style.setProperty('--tv-zoom', '1');
      bridge.invoke('tolva_set_zoom', { zoom: state.ui }).catch(() => {});
    } else {
      root.style.setProperty('--tv-zoom', String(state.ui));
    }
    $('scaleInd').textContent = scaleLabel(state.ui, state.fs);
  }

  function changeScale(knob, action) {
    const range = knob === 'ui' ? UI_SCALE : TEXT_SCALE;
    const before = state[knob];
    const after = action === 'reset' ? 1 : stepScale(before, action === 'up' ? 1 : -1, range);
    if (after === before) return;
    state[knob] = after;
    store.set(knob === 'ui' ? KEYS.ui : KEYS.fs, after);
    applyScale();
  }

  function setCtxPlace(place, persist = true) {
    state.ctxPlace = place === 'input' ? 'input' : 'bottom';
    doc.body.classList.toggle('ctx-input', state.ctxPlace === 'input');
    doc.body.classList.toggle('ctx-bottom', state.ctxPlace === 'bottom');
    if (persist) store.set(KEYS.ctxPlace, state.ctxPlace);
  }

  function setTheme(theme, persist = true) {
    applyTheme(doc.documentElement, theme);
    if (persist) store.set(KEYS.theme, doc.documentElement.getAttribute('data-theme'));
  }

  function windowSize() {
    return { w: win.innerWidth, h: win.innerHeight };
  }

  // Every panel change reflows the conversation; the reader keeps their place in it.
  function applyPanel() {
    return keepReadingPlace($('flow'), layoutPanel);
  }

  function layoutPanel() {
    const { w, h } = windowSize();
    const off = state.sessionPanel === null ? state.panel.off : !state.sessionPanel;
    const layout = panelLayout({ ...state.panel, off }, w, h);
    const shell = $('shell');
    shell.classList.toggle('core-hidden', layout.hidden);
    shell.classList.toggle('core-left', layout.side === 'left' && !layout.portrait);
    shell.classList.toggle('portrait', layout.portrait);
    shell.style.setProperty('--core-w', layout.width + 'px');
    shell.style.setProperty('--core-h', layout.maxHeight + 'px');
    $('btnCore').setAttribute('aria-pressed', String(!off && !state.panel.focus));
    const focus = $('btnFocus');
    focus.textContent = state.panel.focus ? 'Фокус: вкл' : 'Фокус: выкл';
    focus.setAttribute('aria-pressed', String(state.panel.focus));
    doc.body.classList.toggle('focus-mode', state.panel.focus);
    return layout;
  }

  // Places the panel on a side and shows it again.
  function setCorePos(side, persist = true) {
    state.panel.side = side === 'left' ? 'left' : 'right';
    state.panel.off = false;
    state.sessionPanel = null;
    if (persist) {
      store.set(KEYS.corePos, state.panel.side);
      store.set(KEYS.coreOff, '0');
    }
    applyPanel();
  }

  function togglePanel() {
    const shown = !state.panel.off && !state.panel.focus && state.sessionPanel !== false;
    state.sessionPanel = null;
    if (shown) {
      state.panel.off = true;
    } else {
      state.panel.off = false;
      state.panel.focus = false;
    }
    store.set(KEYS.coreOff, state.panel.off ? '1' : '0');
    applyPanel();
  }

  function toggleFocus() {
    state.panel.focus = !state.panel.focus;
    applyPanel();
  }

  function setSessionPanel(on) {
    state.sessionPanel = Boolean(on);
    applyPanel();
  }

  function setPanelWidth(width, persist) {
    state.panel.width = clampPanelWidth(width, windowSize().w);
    if (persist) store.set(KEYS.coreW, state.panel.width);
    applyPanel();
  }

  function wireSplitter() {
    const split = $('split');
    let dragging = false;
    split.addEventListener('pointerdown', (ev) => {
      dragging = true;
      split.classList.add('dragging');
      if (split.setPointerCapture) split.setPointerCapture(ev.pointerId);
      ev.preventDefault();
    });
    split.addEventListener('pointermove', (ev) => {
      if (!dragging) return;
      const box = $('shell').getBoundingClientRect();
      const zoom = Number(doc.documentElement.style.getPropertyValue('--tv-zoom')) || 1;
      // Pointer and box are both in zoomed pixels; the panel width is set in the page's own.
      const width = state.panel.side === 'left' ? ev.clientX - box.left : box.right - ev.clientX;
      setPanelWidth(width / zoom, false);
    });
    const end = () => {
      if (!dragging) return;
      dragging = false;
      split.classList.remove('dragging');
      store.set(KEYS.coreW, state.panel.width);
    };
    split.addEventListener('pointerup', end);
    split.addEventListener('pointercancel', end);
  }

  win.addEventListener('resize', applyPanel);
  wireSplitter();

  return {
    state, applyScale, changeScale, setCtxPlace, setTheme, applyPanel, setCorePos, togglePanel,
    toggleFocus, setSessionPanel, setPanelWidth,
  };
}
