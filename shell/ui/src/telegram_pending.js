// Pending Telegram sends, answered from the Telegram settings box: each pending action of the
// Telegram status becomes a small card with "Да, отправить" and "Нет", which call
// tolva_telegram_resolve_pending. These cards live outside the conversation flow: they are not
// counted by the waiting state and the keyboard does not answer them.

import { createAskCard } from './ask_card.js';
import { errorText } from './bridge.js';

// The box's cards for one page. A status that comes while an answer is on its way (the bridge's,
// after a batch of messages) still lists that action as pending: its new card stays busy until
// the answer comes, so the send is never asked for twice.
export function createTelegramPending(page) {
  const { doc, bridge } = page;
  const deciding = new Set();
  const shown = new Map();

  // Fills `container` with one card per pending action. onStatus(status) takes the Telegram
  // status that an answer carries; onStatusText(text) the box's status line.
  return function render(container, actions, handlers = {}) {
    const applyStatus = handlers.onStatus || (() => {});
    const showStatusText = handlers.onStatusText || (() => {});
    container.textContent = '';
    shown.clear();
    for (const action of Array.isArray(actions) ? actions : []) {
      if (!action || typeof action.id !== 'string' || action.id === '') continue;
      const card = createAskCard(doc, { kind: 'telegram', icon: '✈', tone: 'warn', title: 'Подтвердить отправку в Telegram?',
        subtitle: action.id + ' · ' + (typeof action.summary === 'string' ? action.summary : ''), hint: '' });
      card.el.removeAttribute('data-open');
      card.el.setAttribute('data-pending', action.id);
      const resolve = async (approve) => {
        if (deciding.has(action.id)) return;
        deciding.add(action.id);
        card.setBusy(true);
        let answer;
        try {
          answer = await bridge.invoke('tolva_telegram_resolve_pending', { actionId: action.id, approve });
        } catch (error) {
          deciding.delete(action.id);
          const now = shown.get(action.id);
          if (now) now.setBusy(false);
          showStatusText('Ошибка: ' + errorText(error));
          return;
        }
        deciding.delete(action.id);
        const a = answer && typeof answer === 'object' ? answer : {};
        const message = typeof a.message === 'string' && a.message !== '' ? a.message : 'Готово';
        if (a.status && typeof a.status === 'object') applyStatus(a.status);
        showStatusText(message);
        page.notice(message);
      };
      card.addButton('Да, отправить', () => resolve(true), { primary: true });
      card.addButton('Нет', () => resolve(false));
      if (deciding.has(action.id)) card.setBusy(true);
      shown.set(action.id, card);
      container.appendChild(card.el);
    }
  };
}
