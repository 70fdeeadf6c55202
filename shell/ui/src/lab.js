// The showcase page: theme switcher, colour swatches, the live orb with its state and emotion
// buttons, and grids of every orb state in both themes.
import { windowStorage } from './storage.js';
import { resolveTheme, applyTheme } from './theme.js';
import { STATES, EMOTIONS } from './orb_model.js';

const doc = document;
const $ = (id) => doc.getElementById(id);
const store = windowStorage(window);

const STATE_LABELS = { idle: 'покой', listen: 'слушает', think: 'думает', do: 'делает', speak: 'говорит', error: 'ошибка', wait: 'ждёт' };
const EMOTION_LABELS = { smile: 'улыбка', frown: 'хмурится', surprise: 'удивление' };

function pickTheme(theme) {
  applyTheme(doc.documentElement, theme);
  store.set('tolva-theme', theme);
  for (const btn of $('labTheme').querySelectorAll('button')) {
    btn.setAttribute('aria-pressed', String(btn.getAttribute('data-theme-pick') === theme));
  }
}

const query = new URLSearchParams(window.location.search).get('theme');
pickTheme(resolveTheme(query, store.get('tolva-theme')));
$('labTheme').addEventListener('click', (ev) => {
  const btn = ev.target.closest('button[data-theme-pick]');
  if (btn) pickTheme(btn.getAttribute('data-theme-pick'));
});

const SWATCHES = [
  ['фон', '--c-bg'], ['карточка', '--c-card'], ['плитка', '--c-tile'], ['линия', '--c-line'],
  ['текст', '--c-text'], ['приглушённый', '--c-muted'], ['акцент', '--c-accent'], ['ссылка', '--c-link'],
  ['успех', '--c-ok-fill'], ['внимание', '--c-warn-fill'], ['ошибка', '--c-bad-fill'],
  ['c1', '--c-cat1'], ['c2', '--c-cat2'], ['c3', '--c-cat3'], ['c4', '--c-cat4'],
  ['c5', '--c-cat5'], ['c6', '--c-cat6'], ['c7', '--c-cat7'], ['c8', '--c-cat8'],
];
for (const [label, token] of SWATCHES) {
  const box = doc.createElement('div');
  box.className = 'lab-swatch';
  const chip = doc.createElement('i');
  chip.style.setProperty('--sw', 'var(' + token + ')');
  const name = doc.createElement('span');
  name.textContent = label + ' · ' + token;
  box.append(chip, name);
  $('labSwatches').appendChild(box);
}

$('labQuota1').style.setProperty('--fill', '42%');
$('labQuota2').style.setProperty('--fill', '91%');

const orb = window.TolvaOrb;
const live = $('labOrb');

function button(text, onClick) {
  const btn = doc.createElement('button');
  btn.type = 'button';
  btn.className = 'el-btn';
  btn.textContent = text;
  btn.addEventListener('click', onClick);
  return btn;
}

for (const name of Object.keys(STATES)) {
  $('labStates').appendChild(button(STATE_LABELS[name], () => orb && orb.set(live, { state: name })));
}
for (const name of Object.keys(EMOTIONS)) {
  $('labEmotions').appendChild(button(EMOTION_LABELS[name], () => orb && orb.set(live, { emo: name, hold: $('labHold').checked })));
}
$('labHold').addEventListener('change', () => orb && orb.set(live, { hold: $('labHold').checked }));

for (const gridId of ['labGridDark', 'labGridLight']) {
  for (const name of Object.keys(STATES)) {
    const cell = doc.createElement('div');
    cell.className = 'lab-state';
    const canvas = doc.createElement('canvas');
    canvas.className = 'tolva-orb';
    canvas.setAttribute('data-state', name);
    const label = doc.createElement('span');
    label.textContent = STATE_LABELS[name];
    cell.append(canvas, label);
    $(gridId).appendChild(cell);
  }
}
if (orb) {
  orb.mountAll(doc);
  orb.set(live, { state: 'idle' });
}
