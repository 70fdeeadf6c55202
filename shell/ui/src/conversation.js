// The conversation column: user turns, the local commands, the streamed answer with its action
// tags, the work-list steps of a turn, and the events that feed them. One instance per page.
// Speech of the answer belongs to the page's speech hooks (page.speech); approval cards to
// page.hooks. Outside text reaches the DOM only escaped (formatMd, codeBox, escapeHtml) or
// through textContent.

import { onEvent } from './events.js';
import { createStreamRenderer, renderAnswer, codeBox, isDiff, escapeHtml } from './format_md.js';
import { cutActionTags, commandTagTexts } from './tags.js';
import { matchLocalCmd, actsFromModel, voiceWordsIn } from './grammar.js';
import { squeeze, firstChars } from './catalog.js';
import { clockParts } from './clock.js';
import { button } from './popups.js';
import { atFlowEnd } from './reading_place.js';
import { ANSWERING, PREPARING } from './speech.js';

export const REVEAL_DELAY_MS = 950;
const REF_ICONS = { code: '‹›', test: '✓', run: '▸' };
// The program's own answer when a turn is already running.
const TURN_RUNNING = 'ходит ещё прошлый вопрос — дождитесь ответа';

export function toolLabel(name, summary) {
  const s = String(summary || '').trim();
  if (s === '' || s.toLowerCase() === String(name || '').trim().toLowerCase()) return 'Шаг ' + name;
  return name + ' — ' + s;
}

function inputText(input) {
  if (input === null || input === undefined) return '';
  if (typeof input === 'string') return input;
  try {
    return JSON.stringify(input, null, 2);
  } catch {
    return '';
  }
}

