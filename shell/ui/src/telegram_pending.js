// Pending Telegram sends, answered from the Telegram settings box: each pending action of the
// Telegram status becomes a small card with "Да, отправить" and "Нет", which call
// tolva_telegram_resolve_pending. These cards live outside the conversation flow: they are not
// counted by the waiting state and the keyboard does not answer them.

import { createAskCard } from './ask_card.js';
import { errorText } from './bridge.js';

// Fills `container` with one card per pending action. onStatus(status) takes the Telegram status
// that an answer carries; onStatusText(text) the box's status line.
export function renderTelegramPending(page, container, actions, handlers = {}) {
  const applyStatus = handlers.onStatus || (() => {});
  const showStatusText = handlers.onStatusText || (() => {});
  const { doc, bridge } = page;
  container.textContent = '';
  for (const action of Array.isArray(actions) ? actions : []) {
    if (!action || typeof action.id !== 'string' || action.id === '') continue;
    const card = createAskCard(doc, { kind: 'telegram', icon: '✈', tone: 'warn', title: 'Подтвердить отправку в Telegram?',
      subtitle: action.id + ' · ' + (typeof action.summary === 'string' ? action.summary : ''), hint: '' });
    card.el.removeAttribute('data-open');
    card.el.setAttribute('data-pending', action.id);
    const resolve = async (approve) => {
      card.setBusy(true);
      let answer;
      try {
        answer = await bridge.invoke('tolva_telegram_resolve_pending', { actionId: action.id, approve });
      } catch (error) {
        card.setBusy(false);
        showStatusText('Ошибка: ' + errorText(error));
        return;
      }
      const a = answer && typeof answer === 'object' ? answer : {};
      const message = typeof a.message === 'string' && a.message !== '' ? a.message : 'Готово';
      if (a.status && typeof a.status === 'object') applyStatus(a.status);
      showStatusText(message);
      page.notice(message);
    };
    card.addButton('Да, отправить', () => resolve(true), { primary: true });
    card.addButton('Нет', () => resolve(false));
    container.appendChild(card.el);
  }
}
