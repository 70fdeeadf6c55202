// The approval cards in the conversation flow: where they are added (once per record), the
// waiting state while any is open, the keyboard's yes and no on the newest open card, and the
// safety belt that a tool permission request turns yellow. One instance per page; the three kinds
// of cards (mail drafts, file operations, tool permissions) build themselves and register here.

import { onEvent } from './events.js';
import { PREPARING, SPEAKING } from './speech.js';
import { LISTEN } from './dictation.js';

export const WAIT = Object.freeze({ state: 'wait', text: 'ждёт вашего ответа' });
export const WAIT_NOW = 'Жду вашего «да»';

// The indicator of the settings: the label, and a title when a reason is given.
export function beltView(belt) {
  const label = belt.color === 'yellow' ? 'Жёлтый' : 'Зелёный';
  return { label, title: belt.reason ? 'Пояс безопасности: ' + label + ' — ' + belt.reason : '' };
}

export function createApprovals(page) {
  const { doc, status, work } = page;
  const flow = doc.getElementById('flow');
  const belt = { color: 'green', reason: null };
  let lastCount = 0;

  const openCards = () => flow.querySelectorAll('.tolva-ask[data-open="1"]');
  const busy = () => page.speech.busy();

  // Counts the open cards after one opened or settled.
  function refresh() {
    const count = openCards().length;
    if (count > 0) {
      status.set(WAIT.state, WAIT.text);
      work.setNow(WAIT_NOW);
    } else if (lastCount > 0) {
      settleWaiting();
    }
    lastCount = count;
  }

  // The last card answered: the waiting line goes, and the status shows what the page does
  // besides waiting: at rest, or the answer's voice still being prepared or playing, or a
  // dictation listening (the voice's own end later brings the rest).
  function settleWaiting() {
    if (doc.getElementById('nowText').textContent === WAIT_NOW) work.clearNow();
    if (!busy()) {
      status.set('idle', 'готова');
      return;
    }
    if (status.state.state !== WAIT.state) return;
    if (page.dictation && page.dictation.active()) status.set(LISTEN.state, LISTEN.text);
    else if (page.speech.playing()) status.set(SPEAKING.state, SPEAKING.text);
    else status.set(PREPARING.state, PREPARING.text);
  }

  function has(record) {
    return [...flow.querySelectorAll('.tolva-ask[data-record]')].some((el) => el.getAttribute('data-record') === record);
  }

  function add(card) {
    flow.appendChild(card.el);
    flow.scrollTop = flow.scrollHeight;
    refresh();
  }

  function setBelt(color, reason = null) {
    belt.color = color;
    belt.reason = reason;
    if (page.hooks.belt) page.hooks.belt(beltView(belt));
  }

  // Y / N: the newest open card's button, unless it is disabled.
  function answerNewest(answer) {
    const cards = openCards();
    const card = cards[cards.length - 1];
    const btn = card && card.querySelector('[data-answer="' + answer + '"]');
    if (!btn) return false;
    btn.click();
    return true;
  }

  // The end of a turn clears the now-line; a card still open puts its waiting line back.
  for (const type of ['done', 'error']) onEvent(type, () => { if (openCards().length > 0) refresh(); });

  page.belt = belt;
  return { add, has, refresh, setBelt, answerNewest, openCount: () => openCards().length, belt };
}