export function createConversation(page) {
  const { doc, win, bridge, status, work } = page;
  const $ = (id) => doc.getElementById(id);
  const flow = $('flow');
  const speech = page.speech;
  let callSeq = 0;

  // mark: the flow's last element when the answer's first text came (null for an empty flow); the
  // answer is shown where it would have stood then, above the approval cards raised after it.
  const turn = {
    active: false, renderer: null, settledHtml: '', tailHtml: '', msg: null, refs: [], revealTimer: null, revealed: false, frame: null,
    mark: null,
  };

  // Formats what arrived since the last frame; deltas between two frames share one pass.
  function flushAnswer() {
    if (turn.frame !== null) win.cancelAnimationFrame(turn.frame);
    turn.frame = null;
    if (!turn.renderer) return;
    const { settled, tail } = turn.renderer.flush();
    turn.settledHtml += settled;
    turn.tailHtml = tail;
    if (turn.revealed) paintAnswer();
  }

  function scheduleFlush() {
    if (turn.frame === null) turn.frame = win.requestAnimationFrame(flushAnswer);
  }

  function cancelReveal() {
    if (turn.revealTimer !== null) win.clearTimeout(turn.revealTimer);
    turn.revealTimer = null;
  }

  function dropAnswer() {
    // A turn dropped before its end (a new message, a topic or persona switch) leaves nothing open.
    if (turn.active) work.settleOpen(false);
    cancelReveal();
    if (turn.frame !== null) win.cancelAnimationFrame(turn.frame);
    turn.frame = null;
    turn.active = false;
    turn.renderer = null;
    turn.settledHtml = '';
    turn.tailHtml = '';
    turn.msg = null;
    turn.refs = [];
    turn.revealed = false;
    turn.mark = null;
  }

  function scrollDown() {
    flow.scrollTop = flow.scrollHeight;
  }

  // Runs a change that adds to the flow by itself (the streamed answer, another channel's
  // message): a reader at the end follows it, one scrolled back to earlier messages keeps the place.
  function followEnd(change) {
    const atEnd = atFlowEnd(flow);
    const result = change();
    if (atEnd) scrollDown();
    return result;
  }

  // Appends a message to `parent` (the flow, or a fragment bound for it); a user bubble that
  // opens the flow (`opens`) gets the day line first.
  function appendMsg(parent, role, content, isHtml, opens) {
    if (role === 'me' && opens) {
      const line = doc.createElement('div');
      line.className = 'tolva-day';
      line.textContent = 'Сегодня, ' + clockParts(new Date()).time;
      parent.appendChild(line);
    }
    const el = doc.createElement('div');
    el.className = 'tolva-msg ' + (role === 'me' ? 'me' : 'bot');
    if (role !== 'me' && isHtml) el.innerHTML = content;
    else el.textContent = content;
    parent.appendChild(el);
    return el;
  }

  // role: 'me' (plain text) or 'sys' (formatted HTML when isHtml, else plain text). The user's own
  // message brings the flow to its end; `follow` adds without taking a reader away from the place.
  function addMsg(role, content, isHtml = false, { follow = false } = {}) {
    const add = () => appendMsg(flow, role, content, isHtml, flow.childElementCount === 0);
    if (follow) return followEnd(add);
    const el = add();
    scrollDown();
    return el;
  }

  // `keepOpenCards` leaves the approval cards still waiting for an answer: their drafts and
  // file changes stay pending in the program whatever topic is shown, and a card taken away
  // with the old topic's messages could no longer be answered.
  function clearFlow({ keepOpenCards = false } = {}) {
    if (!keepOpenCards) {
      flow.textContent = '';
      return;
    }
    for (const el of [...flow.children]) if (!el.matches('.tolva-ask[data-open="1"]')) el.remove();
  }

  // The messages and their day line only: the approval cards stay where they are.
  function clearMessages() {
    for (const el of flow.querySelectorAll('.tolva-msg, .tolva-day')) el.remove();
  }

  // The whole history goes in at once and scrolls once: a scroll a message lays the page out
  // each time, which froze the window for minutes on a topic of thousands of turns. `keep`
  // leaves what the flow holds (the cards of the start) below the history instead of replacing it;
  // `keepOpenCards` replaces everything but the open cards, which then stay below the history.
  function showHistory(rows, { keep = false, keepOpenCards = false } = {}) {
    if (!keep) clearFlow({ keepOpenCards });
    const batch = doc.createDocumentFragment();
    for (const row of Array.isArray(rows) ? rows : []) {
      if (!row || typeof row.text !== 'string') continue;
      const opens = batch.childElementCount === 0;
      if (row.role === 'me') appendMsg(batch, 'me', row.text, false, opens);
      else appendMsg(batch, 'sys', renderAnswer(row.text), true, opens);
    }
    flow.insertBefore(batch, flow.firstChild);
    scrollDown();
  }

  // The first approval card raised since the answer's first text. With the voice on the answer
  // shows only when its voice starts, and a card of a letter or a file change it prepared may come
  // first: the answer still goes above the card, as the words that introduce it. A card raised
  // before that text (a tool's permission) stays above the answer, which follows it.
  function firstCardSinceAnswer() {
    if (turn.mark && turn.mark.parentNode !== flow) return null;
    const first = turn.mark ? turn.mark.nextElementSibling : flow.firstElementChild;
    for (let el = first; el; el = el.nextElementSibling) if (el.matches('.tolva-ask')) return el;
    return null;
  }

  // Streamed answer: settled HTML is appended once; the tail is replaced.
  function paintAnswer() {
    followEnd(() => {
      if (!turn.msg) {
        turn.msg = appendMsg(flow, 'sys', '', true, false);
        const card = firstCardSinceAnswer();
        if (card) flow.insertBefore(turn.msg, card);
        turn.msg.appendChild(doc.createElement('div')).className = 'settled';
        turn.msg.appendChild(doc.createElement('div')).className = 'tail';
        turn.msg.firstChild.innerHTML = turn.settledHtml;
        turn.settledHtml = '';
      }
      if (turn.settledHtml) {
        turn.msg.firstChild.insertAdjacentHTML('beforeend', turn.settledHtml);
        turn.settledHtml = '';
      }
      turn.msg.lastChild.innerHTML = turn.tailHtml;
    });
  }

  function reveal() {
    cancelReveal();
    turn.revealed = true;
    flushAnswer();
  }

  // Speech reveals the answer when its first clip starts. After a stop of speech (Escape, the
  // silent mode, dictation, a local command) the answer still streaming goes on as with the voice
  // off: shown at once rather than when its next piece comes, which an agent running a tool may
  // send only minutes later, and «отвечаю…» until its end, since a new question is still refused.
  // A turn that ends in an error drops its answer before it stops the speech.
  page.hooks.revealAnswer = () => {
    if (turn.renderer && !turn.revealed) reveal();
  };
  page.hooks.speechStopped = () => {
    if (!turn.active || !turn.renderer) return;
    if (!turn.revealed) reveal();
    status.set(ANSWERING.state, ANSWERING.text);
  };

  function onDelta(ev) {
    if (typeof ev.text !== 'string') return;
    if (!turn.active) {
      speech.stop();
      speech.startTurn();
      dropAnswer();
      turn.active = true;
    }
    if (!turn.renderer) {
      turn.renderer = createStreamRenderer();
      turn.mark = flow.lastElementChild;
    }
    turn.renderer.push(ev.text);
    speech.streamed(turn.renderer.text());
    if (turn.revealed) {
      scheduleFlush();
      return;
    }
    // Without speech for this turn (off, dictating, or silenced by a stop) no clip will reveal
    // the answer: it is shown as it comes.
    if (!speech.enabled() || speech.dictating() || !speech.active()) {
      status.set(ANSWERING.state, ANSWERING.text);
      reveal();
      return;
    }
    status.set(PREPARING.state, PREPARING.text);
    if (turn.revealTimer === null) turn.revealTimer = win.setTimeout(reveal, REVEAL_DELAY_MS);
  }

  function settlePermissions(text) {
    if (page.hooks.settlePermissions) page.hooks.settlePermissions(text);
  }

  function endTurnCommon(text, ok) {
    work.clearNow();
    work.settleOpen(ok);
    settlePermissions(text);
    cancelReveal();
  }

  function appendRefs() {
    if (!turn.msg || !turn.refs.length) return;
    const box = doc.createElement('div');
    box.className = 'tolva-refs';
    for (const ref of turn.refs) {
      const btn = button(doc, 'el-btn ghost tolva-ref ' + ref.kind, '', () => work.highlight(ref.id), { 'data-ref': ref.id });
      const icon = doc.createElement('span');
      icon.textContent = REF_ICONS[ref.kind] || REF_ICONS.run;
      const label = doc.createElement('span');
      label.textContent = ref.label;
      btn.append(icon, label);
      if (ref.meta) {
        const meta = doc.createElement('span');
        meta.className = 'meta';
        meta.textContent = ref.meta;
        btn.appendChild(meta);
      }
      box.appendChild(btn);
    }
    followEnd(() => turn.msg.appendChild(box));
  }

  // Commands a model put in its answer: presentation acts at once, the rest waits for a click.
  function runModelCommands(raw) {
    for (const text of commandTagTexts(cutActionTags(raw).tags)) {
      const match = matchLocalCmd(text, { brief: page.voice.brief, topics: page.topics });
      if (!match) continue;
      if (actsFromModel(match.action)) runAction(match.action);
      else suggest(text, match);
    }
  }

  function suggest(text, match) {
    const el = doc.createElement('div');
    el.className = 'tolva-suggest';
    const label = doc.createElement('span');
    label.className = 'grow';
    label.textContent = 'Предлагаю: ' + text;
    const btn = button(doc, 'el-btn ghost', 'Применить', () => {
      btn.disabled = true;
      runAction(match.action);
      addMsg('sys', match.reply);
      el.remove();
    });
    el.append(label, btn);
    followEnd(() => flow.appendChild(el));
  }

  function onDone(ev) {
    const raw = turn.renderer ? turn.renderer.text() : '';
    endTurnCommon('Ход завершён', !ev.error);
    runModelCommands(raw);
    if (ev.error) {
      dropAnswer();
      speech.reset();
      speech.stop();
      status.set('error', typeof ev.text === 'string' && ev.text !== '' ? ev.text : 'ошибка');
    } else {
      if (turn.renderer) {
        turn.revealed = true;
        flushAnswer();
        appendRefs();
      }
      if (speech.finish()) status.set(PREPARING.state, PREPARING.text);
      else status.set('idle', 'готова');
      status.applyMemoryMode();
    }
    dropAnswer();
  }

  function onError(ev) {
    endTurnCommon('Ход завершён с ошибкой', false);
    dropAnswer();
    speech.reset();
    speech.stop();
    status.set('error', typeof ev.text === 'string' && ev.text !== '' ? ev.text : 'ошибка');
  }

  function onThinking() {
    if (speech.playing()) return;
    if (status.state.state === 'idle') status.set('think', 'думаю…');
    work.setNow('Думаю');
  }

  function onThought(ev) {
    if (typeof ev.text !== 'string' || ev.text.trim() === '') return;
    work.add({ cls: 'mind', labelHtml: escapeHtml(ev.text) });
    if (speech.playing()) return;
    const t = squeeze(ev.text, 72);
    status.set('think', 'думаю — ' + t);
    work.setNow('Думаю — ' + t);
  }

  function onToolCall(ev) {
    const name = String(ev.name || ev.tool || '');
    const summary = String(ev.summary || '').trim();
    const id = 'call-' + (ev.id !== undefined && ev.id !== null && ev.id !== '' ? ev.id : ++callSeq);
    const input = inputText(ev.input);
    const diff = isDiff(input);
    work.add({
      id, cls: 'now', labelHtml: escapeHtml(toolLabel(name, summary)),
      boxHtml: input.trim() !== '' ? codeBox(input, summary || name) : '', boxDetail: !diff,
    });
    const same = summary === '' || summary.toLowerCase() === name.trim().toLowerCase();
    work.setNow(same ? name : name + ' · ' + summary);
    // `about` keeps the call's words: an agent's result may name only a generic "tool".
    turn.refs.push({ id, kind: diff ? 'code' : 'run', label: name || firstChars(summary, 32), meta: '', about: name + ' ' + summary });
    status.set('do', 'делаю — ' + (summary || name));
  }

  function onToolResult(ev) {
    const ok = ev.ok !== false;
    const name = String(ev.name || '');
    const summary = String(ev.summary || '');
    const output = inputText(ev.output !== undefined && ev.output !== null ? ev.output : ev.preview);
    const diff = isDiff(output);
    const verbose = !(diff || /passed|прошло/i.test(output));
    const id = ev.id !== undefined && ev.id !== null && ev.id !== '' ? 'call-' + ev.id : null;
    const outcome = ok ? 'готово' : 'ошибка';
    if (id && work.find(id)) {
      work.settle(id, ok, codeBox(output, summary || name), verbose);
      const ref = turn.refs.find((r) => r.id === id);
      if (ref) {
        if (/test|pytest|cargo test/i.test(name + ' ' + summary + ' ' + ref.about)) {
          ref.kind = 'test';
          ref.meta = ok ? 'ok' : 'ошибка';
        } else if (diff) {
          ref.kind = 'code';
        }
      }
    } else {
      const own = 'res-' + ++callSeq;
      work.add({ id: own, cls: ok ? 'ok' : 'bad', labelHtml: escapeHtml((name || 'шаг') + ' — ' + outcome),
        boxHtml: codeBox(output, summary || name), boxDetail: verbose });
      turn.refs.push({ id: own, kind: diff ? 'code' : 'run', label: firstChars(name, 28), meta: '' });
    }
    status.set('do', 'делаю — ' + (name || 'шаг') + ' (' + outcome + ')');
  }

  // Local command actions: the same operations as the matching controls.
  function runAction(action) {
    const hooks = page.hooks;
    switch (action.type) {
      case 'voiceMode': page.setVoiceMode(action.value); break;
      case 'voice': page.setVoice(action.value); break;
      case 'stt': page.setSttMode(action.value, true); break;
      case 'mode': page.setMode(action.value); break;
      case 'view': page.setViewMode(action.value); break;
      case 'newTopic': page.topicsApi.create(action.title); break;
      case 'topic': page.topicsApi.switchTo(action.topicNo); break;
      case 'panel': page.view.setSessionPanel(action.value); break;
      case 'side': page.view.setCorePos(action.value); break;
      case 'settings': if (action.value) page.dialogs.open('settings'); else page.dialogs.close('settings'); break;
      case 'theme': page.view.setTheme(action.value); break;
      case 'engine': page.setEngine(action.value); break;
      case 'doctor':
        page.dialogs.open('settings', 'check');
        if (hooks.runDoctor) hooks.runDoctor();
        break;
      case 'summon': page.dialogs.open('summon'); break;
      default: break;
    }
  }

  // The program answers one turn at a time. A question sent while an answer is still coming would
  // be refused, and dropping the answer being built would split it around that question: the
  // question goes back to the composer instead, below a draft already there (a dictated one).
  function refuseWhileAnswering(input) {
    const composer = doc.getElementById('composer');
    if (composer) {
      const draft = composer.value.trim() === '' ? '' : composer.value.replace(/\s+$/, '') + '\n';
      composer.value = draft + String(input);
      composer.dispatchEvent(new Event('input'));
    }
    status.set('error', TURN_RUNNING);
  }

  function submitText(input) {
    const text = String(input || '').trim();
    if (text === '') return;
    const match = matchLocalCmd(text, { brief: page.voice.brief, topics: page.topics });
    if (!match && turn.active) {
      refuseWhileAnswering(input);
      return;
    }
    speech.stop();
    speech.reset();
    // A local command while an answer is coming leaves that answer to go on in its own message.
    if (!turn.active) dropAnswer();
    if (page.hooks.closeSlash) page.hooks.closeSlash();
    addMsg('me', text);
    status.hideNotice();
    if (match) {
      runAction(match.action);
      addMsg('sys', match.reply);
      const silent = match.action.type === 'voiceMode' && match.action.value === 'silent';
      if (speech.enabled() && !silent) speech.speak(match.reply);
      return;
    }
    const words = voiceWordsIn(text);
    if (words) page.setVoiceMode(words);
    speech.stop();
    dropAnswer();
    speech.startTurn();
    turn.active = true;
    status.set('think', 'думаю…');
    work.setNow('Думаю');
    bridge.invoke('tolva_say', { text, brief: page.voice.brief, tts: page.voice.tts }).catch((error) => {
      speech.reset();
      turn.active = false;
      // A turn of another channel (Telegram) holds the program: say so rather than blame the bridge.
      status.set('error', error && error.message === TURN_RUNNING ? TURN_RUNNING : 'нет связи с мостом');
    });
  }

  onEvent('delta', onDelta);
  onEvent('done', onDone);
  onEvent('error', onError);
  onEvent('thinking', onThinking);
  onEvent('thought', onThought);
  onEvent('toolcall', onToolCall);
  onEvent('toolres', onToolResult);
  onEvent('fallback', (ev) => {
    work.add({ cls: 'now', labelHtml: escapeHtml('Переключение: ' + (ev.from || '?') + ' → ' + (ev.to || 'memory')) });
  });
  onEvent('memory', (ev) => {
    if (ev.count === undefined || ev.count === null) return;
    const ms = ev.ms !== undefined && ev.ms !== null ? ' · ' + ev.ms + ' мс' : '';
    work.add({ cls: 'ok', labelHtml: escapeHtml('Память: найдено ' + ev.count + ms) });
  });
  onEvent('swarm', (ev) => {
    const text = typeof ev.status === 'string' && ev.status !== '' ? ev.status : 'работает';
    work.addBackground({ title: 'Фоновая подзадача: ' + text, done: text === 'готово' });
  });
  onEvent('autonomy_run', (ev) => {
    work.addBackground({ title: typeof ev.title === 'string' && ev.title !== '' ? ev.title : 'Фоновое расписание', done: true });
  });
  onEvent('companion_run', (ev) => {
    if (!ev.run || typeof ev.run !== 'object') return;
    work.addBackground({ title: ev.run.taskText || 'Фоновая задача', meta: ev.run.status || 'готово', done: true });
  });
  onEvent('telegram_turn', (ev) => {
    if (typeof ev.user !== 'string') return;
    addMsg('me', '[Telegram] ' + ev.user, false, { follow: true });
    if (typeof ev.answer === 'string') addMsg('sys', renderAnswer(ev.answer), true, { follow: true });
  });
  onEvent('notice', (ev) => {
    if (typeof ev.text !== 'string' || ev.text === '') return;
    if (ev.techOnly === true && !doc.body.classList.contains('pro-mode')) work.add({ cls: 'ok', labelHtml: escapeHtml(ev.text) });
    else status.showNotice(ev.text);
  });

  return { addMsg, submitText, showHistory, clearFlow, clearMessages, dropAnswer, runAction, turn, hasMessages: () => flow.querySelector('.tolva-msg') !== null };
}
