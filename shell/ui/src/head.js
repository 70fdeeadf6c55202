// Runs in the head before the first paint, so the page never flashes the wrong theme.
import { windowStorage } from './storage.js';
import { resolveTheme, applyTheme } from './theme.js';

const stored = windowStorage(window).get('tolva-theme');
const query = new URLSearchParams(window.location.search).get('theme');
applyTheme(document.documentElement, resolveTheme(query, stored));
