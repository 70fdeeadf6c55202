// Rules for the actions panel: when it hides, how wide it may be, where it sits. Pure: the page
// feeds in the window size and the user's choices and applies the answer.

export const PANEL_DEFAULT_WIDTH = 520;
export const PANEL_MIN_WIDTH = 360;
export const NARROW_WIDTH = 600;
export const CONVERSATION_ROOM = 480;
export const PORTRAIT_SHARE = 0.46;

// A stored width: whole pixels of at least the minimum, else the default.
export function parsePanelWidth(text) {
  if (text === null || text === undefined || String(text).trim() === '') return PANEL_DEFAULT_WIDTH;
  const value = Number(text);
  if (!Number.isFinite(value) || value < PANEL_MIN_WIDTH) return PANEL_DEFAULT_WIDTH;
  return Math.round(value);
}

// Width while dragging the splitter: between the minimum and half the window.
export function clampPanelWidth(width, windowWidth) {
  const upper = Math.floor(windowWidth / 2);
  return Math.max(PANEL_MIN_WIDTH, Math.min(Math.round(width), upper));
}

export function isPortrait(windowWidth, windowHeight) {
  return windowHeight > windowWidth && windowWidth >= NARROW_WIDTH;
}

// The window is too narrow for the panel: under 600 px, or landscape and narrower than the
// panel plus room for the conversation.
export function isNarrow(windowWidth, windowHeight, panelWidth) {
  if (windowWidth < NARROW_WIDTH) return true;
  return windowWidth > windowHeight && windowWidth < panelWidth + CONVERSATION_ROOM;
}

// state: { off, focus, side, width } — off is the user's switch, focus the focus mode, width
// the panel width the user chose (the narrow test uses it, the layout gets it clamped).
export function panelLayout(state, windowWidth, windowHeight) {
  const portrait = isPortrait(windowWidth, windowHeight);
  const width = portrait ? state.width : clampPanelWidth(state.width, windowWidth);
  const hidden = Boolean(state.off) || Boolean(state.focus) || isNarrow(windowWidth, windowHeight, state.width);
  return {
    hidden,
    portrait,
    side: state.side === 'left' ? 'left' : 'right',
    width,
    maxHeight: Math.floor(windowHeight * PORTRAIT_SHARE),
  };
}
