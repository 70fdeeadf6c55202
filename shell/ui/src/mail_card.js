// Mail draft cards: a draft the program prepared waits here for "Да, отправить" (sent through
// tolva_mail_send_draft), "Править" (the composer asks for a change) or "Нет" (discarded). The
// drafts arrive as "mail_draft" events and with the initial state; one card per draft id.

import { onEvent } from './events.js';
import { createAskCard, textList, ICONS } from './ask_card.js';
import { clockParts } from './clock.js';
import { escapeHtml } from './format_md.js';
import { errorText } from './bridge.js';

export function mailCardTexts(draft) {
  const to = textList(draft.to).join(', ');
  const cc = textList(draft.cc).join(', ');
  const bcc = textList(draft.bcc).join(', ');
  const attachments = textList(draft.attachments);
  let subtitle = 'черновик ' + draft.id;
  if (cc) subtitle += ' · копия: ' + cc;
  if (bcc) subtitle += ' · скрытая копия: ' + bcc;
  if (attachments.length) subtitle += ' · вложений: ' + attachments.length;
  return { to, cc, bcc, attachments, title: to ? 'Отправить письмо ' + to + '?' : 'Отправить письмо?', subtitle };
}

export function registerMailCards(page, approvals) {
  const { doc, bridge, work } = page;

  function open(draft) {
    const record = 'mail:' + draft.id;
    if (approvals.has(record)) return;
    const texts = mailCardTexts(draft);
    const card = createAskCard(doc, { kind: 'mail', icon: ICONS.mail, tone: 'cat1', title: texts.title, subtitle: texts.subtitle, record });
    card.line('Кому: ' + texts.to);
    if (texts.cc) card.line('Копия (CC): ' + texts.cc);
    if (texts.bcc) card.line('Скрытая копия (BCC): ' + texts.bcc, 'warn em');
    card.line('Вложения: ' + (texts.attachments.length ? texts.attachments.join(', ') : 'нет'));
    card.line('Тема: ' + (typeof draft.subject === 'string' ? draft.subject : ''));
    card.text(typeof draft.body === 'string' ? draft.body : '');

    const showSent = (at) => {
      card.close('done');
      card.setTitle('Письмо ' + texts.to + ' отправлено');
      card.setSubtitle('по Вашему подтверждению · ' + clockParts(at).time);
    };
    const send = async () => {
      card.setBusy(true);
      card.setSubtitle('отправка…');
      try {
        await bridge.invoke('tolva_mail_send_draft', { draftId: draft.id });
      } catch (error) {
        card.setBusy(false);
        card.setSubtitle('ошибка отправки');
        page.notice('Ошибка отправки: ' + errorText(error));
        return;
      }
      showSent(new Date());
      work.add({ cls: 'ok', labelHtml: escapeHtml('Письмо отправлено (' + texts.to + ')') });
      approvals.refresh();
    };
    const edit = () => {
      const composer = doc.getElementById('composer');
      composer.value = 'Поправь письмо для ' + texts.to + ': ';
      composer.dispatchEvent(new Event('input'));
      composer.focus();
    };
    const discard = async () => {
      card.setBusy(true);
      card.setSubtitle('отмена…');
      let answer;
      try {
        answer = await bridge.invoke('tolva_mail_discard_draft', { draftId: draft.id });
      } catch (error) {
        card.setBusy(false);
        card.setSubtitle('черновик ' + draft.id);
        page.notice('Не удалось отменить черновик: ' + errorText(error));
        return;
      }
      // The program marks any draft discarded, also one whose letter was meanwhile sent on the
      // owner's "да" in Telegram; that card tells the letter went, never that it did not.
      const sentAt = answer && typeof answer.sent_at === 'string' ? new Date(answer.sent_at) : null;
      if (sentAt && !Number.isNaN(sentAt.getTime())) {
        showSent(sentAt);
        approvals.refresh();
        return;
      }
      card.close('refused');
      card.setTitle('Черновик отменён');
      card.setSubtitle('письмо не отправлялось');
      approvals.refresh();
    };
    card.addButton('Да, отправить', send, { answer: 'yes', primary: true });
    card.addButton('Править', edit);
    card.addButton('Нет', discard, { answer: 'no' });
    approvals.add(card);
  }

  onEvent('mail_draft', (ev) => {
    const draft = ev.draft;
    if (!draft || typeof draft !== 'object' || typeof draft.id !== 'string' || draft.id === '') return;
    open(draft);
  });
}
