// Runs in the head before the first paint, so the page never flashes the wrong theme.
import { safeStorage } from './storage.js';
import { resolveTheme, applyTheme } from './theme.js';

let stored = null;
try {
  stored = safeStorage(window.localStorage).get('tolva-theme');
} catch {
  stored = null;
}
const query = new URLSearchParams(window.location.search).get('theme');
applyTheme(document.documentElement, resolveTheme(query, stored));
