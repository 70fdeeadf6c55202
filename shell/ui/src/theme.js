// Theme choice. The root's data-theme attribute selects it: dark (also when absent), light, or
// auto, which follows the system.

export const THEMES = Object.freeze(['dark', 'light', 'auto']);

// The query parameter wins over the stored value; anything unknown falls back to dark.
export function resolveTheme(queryTheme, storedTheme) {
  if (THEMES.includes(queryTheme)) return queryTheme;
  if (THEMES.includes(storedTheme)) return storedTheme;
  return 'dark';
}

export function applyTheme(root, theme) {
  root.setAttribute('data-theme', THEMES.includes(theme) ? theme : 'dark');
}
