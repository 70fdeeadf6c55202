// The two scaling knobs: interface scale (0.8..1.5) and text scale (0.9..1.3), both in steps of
// 0.1 and kept rounded to one decimal so repeated steps never drift.

export const UI_SCALE = Object.freeze({ min: 0.8, max: 1.5, step: 0.1, fallback: 1 });
export const TEXT_SCALE = Object.freeze({ min: 0.9, max: 1.3, step: 0.1, fallback: 1 });

export function roundScale(value) {
  return Math.round(value * 10) / 10;
}

// A stored or typed value: a finite number inside the range, else the range's default.
export function parseScale(text, range) {
  if (text === null || text === undefined || String(text).trim() === '') return range.fallback;
  const value = Number(text);
  if (!Number.isFinite(value)) return range.fallback;
  const rounded = roundScale(value);
  if (rounded < range.min || rounded > range.max) return range.fallback;
  return rounded;
}

// One step up (+1) or down (-1); a step past either end leaves the value where it is.
export function stepScale(value, direction, range) {
  const next = roundScale(value + direction * range.step);
  if (next > range.max + 1e-9 || next < range.min - 1e-9) return roundScale(value);
  return next;
}

export function percent(value) {
  return Math.round(value * 100);
}

// Text of the status-bar indicator; empty while both knobs sit at 100 %.
export function scaleLabel(ui, text) {
  if (ui === 1 && text === 1) return '';
  let label = 'масштаб ' + percent(ui) + ' %';
  if (text !== 1) label += ' · текст ' + percent(text) + ' %';
  return label;
}
